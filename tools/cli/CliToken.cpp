/*
 * Opens a PKCS#11 token and prepares a PDF signing handler around one of its certificates. The
 * constructor goes through driver, slot, login and certificate in that order, each step needing
 * the one before, and reports a failure as std::runtime_error with a readable reason. The handler
 * signs through a memory storage holding the chosen certificate, whose key belongs to the open
 * session, so the destructor undoes the steps in reverse.
 */
#include "CliToken.h"

#include <stdexcept>

#include "pdf/PDFSignFile.h"

namespace zscli {

namespace {

// Adds the numeric code, which the exception's text may not show.
std::string Describe(const ESecurityError& e) {
    return std::string(e.what()) + " (error code " + std::to_string(e.ErrorCode()) + ")";
}

}  // namespace

void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler, TCertificateStorage* storage) {
    ConfigureSigningHandler(handler, storage);
}

TTokenSigner::TTokenSigner(const std::string& module, const std::string& slot, int certIndex,
                           const std::string& pin) {
    token_.SetDLLName(module);
    try {
        token_.Open();
    } catch (const ESecurityError& e) {
        throw std::runtime_error("cannot load the PKCS#11 module " + module + ": " + Describe(e));
    }
    TPKCS11Module* mod = token_.Module();
    // The slot count stands for "none found", as no index can equal it. With three slots and
    // tokens in 1 and 2, an empty slot text chooses 1.
    std::size_t chosen = mod->SlotCount();
    for (std::size_t i = 0; i < mod->SlotCount(); ++i) {
        const TPKCS11SlotInfo& info = mod->Slot(i);
        if (info.TokenPresent && (slot.empty() || info.SlotDescription == slot)) {
            chosen = i;
            break;
        }
    }
    if (chosen == mod->SlotCount()) {
        throw std::runtime_error(slot.empty()
                                     ? "no slot with a token"
                                     : "no slot with a token is described as '" + slot + "'");
    }
    TPKCS11SlotInfo& info = mod->Slot(chosen);
    try {
        TPKCS11SessionInfo* session = token_.OpenSession(chosen, info.ReadOnly);
        // When the token asks for no PIN, the given one is not used.
        if (info.PinNeeded()) {
            session->Login(utUser, pin);
        }
    } catch (const ESecurityError& e) {
        throw std::runtime_error("cannot log in to the token: " + Describe(e));
    }
    if (certIndex < 0) {
        // The certificate that can sign: on a signing card the one with the private key.
        for (std::size_t i = 0; i < token_.Count() && certIndex < 0; ++i) {
            if (token_.Certificates(i)->HasPrivateKey()) {
                certIndex = static_cast<int>(i);
            }
        }
        if (certIndex < 0) {
            throw std::runtime_error("the token holds no certificate with a private key");
        }
    }
    // certIndex cannot be negative here, so the cast keeps its value.
    if (static_cast<std::size_t>(certIndex) >= token_.Count()) {
        throw std::runtime_error("the token has no certificate " + std::to_string(certIndex) +
                                 " (it holds " + std::to_string(token_.Count()) + ")");
    }
    TX509CertificatePtr cert = token_.Certificates(static_cast<std::size_t>(certIndex));
    // Needed for an index given by the caller; the search above accepts only certificates with a
    // key.
    if (!cert->HasPrivateKey()) {
        throw std::runtime_error("certificate " + std::to_string(certIndex) +
                                 " of the token has no private key");
    }
    storage_.Add(*cert);
    cert_ = cert;
    ConfigureHandler(handler_, &storage_);
}

// Not run when the constructor throws; the members' own destructors then do the cleaning up.
TTokenSigner::~TTokenSigner() {
    // The handler's storage holds key references into the session: drop them first.
    cert_.reset();
    storage_.Clear();
    token_.Close();
}

}  // namespace zscli
