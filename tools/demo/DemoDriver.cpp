// The desktop program driven without a user, for the demo and its test: the same start-up as
// zeltasign (settings folder, smart card detection over PC/SC, the signature configuration
// dialog, the archive login), then the main window's file list, mode and sign button. Every
// question the program asks is answered here: the PIN and the archive password from owner-only
// files, the placement dialog with the stored default position, message dialogs with their
// first button (until the same question comes back too often).
//
//   zeltasign-demo-driver --user USER --password-file FILE [--otp-file FILE] --pin-file FILE
//                         --cert-subject NAME [--archive-url URL --ca-file PEM]
//                         [--manifest FILE] [--configure-only] [PDF...]
//
// --archive-url/--ca-file point the archive client at a service other than the build's (the
// test build has no local address built in); TLS is verified against that CA file.
// --manifest receives one tab-separated row per file: result, source, signed copy, QR text.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/FormAbout.h"
#include "app/FormMain.h"
#include "app/FormMainArchive.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "app/MsgDlgMA.h"
#include "app/MyFontSelection.h"
#include "app/MyFontSettings.h"
#include "app/SigningDeviceJoin.h"
#include "app/UserPrompts.h"
#include "archive/InterfaceZeltaServer.h"
#include "signing/FirmaPadesJoin.h"
#include "signing/FormFirmaRemota.h"
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"
#include "signing/FormPin.h"
#include "signing/SigningComponents.h"
#include "signing/SigningPrompts.h"
#include "smartcard/FormConfSmartCard.h"

namespace {

struct TProgramEnded {
    int code;
};

struct TOptions {
    std::string user, passwordFile, otpFile, pinFile, certSubject;
    std::string archiveUrl, caFile, manifest;
    bool configureOnly = false;
    std::vector<std::string> files;
};

const char* const kUsage =
    "usage: zeltasign-demo-driver --user USER --password-file FILE [--otp-file FILE]\n"
    "         --pin-file FILE --cert-subject NAME [--archive-url URL --ca-file PEM]\n"
    "         [--manifest FILE] [--configure-only] [PDF...]\n";

// A secret kept in a file: its first line. Refused when others may read the file.
std::string ReadSecretFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot read " + path);
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw std::runtime_error(path + " must be readable by its owner only");
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string OneLine(std::string text) {
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
        text.replace(at, 2, " / ");
    }
    return text;
}

// Message dialogs: shown on standard output and answered with the first button. A question
// asked again and again (a card that never answers, a setup that never completes) gets its
// other button at the sixth time, which ends the program instead of looping forever.
class TDemoPrompts final : public TUserPrompts {
  public:
    explicit TDemoPrompts(std::vector<std::string> files) : files_(std::move(files)) {}

    int MessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons buttons, int,
                   TMsgDlgButtons) override {
        return Answer(message, buttons);
    }
    int PlatformMessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons buttons,
                           TMsgDlgButtons) override {
        return Answer(message, buttons);
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>& chosen) override {
        chosen = files_;
        return !chosen.empty();
    }
    bool OpenDocument(const std::string& pathOrUrl) override {
        std::cout << "  [apri] " << pathOrUrl << std::endl;
        return true;
    }
    [[noreturn]] void EndProgram(int exitCode) override { throw TProgramEnded{exitCode}; }

  private:
    int Answer(const std::string& message, TMsgDlgButtons buttons) {
        std::cout << "  [messaggio] " << OneLine(message) << std::endl;
        const TMsgDlgButtonLayout layout = MsgDlgButtonLayout(buttons);
        if (++asked_[message] > 5 && layout.rightResult != mrNone) {
            return layout.rightResult;
        }
        return layout.leftResult;
    }

    std::vector<std::string> files_;
    std::map<std::string, int> asked_;
};

// The PIN from its file; remote signing is not part of this run.
class TDemoSigningPrompts final : public TSigningPrompts {
  public:
    explicit TDemoSigningPrompts(std::string pinFile) : pinFile_(std::move(pinFile)) {}
    int AskPin(TSecretText& pin) override {
        ++asked;
        pin.Value() = ReadSecretFile(pinFile_);
        return pin.Empty() ? mrCancel : mrOk;
    }
    int AskRemoteCredentials(const std::string&, std::string&, TSecretText&,
                             TSecretText&) override {
        return mrCancel;
    }
    int AskChoice(const std::string& message, const std::string&, const std::string&,
                  const std::string&) override {
        std::cout << "  [scelta] " << OneLine(message) << std::endl;
        // "Riprova" a few times, then "Chiudi".
        return ++choices_ > 5 ? 2 : 1;
    }
    int asked = 0;

  private:
    std::string pinFile_;
    int choices_ = 0;
};

class TFileCredentials final : public TArchiveCredentialsPrompt {
  public:
    TFileCredentials(std::string passwordFile, std::string otpFile)
        : passwordFile_(std::move(passwordFile)), otpFile_(std::move(otpFile)) {}
    // A refused login comes back here with the same answer; the third refusal ends the program.
    int Ask(bool withOtp, std::string& password, std::string& otp) override {
        password = ReadSecretFile(passwordFile_);
        otp = withOtp && !otpFile_.empty() ? ReadSecretFile(otpFile_) : std::string();
        return mrOk;
    }

