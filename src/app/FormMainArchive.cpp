/*
 * Runs the dialogs that obtain an archive token, complete the service configuration and settle the
 * signing device at start-up. The free functions hold the loops and take server, prompt, device or
 * form as arguments, and the TForm1 methods at the end bind them to the real objects. They share
 * GD_Config: the signing check branches on its UserId and TipoSSCD, and the login puts TokenId
 * there before the settings are written. Several loops call EndProgram when the user declines to
 * go on, and otherwise ask again.
 */
#include "app/FormMainArchive.h"

#include <QLineEdit>

#include "BuildConfig.h"
#include "app/CallURLBrowser.h"
#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/Logger.h"
#include "app/SigningDeviceJoin.h"
#include "app/UserPrompts.h"
#include "archive/FormPw.h"
#include "archive/FormPwEOTP.h"
#include "archive/FormRegistrazione.h"
#include "archive/InterfaceZeltaServer.h"

// The fields are cleared only after their texts are copied, so the form keeps neither password nor
// code. The texts are handed over whatever the result, so the caller must check for mrOk before
// using them.
int TDialogCredentialsPrompt::Ask(bool withOtp, std::string& password, std::string& otp) {
    if (withOtp) {
        TFrmPwOTP& form = FrmPwOTP(FParent);
        const int result = form.exec();
        password = form.Password();
        otp = form.OTP();
        form.Ed_Password->clear();
        form.Ed_OTP->clear();
        return result;
    }
    TFrmPw& form = FrmPw(FParent);
    const int result = form.exec();
    password = form.Password();
    otp.clear();
    form.Ed_Password->clear();
    return result;
}

void AcquisisciTokenRun(TZeltaServer& server, TArchiveCredentialsPrompt& prompt) {
    int failures = 0;
    for (;;) {
        std::string password, otp;
        // Cancelling gives up only while nothing has been refused; after a refusal the prompt
        // opens again and the count stays as it was.
        if (prompt.Ask(GD_Config.UseOTP, password, otp) != mrOk) {
            if (failures == 0) {
                return;
            }
            continue;
        }
        // A prompt may fill otp regardless of withOtp; clearing it here keeps a stray code out of
        // the request.
        if (!GD_Config.UseOTP) {
            otp.clear();
        }
        // Starting from true makes a call that returns without setting err count as a refusal, not
        // as a login with an empty token.
        bool err = true;
        int httpCode = 0;
        std::string token, errCode;
        server.GetRegisterUser(GD_Config.NomeServerZelta, GD_Config.UserId, password, otp, err,
                               httpCode, token, errCode);
        if (!err) {
            GD_Config.TokenId = token;
            WriteSettings();
            return;
        }
        ++failures;
        // Refusals 1 and 2 offer another try; the third skips this branch, offers the help page
        // and reaches EndProgram whichever button is chosen.
        if (failures <= 2) {
            if (MessageDlg("La Password o l'OTP inserito non sono validi, riprovare o chiudere.",
                           mtError, mbOKCancel, 0) != mrOk) {
                EndProgram(0);
            }
            continue;
        }
        if (MessageDlg("La Password o l'OTP inseriti sono risultati errati per 3 volte.\r\nPer "
                       "risolvere il problema collegarsi al sito ZeltaServices scegliendo OK "
                       "oppure chidere l'applicazione.",
                       mtError, mbOKCancel, 0) == mrOk) {
            CallBrowser::Open(ServicesHelpPage());
        }
        EndProgram(0);
    }
}

void RequireServiceConfigurationRun(const std::function<void()>& showForm) {
    for (;;) {
        // The form is shown at least once, even if ServiceConfigDone is already true. showForm
        // must block until it closes, because the flag is read straight after.
        showForm();
        if (ServiceConfigDone) {
            return;
        }
        if (MessageDlg("La Configurazione non è stata completata. Vuoi chiudere il programma?",
                       mtConfirmation, mbYesNo, 0, mbNo) != mrNo) {
            EndProgram(0);
        }
    }
}

