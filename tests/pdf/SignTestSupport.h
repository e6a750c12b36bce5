#pragma once
// A signing key in OpenSSL memory and a PAdES handler set up the way the program signs, for
// tests that sign documents without a token.

#include <functional>
#include <memory>
#include <string>

#include "SignedPdfCheck.h"
#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"

namespace signtest {

// One RSA-2048 key and certificate per test binary (made with the openssl tool).
struct TTestKey {
    std::string CertPath;
    std::string KeyPath;
    TX509CertificatePtr Cert;  // carries the private key
    std::shared_ptr<TOpenSSLPrivateKey> Key;
};
const TTestKey& TestKey();

// The signer of tests/data/pdf/cms: a key and certificate kept in the tree, so that signatures
// come out the same to the byte run after run (what pinned outputs need). One storage per test
// binary, holding the certificate with its private key.
TCertificateStorage& FixedSignerStorage();

// The handler settings the program makes before each signing.
void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler, TCertificateStorage* storage);

using TTweak = std::function<void(TPDFDocument&, TPDFSignature&)>;

// Opens the bytes, adds an invisible signature with a fixed time, lets tweak adjust it, and
// returns what Close(true) wrote.
std::string SignBytes(const std::string& input, TPDFSecurityHandler& handler,
                      const TTweak& tweak = {});

// The bytes after the original ones.
inline std::string Appended(const std::string& signedPdf, const std::string& original) {
    return signedPdf.substr(original.size());
}

// Object numbers in the order their "N 0 obj" headers appear.
std::vector<int> ObjectOrder(const std::string& bytes);

}  // namespace signtest
