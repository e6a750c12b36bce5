#pragma once
// Security handlers of PDF signatures and the PAdES handler that writes CAdES-based
// (ETSI.CAdES.detached) signatures: signature dictionary entries, the /Contents window size,
// the document digest and the CMS SignedData, signed locally through the certificate
// storage (a token key signs on the token) or remotely through OnRemoteSign.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/CMS.h"
#include "pdf/PDFCoreErrors.h"
#include "pdf/Security.h"

class TPDFFile;
class TPDFDictionary;
class TPDFIndirect;

class EPDFSecurityHandlerError : public EPDFError {
  public:
    using EPDFError::EPDFError;
    const char* ClassName() const noexcept override { return "EPDFSecurityHandlerError"; }
};

class EPDFAdvancedPublicKeySecurityHandlerError : public EPDFSecurityHandlerError {
  public:
    using EPDFSecurityHandlerError::EPDFSecurityHandlerError;
    const char* ClassName() const noexcept override {
        return "EPDFAdvancedPublicKeySecurityHandlerError";
    }
};

namespace padescode {
inline constexpr int NoSigningCertificate = 0xB0131;
inline constexpr int TSPClientNotFound = 0xB0135;
inline constexpr int UnsupportedSubfilter = 0xB012D;
inline constexpr int OneSignatureAllowed = 0xB0203;
inline constexpr int BadSignatureType = 0xB0204;
inline constexpr int TimestampingFailed = 0xB0205;
inline constexpr int ChainValidationFailed = 0xB0209;
inline constexpr int BadRevocationInfo = 0xB020A;
}  // namespace padescode

// Adobe's revocation-information signed attribute (RevocationInfoArchival).
inline constexpr const char* kOID_AdobeRevocationInfoArchival = "1.2.840.113583.1.1.8";
// CAdES revocation values unsigned attribute (id-aa-ets-revocationValues).
inline constexpr const char* kOID_RevocationValues = "1.2.840.113549.1.9.16.2.24";

enum TPDFPublicKeySignatureType { pstX509RSASHA1 = 0, pstPKCS7SHA1 = 1 };
enum TPDFPAdESSignatureType { pastBasic, pastEnhanced, pastDocumentTimestamp };
enum TPDFSignatureSizeEstimationStrategy {
    psesBasic,
    psesSmart,
    psesSmartAndTrialTimestamp,
    psesPredefinedSize
};
enum TPDFPAdESOption : unsigned {
    poUseSigningCertificateV2 = 0,
    poIncludeAllRevInfoToDSS = 1,
    poCreateVRIDictionaries = 2,
    poUseUndefBEREncoding = 3,
    poTolerateMissingSigningCertificate = 4,
    poCompressDSS = 5,
};
using TPDFPAdESOptions = std::uint32_t;
constexpr TPDFPAdESOptions PAdESOpt(TPDFPAdESOption o) {
    return 1u << o;
}
enum TPDFExtensionIdentifierMode {
    peimNoExtensionIdentifier,
    peimESIC,
    peimADBE,
    peimADBEIfNotPresent,
    peimBoth
};

struct TRemoteSigningParams {
    int FCertificateIndex = 0;
    int FECDSACurve = 0;
    int FECDSAFieldBits = 0;
    int FDSABits = 0;
    bool FExternalHashCalculation = false;
    // 1: OnRemoteSign receives the document digest and returns the whole /Contents value.
    int FSignatureType = 0;
};

// Certificates, CRLs, OCSP responses and other name/value information about a signer.
struct TPDFPublicKeyRevocationInfo {
    TMemoryCertStorage Certificates;
    std::vector<std::string> CRLs;                           // DER
    std::vector<std::string> OCSPResponses;                  // DER
    std::vector<std::pair<std::string, std::string>> Other;  // dotted OID, value bytes
    void Clear() {
        Certificates.Clear();
        CRLs.clear();
        OCSPResponses.clear();
        Other.clear();
    }
    bool Empty() {
        return Certificates.Count() == 0 && CRLs.empty() && OCSPResponses.empty() && Other.empty();
    }
};

class TPDFSecurityHandler {
  public:
    TPDFSecurityHandler() = default;
    virtual ~TPDFSecurityHandler() = default;
    TPDFSecurityHandler(const TPDFSecurityHandler&) = delete;
    TPDFSecurityHandler& operator=(const TPDFSecurityHandler&) = delete;

    // Written as /Filter when not empty (else GetName).
    const std::string& CustomName() const noexcept { return FCustomName; }
    void SetCustomName(std::string name) { FCustomName = std::move(name); }
    bool EncryptMetadata = true;

    virtual bool IsSigningHandler() const { return false; }
    virtual bool IsEncryptionHandler() const { return false; }
    virtual void BindForSigning(TPDFFile* file) { (void)file; }
    virtual void SaveSignatureInfo(TPDFDictionary* sigDict) { (void)sigDict; }
    // Bytes to reserve for the signature value in /Contents.
    virtual std::int64_t EstimateSignatureSize(bool async) {
        (void)async;
        return 0;
    }
    // Next digest is computed (rather than its input collected).
    virtual void EnableDigest() {}
    virtual void InitDigest() {}
    virtual void UpdateDigest(const void* data, std::size_t size) {
        (void)data;
        (void)size;
    }
    virtual std::string FinishDigest() { return {}; }
    // The bytes placed into /Contents for the document digest.
    virtual std::string Sign(const std::string& digest) {
        (void)digest;
        return {};
    }
    virtual void AfterSign(TPDFIndirect* sigObject) { (void)sigObject; }
    virtual bool IsSupportedSignatureSubFilter(const std::string& subFilter) const {
        (void)subFilter;
        return false;
    }
    virtual void Reset() { FCustomName.clear(); }
    virtual std::string GetName() const { return {}; }
    virtual std::string GetDescription() const { return {}; }

