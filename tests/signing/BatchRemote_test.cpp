// The batch with the remote signing service as the signing device: the project's local service
// over real HTTPS, reached through the session the program installs. One session signs the whole
// list; refused credentials and an unreachable service stop before any file; a service that dies
// in the middle of the list fails that file, stops the batch, and leaves nothing half-done.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "LocalService.h"
#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "signing/ArubaSignService11.h"
#include "signing/FirmaPadesJoin.h"
#include "signing/uFirmaRemotaAruba.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {

namespace fs = std::filesystem;

const std::string kUser = "mario.rossi";
const std::string kPassword = "Pass word<&>";
const std::string kOTP = "48151623";
const std::string kNoneDone =
    "La firma dei documenti è terminata.\r\nNon sono stati firmati documenti.";
const std::string kTwoDone =
    "La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti.";

std::string CmsData(const std::string& name) {
    return std::string(ZS_TEST_DATA_DIR) + "/pdf/cms/" + name;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// No document of these tests has a visible stamp: the placement is never asked for.
class TNoPlacement final : public TPlacementDialogPort {
  public:
    int ShowPlacement(TPlacementState&) override { return mrCancel; }
};

class BatchRemote : public SigningTest {
  protected:
    static void SetUpTestSuite() {
        // The last test's private temporary folder is gone: the system's one serves the suite.
        ::unsetenv("TMPDIR");
        folder_ = std::make_unique<TTempDir>();
        signcheck::WriteFile(folder_->File("password"), kPassword + "\n");
        signcheck::WriteFile(folder_->File("otp"), kOTP + "\n");
        const auto added =
            signcheck::Run(signcheck::Quote(ZS_REMOTE_SIGN_SERVICE) + " add-user --data " +
                           signcheck::Quote(folder_->File("service")) + " --user " + kUser +
                           " --password-file " + signcheck::Quote(folder_->File("password")) +
                           " --otp-file " + signcheck::Quote(folder_->File("otp")) + " --cert " +
                           signcheck::Quote(CmsData("signer.pem")) + " --key " +
                           signcheck::Quote(CmsData("signer.key")));
        ASSERT_EQ(added.Status, 0) << added.Output;
        service_ =
            std::make_unique<TLocalService>(ZS_REMOTE_SIGN_SERVICE, folder_->File("service"));
    }
    static void TearDownTestSuite() {
        service_.reset();
        folder_.reset();
    }

    void SetUp() override {
        SigningTest::SetUp();
        GD_Config.TipoSSCD = 2;
        GD_Config.FR_UserName = kUser;
        // Every file gets its stamp picture built, visible or not.
        fs::create_directories(GlobalIniDir);
        fs::copy_file(std::string(ZS_TEST_DATA_DIR) + "/pdf/visible/stamp-600x273.jpg",
                      GlobalIniDir + "/zeltaSeal.jpg");
        UseService(*service_);
        signingPrompts_.remoteAnswers = true;
        signingPrompts_.remoteUser = kUser;
        signingPrompts_.remotePassword = kPassword;
        signingPrompts_.remoteOTP = kOTP;
        seams_ = std::make_unique<TBatchSeams>(placement_);
    }
    void TearDown() override {
        seams_.reset();
        RemoteSignTransport() = TRemoteSignTransport{};
        SigningTest::TearDown();
    }
    static void UseService(const TLocalService& service) {
        TRemoteSignTransport& t = RemoteSignTransport();
        t = TRemoteSignTransport{};
        t.Endpoint = service.BaseUrl() + "/ArubaSignService/ArubaSignService";
        t.ExtraCAFile = service.CAFile();
        t.ConnectTimeoutSeconds = 5;
        t.TotalTimeoutSeconds = 20;
    }

    TNoPlacement placement_;
    std::unique_ptr<TBatchSeams> seams_;
    static inline std::unique_ptr<TTempDir> folder_;
    static inline std::unique_ptr<TLocalService> service_;
};

TEST_F(BatchRemote, OneSessionSignsTheWholeList) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("encrypted.pdf", "b.pdf"),
                                            Input("two-pages.pdf", "c.pdf")};
    const std::string before = FileDigest(files[0]);
    const std::string logBefore = service_->Log();
    RunBatch(files, 1, 2);

    EXPECT_EQ(view_.Marks(), "SFS");
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{"Il file \"b.pdf\" è cifrato. Non è possibile firmarlo.",
                                        kTwoDone}));
    // Asked once for the batch, in signing mode; no PIN.
    EXPECT_EQ(signingPrompts_.remoteAsked, std::vector<std::string>{"Firma"});
    EXPECT_EQ(signingPrompts_.pinAsked, 0);
    EXPECT_EQ(CertCommonName, "ROSSI MARIO");
    for (const char* name : {"a_Signed.pdf", "c_Signed.pdf"}) {
        EXPECT_EQ(signcheck::CheckSignedPdf((files_ / name).string()), "") << name;
    }
    // The service signed each document in one session, closed after the last file.
    const std::string log = service_->Log().substr(logBefore.size());
    EXPECT_EQ(Count(log, "opensession:"), 1u) << log;
    EXPECT_EQ(Count(log, "signhash:"), 2u) << log;
    EXPECT_EQ(Count(log, "closesession:"), 1u) << log;
    EXPECT_EQ(FileDigest(files[0]), before);
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// Nothing is signed when the session cannot start: the user learns why, and the batch reports
// that no document was signed.
TEST_F(BatchRemote, SessionThatCannotStartSignsNothing) {
    struct Case {
        const char* name;
        std::string password, otp;
        bool serviceDown;
        std::string message;
        bool platformBox;
    };
    const Case cases[] = {
        {"wrong password", "sbagliata", kOTP, false,
         "Password errata\r\nLa sessione di firma viene interrotta.\r\nRiprovare.", true},
        {"wrong OTP", kPassword, "00000000", false,
         "OTP errata o scaduta\r\nLa sessione di firma viene interrotta.\r\nRiprovare.", true},
        {"service unreachable", kPassword, kOTP, true,
         "Non è stato possibile avviare la sessione di firma remota.\r\n", false},
    };
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("plain.pdf", "b.pdf")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.calls.clear();
        signingPrompts_.remotePassword = c.password;
        signingPrompts_.remoteOTP = c.otp;
        if (c.serviceDown) {
            RemoteSignTransport().Endpoint =
                "https://127.0.0.1:1/ArubaSignService/ArubaSignService";
        }
        RunBatch(files, 1, 2);
        EXPECT_EQ(view_.Marks(), "--");
        ASSERT_EQ(prompts_.calls.size(), 2u) << prompts_.Messages().front();
        EXPECT_EQ(prompts_.calls[0].message.rfind(c.message, 0), 0u) << prompts_.calls[0].message;
        EXPECT_EQ(prompts_.calls[0].platform, c.platformBox);
        EXPECT_EQ(prompts_.calls[0].type, mtError);
        EXPECT_EQ(prompts_.calls[1].message, kNoneDone);
        EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
        // The secrets typed stay out of every message.
        for (const auto& m : prompts_.Messages()) {
            EXPECT_EQ(m.find(c.password), std::string::npos) << m;
            EXPECT_EQ(m.find(c.otp), std::string::npos) << m;
        }
    }
}