namespace {

// Smart card configured: detection until a card answers and matches the stored configuration,
// or the user chooses remote signing.
void CheckSmartCardSetup(std::uint8_t& TipoErrore, TSigningDeviceJoin& join) {
    do {
        if (join.CheckPresenceSmartCardNew(TipoErrore) && TipoErrore == 0) {
            if (join.CheckSmarCardConfiguration()) {
                // In a do-while, continue jumps to the condition, and TipoErrore is 0 here, so
                // this leaves the loop instead of detecting again.
                continue;
            }
            if (MessageDlg("Il certificato di firma è stato cambiato.\r\nE' necessario "
                           "confermare il certificato da utilizzare.\r\nPer interrompere "
                           "l'esecuzione scegliere cancel.\r\nPer configurare il nuovo "
                           "certificato scegliere OK.",
                           mtWarning, mbOKCancel, 0) != mrOk) {
                EndProgram(0);
            }
            if (join.ShowConfSmartCard() != mrOk) {
                EndProgram(0);
            }
            // The card is checked again because mrOk from the form does not prove a match; the
            // question appears only if the check still fails.
            if (!join.CheckSmarCardConfiguration() &&
                MessageDlg("Smart card non configurata. Vuoi interrompere l'esecuzione?",
                           mtConfirmation, mbYesNo, 0, mbNo) != mrNo) {
                EndProgram(0);
            }
            continue;
        }
        if (TipoErrore == 0) {
            // A detection that found nothing must not pass for a card.
            TipoErrore = 11;
        }
        if (TipoErrore == 1) {
            const int choice = join.ShowSCardOrRemota(
                "Non è sato individuato un lettore di Smart Card.\r\nPer riprovare scegliere "
                "Riprova, \r\nPer configurare la firma remota scegliere Firma Remota, \r\nPer "
                "chiudere il programma scegliere Chiudi.",
                "Riprova", "Firma Remota", "Chiudi");
            // Choice 7 is remote signing and 1 is retry. TipoSSCD goes back to 0, which
            // CheckSigningSetupRun treats as not configured, before the form opens. Confirming the
            // form clears TipoErrore and ends the loop; cancelling leaves it at 1, so detection
            // runs again.
            if (choice == 7) {
                GD_Config.TipoSSCD = 0;
                if (join.ShowConfSmartCard() == mrOk) {
                    TipoErrore = 0;
                }
            } else if (choice != 1) {
                EndProgram(0);
            }
        } else if (TipoErrore == 2) {
            if (UserPrompts().PlatformMessageDlg(
                    "E' stato trovato più di un lettore di Smart Card.\r\nPer lavorare collegare "
                    "un solo lettore e scegliere Ok.\r\nPer terminare il programma scegliere "
                    "Cancel.",
                    mtWarning, mbOKCancel, mbOK) != mrOk) {
                EndProgram(0);
            }
        } else {
            // 3, 4, 5, 10, 11 and any code the detection may add: the card is not usable.
            if (UserPrompts().PlatformMessageDlg(
                    "La Smart Card inserita non è stata riconosciuta.\r\nPer lavorare Inserire la "
                    "Smart Card di Firma e scegliere Ok.\r\nPer terminare il programma scegliere "
                    "Cancel.",
                    mtWarning, mbOKCancel, mbOK) != mrOk) {
                EndProgram(0);
            }
        }
    } while (TipoErrore != 0);
}

}  // namespace

void CheckSigningSetupRun(std::uint8_t& TipoErrore, TSigningDeviceJoin& join,
                          const std::function<void()>& requireServiceConfiguration) {
    // Done before the switch because the registration form can itself open the signing
    // configuration, so TipoSSCD is read after it.
    if (GD_Config.UserId.empty()) {
        requireServiceConfiguration();
    }
    switch (GD_Config.TipoSSCD) {
        case 0:
            for (;;) {
                if (MessageDlg("Si deve configurare la modalità di firma.\r\nPer configurare la "
                               "Smart Card deve essere collegata\r\nPer Configurare scegliere "
                               "Si, \r\nPer chiudere il programma scegliere No",
                               mtWarning, mbYesNo, 0, mbYes) != mrYes) {
                    EndProgram(0);
                }
                if (join.ShowConfSmartCard() == mrOk) {
                    break;
                }
            }
            break;
        case 1:
            CheckSmartCardSetup(TipoErrore, join);
            break;
        case 2:
            // Remote signing does not depend on a card, so a failed detection is not reported and
            // a found card only brings a notice.
            if (join.CheckPresenceSmartCardNew(TipoErrore) && TipoErrore == 0) {
                UserPrompts().PlatformMessageDlg(
                    "E' configurata la firma remota.\r\nE' stata rilevata una smart "
                    "card.\r\nPer configurare la firma con SmartCard operare con il SetUp.",
                    mtInformation, mbOK, mbOK);
            }
            break;
        default:
            break;
    }
}

// ---- the main window's steps ----

void TForm1::CreateArchiveClient() {
    // One client for the whole run; one installed beforehand (a test's, bound to its local
    // service) is kept.
    RequireArchiveClient();
}

// The address starts from the client's own base URL, so a client bound to another service fetches
// the list from there.
bool TForm1::GetFileNew_software_list(const std::string& destination) {
    TZeltaServer& client = RequireArchiveClient();
    return client.GetFileNew_software_list(
        client.URLServerZelta() + "/download/new_software_list.txt", destination);
}

void TForm1::CheckSigningSetup(std::uint8_t& TipoErrore) {
    CheckSigningSetupRun(TipoErrore, SigningDeviceJoin(),
                         [this] { RequireServiceConfiguration(); });
}

void TForm1::RequireServiceConfiguration() {
    TFrmRegistraz& form = FrmRegistraz(this);
    // Set before the loop, since exec blocks and the handler must already be in place when the
    // user asks for it.
    form.OnSignatureConfiguration = [] { return SigningDeviceJoin().ShowConfSmartCard(); };
    RequireServiceConfigurationRun([&form] { form.exec(); });
}

void TForm1::AcquisisciToken() {
    TDialogCredentialsPrompt prompt(this);
    AcquisisciTokenRun(RequireArchiveClient(), prompt);
}
