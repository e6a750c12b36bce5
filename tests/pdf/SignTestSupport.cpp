#include "SignTestSupport.h"

#include <regex>
#include <stdexcept>

namespace signtest {

const TTestKey& TestKey() {
    static signcheck::TTempDir dir;
    static TTestKey key = [] {
        TTestKey k;
        k.CertPath = dir.File("cert.pem");
        k.KeyPath = dir.File("key.pem");
        const auto r = signcheck::Run(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "
            "'/C=IT/O=NON PRESENTE/CN=ROSSI MARIO/serialNumber=TINIT-RSSMRA80A01H501U' -keyout " +
            signcheck::Quote(k.KeyPath) + " -out " + signcheck::Quote(k.CertPath));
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

void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler, TCertificateStorage* storage) {
    handler.SignatureType = pstPKCS7SHA1;
    handler.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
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
    if (tweak) {
        tweak(doc, *sig);
    }
    doc.Close(true);
    return stream.Bytes();
}

std::vector<int> ObjectOrder(const std::string& bytes) {
    std::vector<int> order;
    static const std::regex header(R"((?:^|[\r\n])(\d+) 0 obj)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), header);
         it != std::sregex_iterator(); ++it) {
        order.push_back(std::stoi((*it)[1]));
    }
    return order;
}

}  // namespace signtest
