// Start-up and menu steps that belong to other parts of the program (smart card, archive
// service, signing configuration, stamp settings). Until those parts are in place each step
// does nothing and records that in the log.
#include "app/FormMain.h"
#include "app/Logger.h"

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

void TForm1::CreateSignatureConfigurationForm() {
    NotAvailable("TForm1.CreateSignatureConfigurationForm", "Signature configuration form");
}

bool TForm1::ShowSignatureConfiguration() {
    NotAvailable("TForm1.ShowSignatureConfiguration", "Signature configuration form");
    return false;
}

void TForm1::ShowAppearanceSettings() {
    NotAvailable("TForm1.ShowAppearanceSettings", "Signature appearance settings");
}