  private:
    std::string passwordFile_, otpFile_;
};

// The placement dialog answered as a user pressing "use the configured position" and OK, kept
// for every document of the batch.
class TStoredPlacement final : public TPlacementDialogPort {
  public:
    int ShowPlacement(TPlacementState& state) override {
        state.PosX = state.ConfX;
        state.PosY = state.ConfY;
        state.W = GD_Config.PadesDimensionX;
        state.H = GD_Config.PadesDimensionY;
        state.Keep = true;
        state.FreshStart = true;
        return mrOk;
    }
};

// The real QR data, remembering each file's text for the manifest.
class TRecordingQRData final : public TStampQRCodeData {
  public:
    std::map<std::string, std::string> texts;
    TQRCodeData CostrisciDatiPerQR_Code(const std::string& source) override {
        TQRCodeData d = TStampQRCodeData::CostrisciDatiPerQR_Code(source);
        texts[source] = d.QRText;
        return d;
    }
};

// Chooses the demo signer's certificate in the signature configuration dialog and saves, as
// the user would; the token's other certificate has no key and must not be the one stored. A
// dialog that does not list the certificate in time is closed, as a user would give up.
class TConfigurationAnswer {
  public:
    TConfigurationAnswer(TForm1& form, std::string subject)
        : form_(form), prefix_(QStringLiteral("Subject: ") + QString::fromStdString(subject)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(50);
    }

  private:
    static constexpr int kPatienceMs = 20000;

    void Poll() {
        TFR_ConfSmartCard* dialog = form_.FR_ConfSmartCard();
        if (dialog == nullptr || !dialog->isVisible()) {
            shownFor_.invalidate();
            return;
        }
        auto* certs = dialog->findChild<QComboBox*>(QStringLiteral("Cb_SelectCert"));
        auto* save = dialog->findChild<QPushButton*>(QStringLiteral("BtnSaveSmartCard"));
        if (certs == nullptr || save == nullptr) {
            return;
        }
        if (!shownFor_.isValid()) {
            shownFor_.start();
        } else if (shownFor_.elapsed() > kPatienceMs) {
            std::cout << "  [configurazione] certificato di " << prefix_.mid(9).toStdString()
                      << " non elencato (" << certs->count() << " voci): dialogo chiuso"
                      << std::endl;
            shownFor_.invalidate();
            dialog->reject();
            return;
        }
        for (int i = 1; i < certs->count(); ++i) {
            if (certs->itemText(i).startsWith(prefix_ + QLatin1Char(','))) {
                if (certs->currentIndex() != i) {
                    certs->setCurrentIndex(i);
                    return;  // let the dialog take in the choice before saving
                }
                if (save->isEnabled()) {
                    std::cout << "  [configurazione] " << certs->itemText(i).toStdString()
                              << std::endl;
                    save->click();
                }
                return;
            }
        }
    }

    TForm1& form_;
    QString prefix_;
    QTimer timer_;
    QElapsedTimer shownFor_;
};

bool ParseOptions(int argc, char** argv, TOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                return false;
            }
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--user") {
            ok = value(o.user);
        } else if (a == "--password-file") {
            ok = value(o.passwordFile);
        } else if (a == "--otp-file") {
            ok = value(o.otpFile);
        } else if (a == "--pin-file") {
            ok = value(o.pinFile);
        } else if (a == "--cert-subject") {
            ok = value(o.certSubject);
        } else if (a == "--archive-url") {
            ok = value(o.archiveUrl);
        } else if (a == "--ca-file") {
            ok = value(o.caFile);
        } else if (a == "--manifest") {
            ok = value(o.manifest);
        } else if (a == "--configure-only") {
            o.configureOnly = true;
        } else if (!a.empty() && a[0] == '-') {
            ok = false;
        } else {
            o.files.push_back(a);
        }
        if (!ok) {
            return false;
        }
    }
    return !o.user.empty() && !o.passwordFile.empty() && !o.pinFile.empty() &&
           !o.certSubject.empty() && o.archiveUrl.empty() == o.caFile.empty() &&
           (o.configureOnly || !o.files.empty());
}

// The settings the demo's start needs: the archive account and, unless the card is already the
// configured device, a device still to be configured (the configuration dialog then stores the
// card found on the reader).
void PrepareSettings(const TOptions& o) {
    ReadSettings();
    // The demo signs with the card: any other device (or another account's card) is configured
    // afresh through the dialog.
    if (GD_Config.UserId != o.user || GD_Config.TipoSSCD != 1) {
        GD_Config.UserId = o.user;
        GD_Config.TipoSSCD = 0;
    }
    GD_Config.UseOTP = !o.otpFile.empty();
    // A fresh login each run: a token of an earlier run may no longer be valid.
    GD_Config.TokenId.clear();
    if (!o.archiveUrl.empty()) {
        GD_Config.NomeServerZelta = o.archiveUrl;
    }
    WriteSettings();
}

