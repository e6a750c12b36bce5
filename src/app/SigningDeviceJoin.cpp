/*
 * Routes questions about the signing device to one installed join, which other code reaches
 * through SigningDeviceJoin(). The base class is the fallback: it shows a notice and gives a
 * negative answer, or for the choice puts up a plain retry/cancel box. The main window's subclass
 * forwards to that window's own objects and drops back to the base answer when the card interface
 * or the signing prompts are null.
 */
#include "app/SigningDeviceJoin.h"

#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "signing/SigningPrompts.h"
#include "smartcard/FormConfSmartCard.h"
#include "smartcard/SmartCardInterface.h"

namespace {

// Not owned; null means the built-in join answers.
TSigningDeviceJoin* gInstalled = nullptr;

void NotAvailableYet(const char* routine, const std::string& feature) {
    WriteLog(2, "FormMain", routine, feature + " non ancora disponibile");
    MessageDlg("Funzione non ancora disponibile in questa versione: " + feature + ".",
               mtInformation, mbOK, 0);
}

}  // namespace

bool TSigningDeviceJoin::CheckPresenceSmartCardNew(std::uint8_t& TipoErrore) {
    NotAvailableYet("CheckPresenceSmartCardNew", "rilevamento della Smart Card");
    // Set even though nothing was detected, so a caller that looks at the code after false finds
    // the "no reader" value.
    TipoErrore = 1;
    return false;
}

bool TSigningDeviceJoin::CheckSmarCardConfiguration() {
    NotAvailableYet("CheckSmarCardConfiguration", "verifica della configurazione di firma");
    return false;
}

int TSigningDeviceJoin::ShowConfSmartCard() {
    NotAvailableYet("ShowConfSmartCard", "configurazione della firma");
    return mrCancel;
}

int TSigningDeviceJoin::ShowSCardOrRemota(const std::string& message, const std::string&,
                                          const std::string&, const std::string&) {
    // Until the choice dialog exists, the platform's box offers retry or close.
    const int answer =
        UserPrompts().PlatformMessageDlg(message, mtWarning, mbRetry | mbCancel, mbRetry);
    // Retry becomes 1, the first button's result. Anything else, including mrNone from the silent
    // prompts, becomes 2, so 7 is not produced here.
    return answer == mrRetry ? 1 : 2;
}

bool TFormSigningDeviceJoin::CheckPresenceSmartCardNew(std::uint8_t& TipoErrore) {
    TSmartCardInterface* card = form_.SmartCardInterface();
    if (card == nullptr) {
        // The qualified name bypasses virtual dispatch; a plain call would enter this override
        // again without end.
        return TSigningDeviceJoin::CheckPresenceSmartCardNew(TipoErrore);
    }
    return card->CheckPresenceSmartCardNew(TipoErrore);
}

bool TFormSigningDeviceJoin::CheckSmarCardConfiguration() {
    // Must come first: the next line dereferences the form pointer.
    form_.CreateSignatureConfigurationForm();
    return form_.FR_ConfSmartCard()->CheckSmarCardConfiguration(GD_Config);
}

int TFormSigningDeviceJoin::ShowConfSmartCard() {
    return form_.ShowSignatureConfiguration() ? mrOk : mrCancel;
}

int TFormSigningDeviceJoin::ShowSCardOrRemota(const std::string& message,
                                              const std::string& button1,
                                              const std::string& button2,
                                              const std::string& button3) {
    TSigningPrompts* prompts = InstalledSigningPrompts();
    if (prompts == nullptr) {
        return TSigningDeviceJoin::ShowSCardOrRemota(message, button1, button2, button3);
    }
    return prompts->AskChoice(message, button1, button2, button3);
}

TSigningDeviceJoin& SigningDeviceJoin() {
    static TSigningDeviceJoin builtIn;
    return gInstalled != nullptr ? *gInstalled : builtIn;
}

void SetSigningDeviceJoin(TSigningDeviceJoin* join) {
    // The object has to stay alive until another join or nullptr is set.
    gInstalled = join;
}
