// The start-up signing checks joined to the real devices as the program joins them: the main
// window's card detection on a real pcscd with no reader, the three-button choice dialog, the
// signature configuration form, and its "Verifica" of the remote signing account against the
// local remote signing service. Offscreen; every dialog is found and pressed by its name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "LocalService.h"
#include "ShellTestSupport.h"
#include "SignedPdfCheck.h"
#include "VirtualCard.h"
#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/SigningDeviceJoin.h"
#include "signing/ArubaSignService11.h"
#include "signing/FirmaPadesJoin.h"
#include "signing/FormFirmaRemota.h"
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"
#include "signing/FormPin.h"
#include "signing/SigningComponents.h"
#include "signing/SigningPrompts.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {

namespace fs = std::filesystem;

const std::string kUser = "mario.rossi";
const std::string kPassword = "segreta";
const QString kNoReader = QStringLiteral(
    "Non è sato individuato un lettore di Smart Card.\nPer riprovare scegliere Riprova, \nPer "
    "configurare la firma remota scegliere Firma Remota, \nPer chiudere il programma scegliere "
    "Chiudi.");

// The signing dialogs and components go before the application does.
class TStartupJoinEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        ReleaseSigningComponents();
        DestroyFrmPin();
        DestroyFrmFirmaRemota();
        DestroyFR_SCardOrReomota();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TStartupJoinEnvironment);

QWidget* VisibleWindow(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QLatin1String(name)) {
            return w;
        }
    }
    return nullptr;
}

template <typename T>
T* Control(QWidget* window, const char* name) {
    return window->findChild<T*>(QLatin1String(name));
}

// Presses a button once the current handler has returned, so that a modal dialog it opens
// runs its own loop while the driver keeps watching.
void PressLater(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}

// What the user saw of the three-button dialog each time it came up.
struct TChoiceSeen {
    QString caption, message;
    QStringList buttons;  // the visible ones' captions
};

class StartupJoin : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        fs::create_directories(GlobalIniDir);
        GD_Config.UserId = "alice001";
        GD_Config.TipoSSCD = 1;
        GD_Config.FR_UserName = kUser;
        SetSigningPrompts(&dialogs_);
        form_ = std::make_unique<TForm1>();
        join_ = std::make_unique<TFormSigningDeviceJoin>(*form_);
        SetSigningDeviceJoin(join_.get());
        seams_ = std::make_unique<TBatchSeams>(placement_);
    }
    void TearDown() override {
        seams_.reset();
        SetSigningDeviceJoin(nullptr);
        join_.reset();
        form_.reset();
        SetSigningPrompts(nullptr);
        RemoteSignTransport() = TRemoteSignTransport{};
        ShellTest::TearDown();
    }

    // Watches for the choice dialog: records it and presses the next of `presses`.
    void AnswerChoices(std::deque<const char*> presses) {
        presses_ = std::move(presses);
        QObject::connect(&driver_, &QTimer::timeout, [this] {
            QWidget* choice = VisibleWindow("FR_SCardOrReomota");
            if (choice == nullptr || choice->property("zsSeen").toBool()) {
                return;
            }
            choice->setProperty("zsSeen", true);
            TChoiceSeen seen;
            seen.caption = choice->windowTitle();
            seen.message = Control<QLabel>(choice, "LbMessage")->text();
            for (const char* name : {"Button1", "Button2", "Button3"}) {
                auto* b = Control<QPushButton>(choice, name);
                if (b->isVisible()) {
                    seen.buttons << b->text();
                }
            }
            choices_.push_back(seen);
            if (!presses_.empty()) {
                auto* b = Control<QPushButton>(choice, presses_.front());
                presses_.pop_front();
                QObject::connect(b, &QPushButton::clicked, choice,
                                 [choice] { choice->setProperty("zsSeen", false); });
                PressLater(b);
            }
        });
        driver_.start(20);
    }

    TScriptedPrompts& prompts() { return prompts_; }

    class TNoPlacement final : public TPlacementDialogPort {
      public:
        int ShowPlacement(TPlacementState&) override { return mrCancel; }
    } placement_;
    TDialogSigningPrompts dialogs_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TFormSigningDeviceJoin> join_;
    std::unique_ptr<TBatchSeams> seams_;
    QTimer driver_;
    std::deque<const char*> presses_;
    std::vector<TChoiceSeen> choices_;
};

// No reader: "Riprova" detects again and asks again; "Chiudi" ends the program.
TEST_F(StartupJoin, NoReaderRetryThenClose) {
    VirtualCard pcscd(0);
    ASSERT_TRUE(pcscd.Started());
    form_->CreateSmartCardInterface();
    AnswerChoices({"Button1", "Button3"});
    std::uint8_t code = 0;
    EXPECT_THROW(form_->CheckSigningSetup(code), TProgramEnded);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(choices_.size(), 2u);
    for (const TChoiceSeen& seen : choices_) {
        EXPECT_EQ(seen.caption, QStringLiteral("Warning"));
        EXPECT_EQ(seen.message, kNoReader);
        EXPECT_EQ(seen.buttons,
                  (QStringList{QStringLiteral("Riprova"), QStringLiteral("Firma Remota"),
                               QStringLiteral("Chiudi")}));
    }
    EXPECT_TRUE(prompts().calls.empty());
    EXPECT_EQ(GD_Config.TipoSSCD, 1);
}

