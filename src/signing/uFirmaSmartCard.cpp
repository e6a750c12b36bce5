/*
 * Prepares a smart card for signing and leaves the result in SigningComponents().
 * AttivaFirmaSmartCard closes the previous token, opens the configured PKCS#11 driver, picks the
 * slot, opens a session and hands it to LoginWithPin if a PIN is needed. It then walks the token's
 * certificates to find the configured one and reduces the shared store to that single entry.
 * Standard exceptions raised on the way are logged and become a false result.
 */
#include "signing/uFirmaSmartCard.h"

#include <exception>
#include <string>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "signing/FirmaPadesSeams.h"
#include "signing/SigningComponents.h"
#include "signing/SigningPrompts.h"

namespace {

constexpr const char* kUnit = "uFirmaSmartCard";
constexpr const char* kRoutine = "AttivaFirmaSmartCard";

void LogException(const std::string& className, const std::string& message) {
    WriteLog(1, kUnit, kRoutine,
             "Exception " + className + " error raised, with message : " + message);
}

std::string CertIdentification(const TX509Certificate& cert) {
    return "Subject: " + cert.SubjectRDN("2.5.4.3") + ", Issuer: " + cert.IssuerRDN("2.5.4.3");
}

// The PIN dialog loop; true once logged in.
bool LoginWithPin(TPKCS11SessionInfo& session) {
    TSigningPrompts* prompts = InstalledSigningPrompts();
    if (prompts == nullptr) {
        WriteLog(1, kUnit, kRoutine, "PIN dialog not available");
        return false;
    }
    // Counts the wrong PINs of this call only; the card keeps its own count, which this number
    // does not read.
    int failures = 0;
    for (;;) {
        TSecretText pin;
        if (prompts->AskPin(pin) != mrOk) {
            return false;
        }
        // A confirmed but empty PIN goes back to the dialog without a Login call, so it costs no
        // attempt on the card.
        if (pin.Empty()) {
            continue;
        }
        try {
            session.Login(utUser, pin.Value());
            return true;
        } catch (const EPKCS11Error& e) {
            LogException(e.ClassName(), e.what());
            // Code 160 alone raises the count. Any other error is shown with its text, and the
            // dialog returns in both cases until login succeeds or the user leaves it.
            if (e.ErrorCode() == 160) {
                ++failures;
                MessageDlg("PIN errato i tentativi falliti sono " + std::to_string(failures),
                           mtError, mbOK, 0);
            } else {
                MessageDlg(
                    std::string("Errore non identificato. Per info vedere il file di LOg. ") +
                        e.what(),
                    mtError, mbOK, 0);
            }
        } catch (const std::exception& e) {
            LogException("Exception", e.what());
            MessageDlg(
                std::string("Errore non identificato. Per info vedere il file di LOg. ") + e.what(),
                mtError, mbOK, 0);
        }
    }
}

}  // namespace

bool AttivaFirmaSmartCard() {
    WriteLog(1, kUnit, kRoutine, "");
    TSigningComponents& c = SigningComponents();
    c.CloseToken();
    c.PKCS11CertStorage.SetDLLName(GD_Config.SC_DriverPKCS11);
    // The driver's own dependencies are found through the system's library path on this
    // platform, so the current folder is left alone.
    try {
        c.PKCS11CertStorage.Open();
        TPKCS11Module* module = c.PKCS11CertStorage.Module();
        if (module->SlotCount() == 0) {
            MessageDlg(
                "Lettore di Smart card non trovato.\r\nPer continuare collegare il lettore e "
                "riprovare.",
                mtWarning, mbOK, 0);
            c.CloseToken();
            return false;
        }
        // Slot 0 stays chosen when no slot description equals the configured one.
        std::size_t chosen = 0;
        for (std::size_t i = 0; i < module->SlotCount(); ++i) {
            const TPKCS11SlotInfo& slot = module->Slot(i);
            if (!slot.TokenPresent) {
                MessageDlg(
                    "Smart card non presente\r\nPer continuare inserire la Smart Card e riprovare.",
                    mtWarning, mbOK, 0);
                return false;
            }
            if (slot.SlotDescription == GD_Config.SC_Slot) {
                chosen = i;
            }
        }
        const TPKCS11SlotInfo& slot = module->Slot(chosen);
        c.PKCS11Session = c.PKCS11CertStorage.OpenSession(chosen, slot.ReadOnly);
        if (c.PKCS11Session == nullptr) {
            return true;
        }
        if (slot.PinNeeded() && !LoginWithPin(*c.PKCS11Session)) {
            GD_StopSigning = true;
            return false;
        }

        TCertificateDataSource* data = CertificateDataSource();
        if (data == nullptr) {
            WriteLog(1, kUnit, kRoutine, "Certificate data extraction not available in this build");
        }
        // The loop stops at the first certificate whose text matches, so CertDataJSON and
        // chosenCert then describe the same certificate.
        c.CertStorage.Clear();
        c.CertDataJSON.clear();
        TX509CertificatePtr chosenCert;
        const std::size_t count = c.PKCS11CertStorage.Count();
        for (std::size_t i = 0; i < count; ++i) {
            TX509CertificatePtr cert = c.PKCS11CertStorage.Certificates(i);
            c.CertStorage.Add(*cert);
            if (data != nullptr) {
                c.CertDataJSON = data->CertificateToJSON(*cert);
            }
            chosenCert = cert;
            if (CertIdentification(*cert) == GD_Config.SC_Cert) {
                break;
            }
        }
        // The loop added each certificate it visited; the store is emptied again so that only the
        // chosen one remains for signing.
        c.CertStorage.Clear();
        if (chosenCert) {
            c.CertStorage.Add(*chosenCert);
            if (data != nullptr) {
                data->FillSignerData(*chosenCert);
            }
        }
        return true;
    } catch (const ESecurityError& e) {
        LogException(e.ClassName(), e.what());
    } catch (const std::exception& e) {
        LogException("Exception", e.what());
    }
    // Reached only after a caught exception, since each path through the try block returns.
    // Closing the token here leaves no half-opened session behind.
    c.CloseToken();
    return false;
}