  protected:
    std::string FCustomName;
};

class TPDFPublicKeySecurityHandler : public TPDFSecurityHandler {
  public:
    TPDFPublicKeySignatureType SignatureType = pstPKCS7SHA1;
    int HashAlgorithm = ZS_ALGORITHM_DGST_SHA1;
    bool Detached = true;
    bool IgnoreTimestampFailure = false;
    // Not owned; replaced by the caller before each signing.
    TCertificateStorage* CertStorage = nullptr;

    bool IsSigningHandler() const override { return true; }
    void BindForSigning(TPDFFile* file) override { FPDFFile = file; }
    void EnableDigest() override { FCalcHash = true; }
    void InitDigest() override;
    void UpdateDigest(const void* data, std::size_t size) override;
    std::string FinishDigest() override;
    void Reset() override;
    virtual TX509CertificatePtr GetSignerCertificate() { return nullptr; }

  protected:
    TPDFFile* FPDFFile = nullptr;
    bool FCalcHash = false;
    std::unique_ptr<THashFunction> FHashFunction;
    std::string FHashInput;
};

class TPDFAdvancedPublicKeySecurityHandler : public TPDFPublicKeySecurityHandler {
  public:
    using TRemoteSignEvent = std::function<void(TPDFSecurityHandler* sender,
                                                const std::string& hash, std::string& signedHash)>;
    using TCMSEvent = std::function<void(TPDFSecurityHandler* sender, TSignedCMSMessage& cms)>;

    TPDFAdvancedPublicKeySecurityHandler();

    TPDFPAdESSignatureType PAdESSignatureType = pastEnhanced;
    bool AutoCollectRevocationInfo = true;
    bool IgnoreChainValidationErrors = false;
    bool IncludeRevocationInfoToAdbeAttribute = true;
    bool DeepValidation = true;
    bool ForceCompleteChainValidation = false;
    bool ReuseCollectedRevocationInfo = false;
    bool OfflineMode = false;
    TPDFPAdESOptions PAdESOptions = PAdESOpt(poCompressDSS);
    TPDFSignatureSizeEstimationStrategy SignatureSizeEstimationStrategy = psesSmart;
    std::int64_t PredefinedSignatureSize = 0;
    TPDFExtensionIdentifierMode ExtensionIdentifierMode = peimNoExtensionIdentifier;
    bool RemoteSigningMode = false;
    TRemoteSignEvent OnRemoteSign;
    TCMSEvent OnBeforeSign;
    TCMSEvent OnAfterSign;
    TPDFPublicKeyRevocationInfo CustomRevocationInfo;

    // Index of the remote signing certificate in CertStorage; reading it without a
    // parameters object gives 0, setting it creates the object.
    int RemoteSigningCertIndex() const noexcept {
        return FRemoteSigningParams ? FRemoteSigningParams->FCertificateIndex : 0;
    }
    void SetRemoteSigningCertIndex(int index) { RemoteSigningParams().FCertificateIndex = index; }
    // Created on first access.
    TRemoteSigningParams& RemoteSigningParams();
    bool HasRemoteSigningParams() const noexcept { return FRemoteSigningParams != nullptr; }

    TSignedCMSMessage& CMS() noexcept { return *FCMS; }
    const TPDFPublicKeyRevocationInfo& CollectedRevocationInfo() const noexcept {
        return FCollectedRevocationInfo;
    }

    void BindForSigning(TPDFFile* file) override;
    void SaveSignatureInfo(TPDFDictionary* sigDict) override;
    std::int64_t EstimateSignatureSize(bool async) override;
    std::string Sign(const std::string& digest) override;
    bool IsSupportedSignatureSubFilter(const std::string& subFilter) const override;
    void Reset() override;
    std::string GetName() const override { return "ZeltaSign.PAdES"; }
    std::string GetDescription() const override { return "PAdES signature handler"; }
    TX509CertificatePtr GetSignerCertificate() override;

  private:
    void InitHandler();
    void PrepareCMS();
    // The signing certificate as both the estimate and the signing choose it; none when
    // there is no usable one.
    TX509CertificatePtr ChooseCertificate(bool remoteOrAsync);
    void CollectRevocationInfo(const TX509CertificatePtr& cert);
    std::int64_t RevocationTerm(TPDFPublicKeyRevocationInfo& info) const;
    void WriteExtensions();
    void RequireDetached() const;
    // The certificates, CRLs and OCSP responses of the collected and custom revocation
    // information into the message (OCSP responses as the signature's revocation values),
    // and the Adobe revocation attribute when asked for.
    void PutRevocationInfo(TCMSSignature& signature);

    std::unique_ptr<TSignedCMSMessage> FCMS;
    std::unique_ptr<TRemoteSigningParams> FRemoteSigningParams;
    TPDFPublicKeyRevocationInfo FCollectedRevocationInfo;
};