// The service dies while the second of three files is being signed: that row fails with the
// remote error, the batch stops there, and only the first file's signed copy exists.
TEST_F(BatchRemote, ServiceKilledMidBatchStopsWithNothingPartial) {
    const std::string own = (root_ / "remote-sign").string();
    fs::copy(service_->DataDir(), own, fs::copy_options::recursive);
    fs::remove(own + "/service.log");
    TLocalService dying(ZS_REMOTE_SIGN_SERVICE, own);
    UseService(dying);

    const std::vector<std::string> files = {
        Input("plain.pdf", "a.pdf"), Input("plain.pdf", "b.pdf"), Input("plain.pdf", "c.pdf")};
    const std::string digest = FileDigest(files[1]);
    view_.onRowStart = [&](int row) {
        if (row == 1) {
            dying.Stop();
        }
    };
    RunBatch(files, 1, 2);

    EXPECT_EQ(view_.Marks(), "SF-");
    const auto& calls = prompts_.calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].message.rfind("Error: Non sono riuscito ad aprire il file ", 0), 0u)
        << calls[0].message;
    EXPECT_NE(calls[0].message.find("127.0.0.1"), std::string::npos) << calls[0].message;
    EXPECT_EQ(calls[1].message, "La firma non è riscita.");
    EXPECT_EQ(calls[2].message,
              "Si è verificato un errore con la firma remota.\r\nLa sessione di firma viene "
              "interrotta.\r\nRiprovare.");
    EXPECT_TRUE(calls[2].platform);
    EXPECT_EQ(calls[3].message, "La firma è stata interrotta su richiesta utente.");
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf", "c.pdf"}));
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "a_Signed.pdf").string()), "");
    EXPECT_EQ(FileDigest(files[1]), digest);
    EXPECT_TRUE(PrivateTempEntries().empty()) << PrivateTempEntries().front();
}

}  // namespace
