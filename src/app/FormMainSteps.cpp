// Start-up and menu steps that belong to other parts of the program (smart card, archive
// service, signing configuration, stamp settings). Until those parts are in place each step
// does nothing and records that in the log.
#include "app/FormMain.h"
#include "app/Logger.h"
#include "stamp/FormConfFormatoFirmaPAdES.h"

#include <QPointer>

namespace {
void NotAvailable(const char* routine, const char* what) {
    WriteLog(1, "FormMain", routine, std::string(what) + " not available in this build");
}
}  // namespace

void TForm1::CreateSmartCardInterface() {
    NotAvailable("TForm1.CreateSmartCardInterface", "Smart card interface");
}

void TForm1::ReinitCertStorage() {
    NotAvailable("TForm1.ReinitCertStorage", "Certificate storage");
}

void TForm1::CreateArchiveClient() {
    NotAvailable("TForm1.CreateArchiveClient", "Archive client");
}

bool TForm1::GetFileNew_software_list(const std::string& /*destination*/) {
    NotAvailable("TForm1.GetFileNew_software_list", "Software list download");
    return false;
}

void TForm1::CreateSignatureConfigurationForm() {
    NotAvailable("TForm1.CreateSignatureConfigurationForm", "Signature configuration form");
}

void TForm1::CheckSigningSetup(std::uint8_t& /*TipoErrore*/) {
    NotAvailable("TForm1.CheckSigningSetup", "Start-up signing checks");
}

void TForm1::RequireServiceConfiguration() {
    NotAvailable("TForm1.RequireServiceConfiguration", "Service configuration form");
}

void TForm1::AcquisisciToken() {
    NotAvailable("TForm1.AcquisisciToken", "Archive login");
}

bool TForm1::ShowSignatureConfiguration() {
    NotAvailable("TForm1.ShowSignatureConfiguration", "Signature configuration form");
    return false;
}

void TForm1::ShowAppearanceSettings() {
    // Created on first use and kept; the fields are refilled at each opening.
    static QPointer<TFR_ConfFirmPAdES> dialog;
    if (dialog.isNull()) {
        dialog = new TFR_ConfFirmPAdES(this);
    }
    dialog->ClearInitialised();
    dialog->exec();
}
