// The signature configuration dialog on a real pcscd (virtual reader) and a real SoftHSM2 token:
// a new card whose ATR the table maps to SoftHSM2, the stored configuration that closes the
// dialog by itself, an unknown ATR whose driver the user picks, wrong drivers, the remote tab.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "SoftHsmToken.h"
#include "VirtualCard.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/UserPrompts.h"
#include "smartcard/FormConfSmartCard.h"
#include "smartcard/SmartCardInterface.h"

namespace fs = std::filesystem;

namespace {

// Drives the signature configuration dialog through three card situations and checks its widgets,
// the global settings and the ATR table on disk. The fixture builds a temporary settings folder,
// resets GD_Config, narrows the driver folders and installs a recorder in place of user prompts.
// Each test starts a virtual reader, inserts a card or leaves it empty, builds the card interface
// and then the dialog, and pumps Qt events until the dialog reacts. The settings, driver folders
// and prompt handler are process-wide, so they must be prepared before the dialog exists.
constexpr const char* kTestATR = "3B8F8001804F0CA000000306030001000000006A";
constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Stands in for the user: messages are recorded and answered with mrOk, and file choices come from
// toChoose, so no test blocks on a modal window.
class Prompts final : public TUserPrompts {
  public:
    int MessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons, int,
                   TMsgDlgButtons) override {
        messages.push_back(message);
        return mrOk;
    }
    int PlatformMessageDlg(const std::string& message, TMsgDlgType t, TMsgDlgButtons b,
                           TMsgDlgButtons d) override {
        // Both kinds of message land in the same list, so a test's message count covers the two
        // together.
        return MessageDlg(message, t, b, 0, d);
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>& chosen) override {
        chosen = toChoose;
        // An empty toChoose acts like a cancelled file selection.
        return !toChoose.empty();
    }
    bool OpenDocument(const std::string&) override { return false; }
    [[noreturn]] void EndProgram(int) override { std::abort(); }
    std::vector<std::string> messages;
    std::vector<std::string> toChoose;
};

// Polls a condition while keeping Qt running on the test's own thread. The condition is tested
// before the clock, so one that already holds returns true without processing any event; ms limits
// the wait, 10 seconds by default.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        // Timers and queued signals of this thread are delivered here; with a plain sleep the
        // dialog could not progress.
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