// No reader: "Firma Remota" opens the signature configuration, whose "Verifica" asks the
// password in the remote signing dialog (OTP hidden) and checks it with the service; saving
// makes remote signing the device and the start-up check passes.
TEST_F(StartupJoin, NoReaderChoosingRemoteSigningVerifiedWithTheService) {
    TTempDir folder;
    signcheck::WriteFile(folder.File("password"), kPassword + "\n");
    signcheck::WriteFile(folder.File("otp"), "48151623\n");
    const std::string cms = std::string(ZS_TEST_DATA_DIR) + "/pdf/cms/";
    const auto added = signcheck::Run(
        signcheck::Quote(ZS_REMOTE_SIGN_SERVICE) + " add-user --data " +
        signcheck::Quote(folder.File("service")) + " --user " + kUser + " --password-file " +
        signcheck::Quote(folder.File("password")) + " --otp-file " +
        signcheck::Quote(folder.File("otp")) + " --cert " + signcheck::Quote(cms + "signer.pem") +
        " --key " + signcheck::Quote(cms + "signer.key"));
    ASSERT_EQ(added.Status, 0) << added.Output;
    TLocalService service(ZS_REMOTE_SIGN_SERVICE, folder.File("service"));
    RemoteSignTransport().Endpoint = service.BaseUrl() + "/ArubaSignService/ArubaSignService";
    RemoteSignTransport().ExtraCAFile = service.CAFile();
    RemoteSignTransport().TotalTimeoutSeconds = 20;
    CertDataJSON.clear();

    VirtualCard pcscd(0);
    ASSERT_TRUE(pcscd.Started());
    form_->CreateSmartCardInterface();
    AnswerChoices({"Button2"});

    // The configuration form: the remote tab, Verifica once, Save once the check is done.
    bool verifyPressed = false, credentialsGiven = false, savePressed = false;
    QString okCaption;
    bool otpShown = true;
    QTimer configuration;
    QObject::connect(&configuration, &QTimer::timeout, [&] {
        if (QWidget* credentials = VisibleWindow("FrmFirmaRemota")) {
            if (!credentialsGiven) {
                credentialsGiven = true;
                okCaption = Control<QPushButton>(credentials, "btnOK")->text();
                otpShown = Control<QLineEdit>(credentials, "EdOTP")->isVisible();
                Control<QLineEdit>(credentials, "EdPassword")
                    ->setText(QString::fromStdString(kPassword));
                PressLater(Control<QPushButton>(credentials, "btnOK"));
            }
            return;
        }
        QWidget* conf = VisibleWindow("FR_ConfSmartCard");
        if (conf == nullptr) {
            return;
        }
        if (!verifyPressed) {
            if (Control<QLineEdit>(conf, "Ed_FR_userName")->text().toStdString() != kUser ||
                Control<QComboBox>(conf, "CBRemoteSignatureProvider")->currentIndex() != 1) {
                return;
            }
            verifyPressed = true;
            PressLater(Control<QPushButton>(conf, "BtVerificaFirmaRemota"));
        } else if (credentialsGiven && !savePressed && !CertDataJSON.empty()) {
            savePressed = true;
            PressLater(Control<QPushButton>(conf, "BtnSaveFirmaRemota"));
        }
    });
    configuration.start(20);

    std::uint8_t code = 0;
    form_->CheckSigningSetup(code);

    EXPECT_EQ(code, 0);
    ASSERT_EQ(choices_.size(), 1u);
    EXPECT_EQ(choices_[0].message, kNoReader);
    EXPECT_TRUE(verifyPressed);
    EXPECT_EQ(okCaption, QStringLiteral("Verifica"));
    EXPECT_FALSE(otpShown);
    EXPECT_TRUE(savePressed);
    EXPECT_NE(CertDataJSON.find("ROSSI MARIO"), std::string::npos) << CertDataJSON;
    EXPECT_EQ(GD_Config.TipoSSCD, 2);
    EXPECT_EQ(GD_Config.FR_UserName, kUser);
    EXPECT_EQ(GD_Config.FR_PoviderIndex, 1);
    EXPECT_TRUE(prompts().calls.empty()) << prompts().calls.front().message;
    // The check asked the service for the certificate only: no signing session was opened.
    EXPECT_EQ(service.Log().find("opensession"), std::string::npos) << service.Log();
    EXPECT_NE(service.Log().find("listCert"), std::string::npos) << service.Log();
    // The password typed stays out of the settings file.
    const std::string ini = Slurp(GD_IniFileName);
    EXPECT_FALSE(ini.empty());
    EXPECT_EQ(ini.find(kPassword), std::string::npos);
}

}  // namespace
