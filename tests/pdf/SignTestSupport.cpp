/*
 * Supplies signing identities and a one-call signer to tests that sign documents in memory. A test
 * takes a certificate storage, passes it through the handler setup, then gives the handler and the
 * input bytes to the signer. Both identities are function-local statics, built on first use and
 * shared by later callers in the same process.
 */
#include "SignTestSupport.h"

#include <stdexcept>

namespace signtest {

const TTestKey& TestKey() {
    // Declared before the key so that the folder exists when the PEM files are written into it.
    static TTempDir dir;
    static TTestKey key = [] {
        TTestKey k;
        k.CertPath = dir.File("cert.pem");
        k.KeyPath = dir.File("key.pem");
        const auto r = signcheck::Run(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "
            "'/C=IT/O=NON PRESENTE/CN=ROSSI MARIO/serialNumber=TINIT-RSSMRA80A01H501U' -keyout " +
            signcheck::Quote(k.KeyPath) + " -out " + signcheck::Quote(k.CertPath));
        // Throwing here leaves the static uninitialised, so the next call runs openssl again.
        if (r.Status != 0) {
            throw std::runtime_error("openssl req failed: " + r.Output);
        }
        k.Cert = TX509Certificate::LoadFromFile(k.CertPath);
        k.Key = TOpenSSLPrivateKey::LoadFromFile(k.KeyPath);
        k.Cert->SetPrivateKey(k.Key);
        return k;
    }();
    return key;
}

TCertificateStorage& FixedSignerStorage() {
    static TMemoryCertStorage storage;
    // The static flag makes the load run once; otherwise each call would add the certificate
    // again.
    static const bool loaded = [] {
        const std::string dir = std::string(ZS_TEST_DATA_DIR) + "/pdf/cms/";
        auto cert = TX509Certificate::LoadFromFile(dir + "signer.pem");
        cert->SetPrivateKey(TOpenSSLPrivateKey::LoadFromFile(dir + "signer.key"));
        storage.Add(*cert);
        return true;
    }();
    static_cast<void>(loaded);
    return storage;
}

void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler, TCertificateStorage* storage) {
    handler.SignatureType = pstPKCS7SHA1;
    handler.HashAlgorithm = ZS_ALGORITHM_DGST_SHA256;
    handler.PAdESSignatureType = pastEnhanced;
    handler.SetCustomName("Adobe.PPKLite");
    handler.AutoCollectRevocationInfo = false;
    handler.IgnoreChainValidationErrors = true;
    handler.PAdESOptions = PAdESOpt(poUseSigningCertificateV2);
    handler.CertStorage = storage;
}

std::string SignBytes(const std::string& input, TPDFSecurityHandler& handler, const TTweak& tweak) {
    TMemoryStream stream(input);
    TPDFDocument doc;
    doc.Open(stream);
    TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
    sig->Invisible = true;
    sig->SigningTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} +
                       std::chrono::hours{9} + std::chrono::minutes{26};
    sig->SetHandler(&handler);
    // Runs after the defaults are set, so a tweak can override the time, the visibility or the
    // handler.
    if (tweak) {
        tweak(doc, *sig);
    }
    doc.Close(true);
    return stream.Bytes();
}

std::vector<int> ObjectOrder(const std::string& bytes) {
    // "N 0 obj" at the start of a line.
    std::vector<int> order;
    const std::string tag = " 0 obj";
    for (auto pos = bytes.find(tag); pos != std::string::npos; pos = bytes.find(tag, pos + 1)) {
        std::size_t start = pos;
        while (start > 0 && bytes[start - 1] >= '0' && bytes[start - 1] <= '9') {
            --start;
        }
        // With "\n12 0 obj" the tag is at 3 and start stops at 1, after the newline, giving 12;
        // "x12 0 obj" is skipped.
        if (start == pos || (start > 0 && bytes[start - 1] != '\n' && bytes[start - 1] != '\r')) {
            continue;
        }
        order.push_back(std::stoi(bytes.substr(start, pos - start)));
    }
    return order;
}

}  // namespace signtest