class ConfSmartCard : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ = &SoftHsmToken::Get();
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("zs-confsc-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        // XDG_CONFIG_HOME is set before this call and GlobalIniDir read after it; another order
        // could aim the test at the real user's settings.
        InitGlobalDefinitions();
        fs::create_directories(GlobalIniDir);
        // Binary mode keeps the CRLF bytes exact. The entry has no line end, which matters when a
        // test appends a second one. The temporary stream closes at the end of the statement, so
        // the table is complete before any dialog reads it.
        std::ofstream(fs::path(GlobalIniDir) / "ATR.TXT", std::ios::binary)
            << "1.0.1\r\n"
            << kTestATR << ";SOFTHSM2.DLL";
        // The function returns a reference to a shared list, so the old value is kept here and put
        // back in TearDown.
        savedFolders_ = PKCS11DriverFolders();
        PKCS11DriverFolders() = {"/usr/lib/softhsm"};
        GD_Config = Rec_GV{};
        SetUserPrompts(&prompts_);
    }
    void TearDown() override {
        // prompts_ is destroyed with the fixture, so the global pointer to it is cleared first.
        SetUserPrompts(nullptr);
        PKCS11DriverFolders() = savedFolders_;
        fs::remove_all(root_);
    }
    template <typename T>
    static T* Find(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    std::string AtrTable() {
        std::ifstream in(fs::path(GlobalIniDir) / "ATR.TXT", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    const SoftHsmToken* token_ = nullptr;
    fs::path root_;
    std::vector<std::string> savedFolders_;
    Prompts prompts_;
};

TEST_F(ConfSmartCard, NewCardIsListedSavedAndThenAcceptedWithoutTheUser) {
    VirtualCard vc(1);
    ASSERT_TRUE(vc.Started());
    vc.Insert(kTestATR);
    // The daemon notices an inserted card with a delay; the pause lets it do so before the
    // interface is built and its error state checked.
    QThread::msleep(1200);
    TSmartCardInterface sc(GlobalIniDir);
    ASSERT_EQ(sc.Get_SCTipoErr(), 0);

    TFR_ConfSmartCard dlg(&sc);
    auto* certs = Find<QComboBox>(dlg, "Cb_SelectCert");
    dlg.show();
    // Three entries are the placeholder at index 0 plus the token's two certificates.
    ASSERT_TRUE(WaitFor([&] { return certs->count() == 3; })) << certs->count();
    // The card is new to the settings: they now hold its ATR and the dialog waits for Save.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(GD_Config.SC_ATR, kTestATR);
    // The table names SOFTHSM2.DLL, yet the field shows the full path of the Linux library in the
    // folder set by SetUp.
    EXPECT_EQ(Find<QLineEdit>(dlg, "EdDiriverSmartCard")->text().toStdString(), kSoftHsm);
    auto* slotList = Find<QComboBox>(dlg, "Cb_SelSlot");
    EXPECT_EQ(slotList->itemText(0), "<Please select a slot>");
    EXPECT_EQ(slotList->currentText().toStdString(), token_->SlotDescription());
    EXPECT_EQ(certs->itemText(0), "<Please select certificate>");
    // Both certificates carry non-repudiation: the last one is preselected.
    EXPECT_EQ(certs->currentIndex(), 2);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(certs->itemText(i).startsWith("Subject: ")) << certs->itemText(i).toStdString();
        EXPECT_TRUE(certs->itemText(i).endsWith(", Issuer: ZeltaSign Test Qualified CA"));
    }
    EXPECT_TRUE(Find<QLabel>(dlg, "ImgCertificatoDiFirma")->isVisible());
    EXPECT_FALSE(Find<QLabel>(dlg, "ImgCertificatoFirmaNonValido")->isVisible());
    EXPECT_TRUE(Find<QLabel>(dlg, "Lb_CodiceFiscale")->text().startsWith("TINIT-"));
    EXPECT_EQ(Find<QLabel>(dlg, "Lb_Country")->text(), "IT");
    auto* save = Find<QPushButton>(dlg, "BtnSaveSmartCard");
    EXPECT_TRUE(save->isEnabled());
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(prompts_.messages.empty()) << prompts_.messages.front();

    save->click();
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(GD_Config.TipoSSCD, 1);
    EXPECT_TRUE(GD_Config.SC_Verificata);
    EXPECT_EQ(GD_Config.SC_DriverPKCS11, kSoftHsm);
    EXPECT_EQ(GD_Config.SC_Slot, token_->SlotDescription());
    EXPECT_EQ(GD_Config.SC_Cert, certs->itemText(2).toStdString());
    // The stored number leaves out the placeholder: combo index 2 becomes certificate 1.
    EXPECT_EQ(GD_Config.SC_CertNum, 1);
    EXPECT_FLOAT_EQ(GD_Config.SignatureSec, 0.5f);
    // The ATR already had a line, so saving must leave the table byte for byte as it was.
    EXPECT_EQ(AtrTable(), std::string("1.0.1\r\n") + kTestATR + ";SOFTHSM2.DLL");

    // The stored configuration fits the card: the next dialog lists it and closes with OK.
    TFR_ConfSmartCard again(&sc);
    again.show();
    EXPECT_TRUE(WaitFor([&] { return !again.isVisible(); }));
    EXPECT_EQ(again.result(), 1);
    EXPECT_EQ(Find<QComboBox>(again, "Cb_SelectCert")->currentIndex(), 2);
    EXPECT_TRUE(prompts_.messages.empty());

    // The card pulled out while the dialog runs: the check fails, and the stored configuration
    // stays for the card's return (a card-state text is not a new card's ATR).
    vc.Remove();
    // Without this wait the check below could still see the ATR of the card just removed.
    ASSERT_TRUE(WaitFor([&] { return sc.Get_ATR_Aquisito() == "Card state = no card"; }));
    EXPECT_FALSE(again.CheckSmarCardConfiguration(GD_Config));
    EXPECT_EQ(GD_Config.SC_ATR, kTestATR);
    EXPECT_EQ(GD_Config.SC_DriverPKCS11, kSoftHsm);
    EXPECT_EQ(GD_Config.SC_CertNum, 1);
    EXPECT_TRUE(GD_Config.SC_Verificata);
}

TEST_F(ConfSmartCard, UnknownCardGetsTheDriverTheUserPicks) {
    const std::string atr = "3B021122";
    VirtualCard vc(1);
    ASSERT_TRUE(vc.Started());
    vc.Insert(atr);
    QThread::msleep(1200);
    TSmartCardInterface sc(GlobalIniDir);
    ASSERT_EQ(sc.Get_SCTipoErr(), 0);

    TFR_ConfSmartCard dlg(&sc);
    dlg.show();
    // With no driver there are no certificates to wait for, so the prompt is the sign that the
    // card was handled.
    ASSERT_TRUE(WaitFor([&] { return !prompts_.messages.empty(); }));
    EXPECT_EQ(prompts_.messages.front(),
              "Non è stato trovato un driver per la Smart Card con\r\nATR = " + atr +
                  "\r\nSelezionare il driver della SmartCard oppure, per trovare una "
                  "soluzione,\r\ncontattare l'assistenza indicando il fornitore del certificato e "
                  "l'ATR.");
    auto* save = Find<QPushButton>(dlg, "BtnSaveSmartCard");
    EXPECT_TRUE(Find<QPushButton>(dlg, "Bt_SelDriver")->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    // The pending line ends at the semicolon; the driver name is added on saving.
    EXPECT_EQ(dlg.PendingATRLine(), atr + ";");

    // Typed paths: a missing file warns; a file that is no PKCS#11 library is refused.
    prompts_.messages.clear();
    auto* field = Find<QLineEdit>(dlg, "EdDiriverSmartCard");
    // Setting the text is enough to start the driver check; no button is pressed.
    field->setText(QString::fromStdString((root_ / "nothing.so").string()));
    const std::string notALibrary = (root_ / "notes.so").string();
    std::ofstream(notALibrary) << "not a library";
    field->setText(QString::fromStdString(notALibrary));
    ASSERT_EQ(prompts_.messages.size(), 2u);
    EXPECT_EQ(prompts_.messages[0], "Il driver selezionato non è corretto.");
    EXPECT_EQ(prompts_.messages[1], "Il driver selezionato non è corretto.");
    EXPECT_FALSE(save->isEnabled());

    prompts_.messages.clear();
    // Must be set before the click, because the file selection is answered during it.
    prompts_.toChoose = {kSoftHsm};
    Find<QPushButton>(dlg, "Bt_SelDriver")->click();
    EXPECT_EQ(field->text().toStdString(), kSoftHsm);
    EXPECT_EQ(Find<QComboBox>(dlg, "Cb_SelectCert")->count(), 3);
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(GD_Config.SC_DriverPKCS11, kSoftHsm);
    // The old last line had no line end, so a CRLF now separates it from the new entry. That entry
    // holds the bare file name, libsofthsm2.so, while the settings keep the full path.
    EXPECT_EQ(AtrTable(), std::string("1.0.1\r\n") + kTestATR + ";SOFTHSM2.DLL\r\n" + atr +
                              ";libsofthsm2.so\r\n");
}

TEST_F(ConfSmartCard, WithoutCardTheRemoteTabIsOffered) {
    VirtualCard vc(1);
    ASSERT_TRUE(vc.Started());
    TSmartCardInterface sc(GlobalIniDir);
    GD_Config.FR_UserName = "mario.rossi";
    TFR_ConfSmartCard dlg(&sc);
    dlg.show();
    auto* user = Find<QLineEdit>(dlg, "Ed_FR_userName");
    // The stored user name appearing in the field shows that the dialog has turned to remote
    // signing; the tab states are checked after that.
    ASSERT_TRUE(WaitFor([&] { return user->text() == "mario.rossi"; }));
    EXPECT_TRUE(Find<QWidget>(dlg, "TabFirmaRemota")->isEnabled());
    EXPECT_FALSE(Find<QWidget>(dlg, "TabSmartCard")->isEnabled());
    auto* provider = Find<QComboBox>(dlg, "CBRemoteSignatureProvider");
    EXPECT_EQ(provider->currentText(), "ARUBA");

    // Until remote signing is part of the program, Verifica says so and allows no save.
    Find<QPushButton>(dlg, "BtVerificaFirmaRemota")->click();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_NE(prompts_.messages[0].find("non è ancora disponibile"), std::string::npos);
    auto* save = Find<QPushButton>(dlg, "BtnSaveFirmaRemota");
    EXPECT_FALSE(save->isEnabled());
    provider->setCurrentIndex(0);
    Find<QPushButton>(dlg, "BtVerificaFirmaRemota")->click();
    // The count is still 1 from the earlier click, since the list was not cleared.
    EXPECT_EQ(prompts_.messages.size(), 1u);  // provider entry 0: nothing happens

    provider->setCurrentIndex(1);
    user->setText("anna.verdi");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(GD_Config.TipoSSCD, 2);
    EXPECT_EQ(GD_Config.FR_UserName, "anna.verdi");
    // The provider index is stored as shown in the combo box, 1 for 1, unlike the certificate
    // number, which is one lower than its entry.
    EXPECT_EQ(GD_Config.FR_PoviderIndex, 1);
}

}  // namespace