int SignFiles(TForm1& form, const TOptions& o, TDemoSigningPrompts& pins,
              const TRecordingQRData& qr) {
    form.SelectFileClick();
    form.SetSignatureModeClick(0);
    form.findChild<QCheckBox*>(QStringLiteral("Cb_PresaVisione"))->setChecked(true);
    auto* sign = form.findChild<QToolButton*>(QStringLiteral("Sp_FirmaFile"));
    if (form.ItemCount() == 0 || sign == nullptr || !sign->isEnabled()) {
        std::cerr << "zeltasign-demo-driver: no file could be added to the list\n";
        return 1;
    }
    sign->click();

    std::ofstream manifest;
    if (!o.manifest.empty()) {
        manifest.open(o.manifest, std::ios::binary | std::ios::trunc);
        ::chmod(o.manifest.c_str(), 0600);
    }
    int failed = 0;
    for (int row = 0; row < form.ItemCount(); ++row) {
        const bool ok = form.ItemStyleData(row, "FlagSignedPDF.visible").toBool();
        const TRec_File& record = GD_FileRecords.at(static_cast<std::size_t>(row));
        std::cout << (ok ? "  firmato: " : "  NON firmato: ")
                  << (ok ? record.NomeFilePdfSigned : record.NomeFilePdf) << std::endl;
        failed += ok ? 0 : 1;
        if (manifest.is_open()) {
            const auto qrText = qr.texts.find(record.NomeFilePdf);
            manifest << (ok ? "signed" : "failed") << '\t' << record.NomeFilePdf << '\t'
                     << record.NomeFilePdfSigned << '\t'
                     << (qrText == qr.texts.end() ? std::string() : qrText->second) << '\n';
        }
    }
    std::cout << "  stato: " << form.StatusText() << " (PIN chiesto " << pins.asked << " volta/e)"
              << std::endl;
    return failed == 0 ? 0 : 1;
}

int Run(const TOptions& o) {
    TDemoPrompts prompts(o.files);
    SetUserPrompts(&prompts);
    TDemoSigningPrompts signingPrompts(o.pinFile);
    SetSigningPrompts(&signingPrompts);
    TStoredPlacement placement;
    TRecordingQRData qr;
    // Made and taken down in the order of the program's own main().
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TBatchSeams> seams;
    std::unique_ptr<TFormSigningDeviceJoin> deviceJoin;
    int code = 1;
    try {
        StartProcess();
        PrepareSettings(o);
        if (!o.archiveUrl.empty()) {
            auto client = std::make_unique<TZeltaServer>(o.archiveUrl);
            client->HTTPSClient().SetExtraCABundle(o.caFile);
            SetArchiveClient(std::move(client));
        }
        TFileCredentials credentials(o.passwordFile, o.otpFile);
        AcquisisciTokenRun(RequireArchiveClient(), credentials);
        if (GD_Config.TokenId.empty()) {
            std::cerr << "zeltasign-demo-driver: the archive refused the login\n";
            throw TProgramEnded{1};
        }

        form = std::make_unique<TForm1>();
        seams = std::make_unique<TBatchSeams>(placement);
        SetQRCodeDataSource(&qr);
        deviceJoin = std::make_unique<TFormSigningDeviceJoin>(*form);
        SetSigningDeviceJoin(deviceJoin.get());
        {
            TConfigurationAnswer configuration(*form, o.certSubject);
            form->FormCreate();
        }
        FormMyFontSelection(form.get());
        form->show();
        if (!o.archiveUrl.empty()) {
            // Start-up puts the build's address back; this run's service is elsewhere.
            GD_Config.NomeServerZelta = o.archiveUrl;
        }
        std::cout << "  configurazione: " << GD_Config.SC_Cert << " (" << GD_Config.SC_Slot << ")"
                  << std::endl;
        code = o.configureOnly ? 0 : SignFiles(*form, o, signingPrompts, qr);
    } catch (const TProgramEnded& ended) {
        std::cerr << "zeltasign-demo-driver: the program ended (code " << ended.code << ")\n";
        code = ended.code == 0 ? 1 : ended.code;
    } catch (const std::exception& e) {
        std::cerr << "zeltasign-demo-driver: " << e.what() << "\n";
        code = 1;
    }
    DestroyFormMyFontSelection();
    DestroyFrmAbout();
    DestroyFrmPin();
    DestroyFrmFirmaRemota();
    DestroyFR_SCardOrReomota();
    SetSigningDeviceJoin(nullptr);
    deviceJoin.reset();
    seams.reset();
    form.reset();
    ReleaseSigningComponents();
    SetArchiveClient(nullptr);
    SetSigningPrompts(nullptr);
    DestroyFrmMsgDlgMA();
    SetUserPrompts(nullptr);
    ShutdownLogWriter();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(GD_ProductName));
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    return Run(options);
}
