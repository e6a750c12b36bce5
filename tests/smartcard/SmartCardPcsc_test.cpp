// Reader and card detection on a real pcscd: no service, no reader, two readers, an empty
// reader, a mute card, a card whose ATR the table maps to SoftHSM2, and cards inserted and
// removed while the interface runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "VirtualCard.h"
#include "smartcard/SmartCardInterface.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestATR = "3B8F8001804F0CA000000306030001000000006A";

class SmartCardDetection : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zs-pcsc-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The test ATR is served by SoftHSM2; a shipped-style row stays for contrast.
        std::ofstream(dir_ / "ATR.TXT", std::ios::binary)
            << "9.9.9\r\n3B7A9600008065A20101023D72D643;NETSETPKCS11_X86.DLL\r\n"
            << kTestATR << ";SOFTHSM2.DLL";
        savedFolders_ = PKCS11DriverFolders();
        PKCS11DriverFolders() = {"/usr/lib/softhsm"};
    }
    void TearDown() override {
        PKCS11DriverFolders() = savedFolders_;
        fs::remove_all(dir_);
    }
    // Processes events until `done` holds or about `ms` milliseconds passed.
    static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) {
                return false;
            }
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return true;
    }
    // pcscd polls the virtual readers: give it time to see a change.
    static void LetPcscdSee() { QThread::msleep(1200); }

    fs::path dir_;
    std::vector<std::string> savedFolders_;
};

TEST_F(SmartCardDetection, NoServiceIsCode10WithinTheAttempts) {
    ASSERT_FALSE(VirtualCard::ServiceRunning())
        << "another pcscd owns /run/pcscd/pcscd.comm: this test needs the service stopped";
    QElapsedTimer clock;
    clock.start();
    TSmartCardInterface sc(dir_.string());
    EXPECT_EQ(sc.Get_SCTipoErr(), 10);
    EXPECT_FALSE(sc.Get_TrovataSC());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(sc.Get_ATR_FilEVer(), "9.9.9");
    std::uint8_t code = 0;
    EXPECT_FALSE(sc.CheckPresenceSmartCardNew(code));
    EXPECT_EQ(code, 10);
}

TEST_F(SmartCardDetection, ReaderCountsAndCardStates) {
    struct Case {
        const char* name;
        int readers;
        bool mute;
        int code;
        const char* atr;
    };
    const Case cases[] = {
        {"no reader", 0, false, 1, ""},
        {"two readers", 2, false, 2, ""},
        {"reader without card", 1, false, 4, "Card state = no card"},
        {"card that does not answer", 1, true, 3, "Card state = bad card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCard vc(c.readers);
        ASSERT_TRUE(vc.Started());
        if (c.mute) {
            vc.InsertMute();
            LetPcscdSee();
        }
        TSmartCardInterface sc(dir_.string());
        EXPECT_EQ(sc.Get_SCTipoErr(), c.code);
        EXPECT_EQ(sc.Get_ATR_Aquisito(), c.atr);
        EXPECT_EQ(sc.Get_TrovatoLettoreSC(), c.readers == 1);
        EXPECT_FALSE(sc.Get_TrovataSC());
        EXPECT_EQ(sc.Get_DriverSelezionato(), "");
    }
}

TEST_F(SmartCardDetection, CardFoundAndItsDriverNamedByTheTable) {
    VirtualCard vc(1);
    ASSERT_TRUE(vc.Started());
    vc.Insert(kTestATR);
    LetPcscdSee();
    QElapsedTimer clock;
    clock.start();
    TSmartCardInterface sc(dir_.string());
    EXPECT_EQ(sc.Get_SCTipoErr(), 0);
    EXPECT_TRUE(sc.Get_TrovataSC());
    EXPECT_EQ(sc.Get_ATR_Aquisito(), kTestATR);
    EXPECT_EQ(sc.Get_DriverSelezionato(), "/usr/lib/softhsm/libsofthsm2.so");
    EXPECT_TRUE(sc.Get_TrovatoDiriverSC());
    // Found at the first attempt: no pause was needed.
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(SmartCardDetection, InsertionAndRemovalReachAggiornaLettore) {
    VirtualCard vc(1);
    ASSERT_TRUE(vc.Started());
    TSmartCardInterface sc(dir_.string());
    EXPECT_EQ(sc.Get_SCTipoErr(), 4);
    const std::string reader = VirtualCard::ReaderName(0);
    // The reader-found event names the reader.
    EXPECT_TRUE(WaitFor([&] { return sc.Get_CardReader_Acquisito() == reader; }));
    EXPECT_EQ(sc.Get_ListaLettori(), std::vector<std::string>{reader});

    vc.Insert(kTestATR);
    EXPECT_TRUE(WaitFor([&] { return sc.Get_ATR_Aquisito() == kTestATR; }))
        << sc.Get_ATR_Aquisito();
    vc.Remove();
    EXPECT_TRUE(WaitFor([&] { return sc.Get_ATR_Aquisito() == "Card state = no card"; }))
        << sc.Get_ATR_Aquisito();
    std::uint8_t code = 0;
    EXPECT_FALSE(sc.CheckPresenceSmartCardNew(code));
    EXPECT_EQ(code, 4);
}

TEST_F(SmartCardDetection, ServiceStoppedAndRestartedWhileTheInterfaceRuns) {
    auto vc = std::make_unique<VirtualCard>(1);
    ASSERT_TRUE(vc->Started());
    vc->Insert(kTestATR);
    LetPcscdSee();
    TSmartCardInterface sc(dir_.string());
    ASSERT_EQ(sc.Get_SCTipoErr(), 0);
    const std::string reader = VirtualCard::ReaderName(0);
    EXPECT_TRUE(WaitFor([&] { return sc.Get_CardReader_Acquisito() == reader; }));

    // The service goes away under the watcher thread and the open context.
    vc.reset();
    QElapsedTimer clock;
    clock.start();
    std::uint8_t code = 0;
    EXPECT_FALSE(sc.CheckPresenceSmartCardNew(code));
    EXPECT_EQ(code, 10);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(WaitFor([&] { return sc.Get_ListaLettori().empty(); }));

    // Back again: the reader and its empty slot are seen without a new interface.
    vc = std::make_unique<VirtualCard>(1);
    ASSERT_TRUE(vc->Started());
    EXPECT_TRUE(WaitFor([&] { return sc.Get_ListaLettori() == std::vector<std::string>{reader}; }));
    EXPECT_FALSE(sc.CheckPresenceSmartCardNew(code));
    EXPECT_EQ(code, 4);
}

}  // namespace
