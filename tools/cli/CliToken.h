#pragma once
// The token session of the command-line signer: the driver, the chosen slot and certificate,
// and a PAdES handler set up the way the desktop program sets it before each signing.

#include <string>

#include "pdf/PAdES.h"
#include "smartcard/PKCS11CertStorage.h"

namespace zscli {

// The handler settings the program makes before each signing (SHA-256, PAdES enhanced,
// /Filter Adobe.PPKLite, signing-certificate-v2, no revocation collection).
void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler, TCertificateStorage* storage);

class TTokenSigner {
  public:
    // Opens module, picks the slot whose description equals slot (the first slot with a token
    // when empty), logs in with pin and takes certificate certIndex of the token (the first
    // with a private key when certIndex is negative). Raises
    // std::runtime_error with the reason.
    TTokenSigner(const std::string& module, const std::string& slot, int certIndex,
                 const std::string& pin);
    ~TTokenSigner();
    TTokenSigner(const TTokenSigner&) = delete;
    TTokenSigner& operator=(const TTokenSigner&) = delete;

    TPDFAdvancedPublicKeySecurityHandler& Handler() { return handler_; }
    // The signing certificate.
    const TX509Certificate& Certificate() const { return *cert_; }

  private:
    TPKCS11CertStorage token_;
    TMemoryCertStorage storage_;
    TPDFAdvancedPublicKeySecurityHandler handler_;
    TX509CertificatePtr cert_;
};

}  // namespace zscli
