// The document's entry to the appearance builder: where new objects go, which texts and which
// time the widget shows.

#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"

namespace {

// The certificate the handler will sign with, as far as it is known before signing. Only the
// storage tells: the handler's own signer certificate is the one of its previous signature.
TX509CertificatePtr SigningCertificate(TPDFSecurityHandler* handler) {
    auto* pk = dynamic_cast<TPDFPublicKeySecurityHandler*>(handler);
    if (pk == nullptr) {
        return nullptr;
    }
    if (pk->CertStorage == nullptr) {
        return nullptr;
    }
    auto* advanced = dynamic_cast<TPDFAdvancedPublicKeySecurityHandler*>(pk);
    if (advanced != nullptr && advanced->RemoteSigningMode) {
        const auto index = static_cast<std::size_t>(advanced->RemoteSigningCertIndex());
        return index < pk->CertStorage->Count() ? pk->CertStorage->Certificates(index) : nullptr;
    }
    for (std::size_t i = 0; i < pk->CertStorage->Count(); ++i) {
        if (auto cert = pk->CertStorage->Certificates(i); cert && cert->HasPrivateKey()) {
            return cert;
        }
    }
    return nullptr;
}

// Signer name, signer details and key description of the default text block.
std::optional<TPDFAppearanceTexts> HandlerTexts(TPDFSecurityHandler* handler) {
    TX509CertificatePtr cert = SigningCertificate(handler);
    if (!cert) {
        return std::nullopt;
    }
    TPDFAppearanceTexts texts;
    texts.Title = cert->SubjectRDN("2.5.4.3");
    std::string info;
    for (const char* oid : {"2.5.4.10", "2.5.4.11", "2.5.4.6", "1.2.840.113549.1.9.1"}) {
        const std::string value = cert->SubjectRDN(oid);
        if (!value.empty()) {
            info += (info.empty() ? "" : "\r\n") + value;
        }
    }
    texts.SignerInfo = info;
    const int alg = cert->PublicKeyAlgorithm();
    const char* name = alg == ZS_ALGORITHM_PK_RSA     ? "RSA"
                       : alg == ZS_ALGORITHM_PK_ECDSA ? "ECDSA"
                       : alg == ZS_ALGORITHM_PK_DSA   ? "DSA"
                                                      : "Unknown";
    texts.AlgorithmInfo = std::string(name) + " " + std::to_string(cert->KeyBits()) + " bits";
    return texts;
}

}  // namespace

void PDFSignBuildWidgetAppearance(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* widget,
                                  int width, int height) {
    TPDFAppearanceTarget target;
    if (doc.Opened()) {
        target.File = doc.PDFFile();
        target.NewIndirect = [&doc](TPDFObject* content) { return doc.AddNewObject(content); };
    }
    TPDFSignatureWidgetProps& props = sig.WidgetProps();
    const TPDFAppearanceTexts texts =
        DefaultAppearanceTexts(props, props.AutoText ? HandlerTexts(sig.Handler()) : std::nullopt);
    std::optional<TPDFSignatureWidgetProps::TimePoint> time;
    if (sig.SigningTime) {
        time = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*sig.SigningTime);
    }
    BuildWidgetAppearance(props, widget, width, height, texts, time, target);
}
