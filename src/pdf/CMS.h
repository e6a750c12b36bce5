#pragma once
// Detached CMS SignedData (RFC 5652) with the CAdES signing-certificate attributes
// (RFC 2634 / RFC 5035), as the PAdES handler puts it into a signature's /Contents.
// The message object lives as long as its handler; every signing rebuilds content, signed
// attributes and signer record, while the certificates field accumulates.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/Security.h"

class ECMSError : public ESecurityError {
  public:
    using ESecurityError::ESecurityError;
    const char* ClassName() const noexcept override { return "ECMSError"; }
};

inline constexpr int ZS_CMS_ERROR_INVALID_HASH_ALGORITHM = 9223;
inline constexpr int ZS_CMS_ERROR_INVALID_HASH_VALUE = 9225;
inline constexpr int ZS_CMS_ERROR_UNSUPPORTED_ALGORITHM = 9248;
inline constexpr int ZS_CMS_ERROR_NO_PRIVATE_KEY = 9249;
inline constexpr int ZS_CMS_ERROR_REMOTE_SIGNING_FAILED = 9266;
inline constexpr int ZS_CMS_ERROR_UNEXPECTED_END_OF_DATA = 9281;
inline constexpr int ZS_CMS_ERROR_CANNOT_SAVE_TO_SOURCE = 9287;
inline constexpr int ZS_CMS_ERROR_UNSUPPORTED_SIGNING_MODE = 9291;

inline constexpr const char* kOID_Data = "1.2.840.113549.1.7.1";
inline constexpr const char* kOID_SignedData = "1.2.840.113549.1.7.2";
inline constexpr const char* kOID_ContentType = "1.2.840.113549.1.9.3";
inline constexpr const char* kOID_MessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char* kOID_SigningTime = "1.2.840.113549.1.9.5";
inline constexpr const char* kOID_SigningCertificate = "1.2.840.113549.1.9.16.2.12";
inline constexpr const char* kOID_SigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

// Signing options, bit n = member n.
enum TCMSSigningOption : unsigned {
    csoInsertMessageDigests = 0,
    csoInsertSigningTime = 1,
    csoInsertContentType = 2,
    csoUseGeneralizedTimeFormat = 3,
    csoIncludeCertToMessage = 4,
    csoIncludeCertToAttributes = 5,
    csoImzagerMIMCompatibility = 6,
    csoForceSigningCertificateV2Usage = 7,
    csoAnnexKArchiveTimestampV2Mode = 8,
    csoDigitPADSSCompatibility = 9,
    csoCompareRDNAsStrings = 10,
    csoIgnoreDERReqInArchiveTimestamps = 11,
    csoSkipEnvContentInfoOnSigArchival = 12,
    csoUseGenericSigAlgorithmOIDs = 13,
    csoUsePlainContentForTimestampHashes = 14,
    csoUseATSHashIndexV1 = 15,
    csoCheckATSHashIndexElements = 16,
};
using TCMSSigningOptions = std::uint32_t;
constexpr TCMSSigningOptions CmsOpt(TCMSSigningOption o) {
    return 1u << o;
}
inline constexpr TCMSSigningOptions kDefaultCMSSigningOptions = 0x105B7;

// Attributes as three parallel lists: type OIDs, the values of each (complete DER each) and
// the cached DER of each whole Attribute.
class TPKCS7Attributes {
  public:
    std::size_t Count() const noexcept { return types_.size(); }
    const std::string& Types(std::size_t i) const { return types_.at(i); }
    const std::vector<std::string>& Values(std::size_t i) const { return values_.at(i); }
    // Appends an attribute; returns its index.
    std::size_t Add(std::string oid, std::vector<std::string> values);
    void SetValues(std::size_t i, std::vector<std::string> values);
    void Remove(std::size_t i);
    int IndexOf(std::string_view oid) const noexcept;
    void Clear() noexcept;
    // Attribute ::= SEQUENCE { type OID, values SET } for entry i (cached).
    const std::string& RawAttribute(std::size_t i);
    // Orders the attributes as DER requires for a SET OF.
    void SortLexicographically();
    // Concatenated attributes in list order (the content of the SET).
    std::string Content();

  private:
    std::vector<std::string> types_;
    std::vector<std::vector<std::string>> values_;
    std::vector<std::string> raw_;
};

enum TPKCS7IssuerType { itIssuerAndSerialNumber, itSubjectKeyIdentifier };

struct TPKCS7Issuer {
    TPKCS7IssuerType FIssuerType = itIssuerAndSerialNumber;
    std::vector<TNameEntry> FIssuer;
    std::string FSerialNumber;  // INTEGER content octets
    std::string FSubjectKeyIdentifier;
    // Name re-encoded entry by entry: a new RDN starts whenever the group changes.
    static std::string EncodeName(const std::vector<TNameEntry>& entries);
    std::string Encode() const;
};

struct TPKCS7Signer {
    int FVersion = 1;
    TPKCS7Issuer FIssuer;
    std::string FDigestAlgorithm;  // dotted OID
    std::string FDigestAlgorithmParams;
    TPKCS7Attributes FAuthenticatedAttributes;
    TPKCS7Attributes FUnauthenticatedAttributes;
    std::string FDigestEncryptionAlgorithm;  // dotted OID
    std::string FDigestEncryptionAlgorithmParams;
    std::string FEncryptedDigest;
    std::string FAuthenticatedAttributesPlain;  // DER SET (tag 31) of the signed attributes
    bool FWriteNullInDigestEncryptionAlgID = true;
    std::string Encode();
};

struct TPKCS7SignedData {
    int FVersion = 1;
    std::string FContentType = kOID_Data;
    std::vector<std::string> FCertificates;  // DER, kept across signings
    std::vector<std::string> FCRLs;
    std::vector<std::string> FOCSPResponses;
    std::vector<TPKCS7Signer> FSigners;
    std::string Encode(bool detached, std::string_view content);
    bool HasCertificate(std::string_view der) const;
};

struct TPKCS7Message {
    TPKCS7SignedData FSignedData;
    std::string Encode(bool detached, std::string_view content);
};

enum TCMSSignerIdentifierType { sitESSCertID = 0, sitOtherCertID = 1, sitESSCertIDV2 = 2 };
enum TCMSSigningCertificateType {
    sctESSSigningCertificate = 0,
    sctOtherSigningCertificate = 1,
    sctESSSigningCertificateV2 = 2
};

struct TCMSHash {
    int FHashAlgorithm = ZS_ALGORITHM_DGST_SHA1;
    std::string FHashAlgorithmParams;
    std::string FHashValue;
};

struct TCMSSignerIdentifier {
    TCMSHash FHash;
    std::vector<TNameEntry> FIssuer;
    std::string FSerialNumber;
    TCMSSignerIdentifierType FSignerIdentifierType = sitESSCertID;
    std::string Encode() const;
};

struct TCMSSigningCertificate {
    std::vector<TCMSSignerIdentifier> FCertIDs;
    TCMSSigningCertificateType FSigningCertificateType = sctESSSigningCertificate;
    bool FIncluded = false;
    bool FSigned = false;
    void Clear() noexcept;
    // The attribute's one value: SigningCertificate(V2) SEQUENCE.
    std::string EncodeValue() const;
};

// What is signed: data or, with FContentIsHash, the digest itself.
struct TCMSContent {
    std::string FData;
    bool FContentIsHash = false;
};

enum TCMSSignatureState { cssUnsigned, cssSigned };

class TSignedCMSMessage;

// Remote signing: Hash in, raw signature value out; false means the remote side refused.
using TCMSRemoteSignCallback = std::function<bool(
    void* sender, void* param, const std::string& hash, std::string& signedHash)>;

class TCMSSignature {
  public:
    explicit TCMSSignature(TSignedCMSMessage& owner);

    TCMSSigningOptions SigningOptions() const noexcept { return FSigningOptions; }
    void SetSigningOptions(TCMSSigningOptions o) noexcept { FSigningOptions = o; }
    bool HasOption(TCMSSigningOption o) const noexcept {
        return (FSigningOptions & CmsOpt(o)) != 0;
    }
    void Include(TCMSSigningOption o) noexcept { FSigningOptions |= CmsOpt(o); }
    void Exclude(TCMSSigningOption o) noexcept { FSigningOptions &= ~CmsOpt(o); }

    void SetContentType(std::string oid) { FContentType = std::move(oid); }
    void SetDigestAlgorithm(int hashAlgorithm);
    int DigestAlgorithm() const noexcept { return FDigestAlgorithmId; }
    void SetFingerprintAlgorithm(int hashAlgorithm) noexcept {
        FFingerprintAlgorithm = hashAlgorithm;
    }
    int FingerprintAlgorithm() const noexcept { return FFingerprintAlgorithm; }
    TCMSSigningCertificate& SigningCertificate() noexcept { return FSigningCertificate; }
    TPKCS7Attributes& CustomSignedAttributes() noexcept { return FCustomSignedAttributes; }
    TPKCS7Attributes& CustomUnsignedAttributes() noexcept { return FCustomUnsignedAttributes; }
    TCMSSignatureState State() const noexcept { return FState; }
    const TPKCS7Signer& Signer() const noexcept { return FPKCS7Signer; }
    // The certificate the last signing used (none before).
    const TX509CertificatePtr& SigningCertificateObject() const noexcept { return FSignerCert; }
    bool FUsePSS = false;
    int FPublicKeyAlgorithm = ZS_ALGORITHM_UNKNOWN;

    // Signs with the certificate's private key; `chain` certificates go into the message.
    void Sign(const TX509Certificate& cert, TCertificateStorage* chain);
    // Signs through `callback`; with `externalHashCalculation` the callback receives the DER
    // signed attributes instead of their digest.
    void SignRemote(const TX509Certificate& cert, bool externalHashCalculation,
                    TCertificateStorage* chain, void* param,
                    const TCMSRemoteSignCallback& callback);

  private:
    friend class TSignedCMSMessage;
    void Prepare(const TX509Certificate& cert, TCertificateStorage* chain);
    void BuildSignedAttributes(const TX509Certificate& cert);
    void FinishSigner(const TX509Certificate& cert, std::string signatureValue, int pkAlgorithm);
    int KeyAlgorithm(const TX509Certificate& cert) const;
    // Refuses a key/hash pair before any work: no signature algorithm, or a DSA key made
    // for another hash.
    void CheckKeyAndHash(const TX509Certificate& cert, int pkAlgorithm) const;
    std::string SignatureAlgorithmOID(int pkAlgorithm) const;

    TSignedCMSMessage& FOwner;
    TPKCS7Signer FPKCS7Signer;
    TCMSSigningOptions FSigningOptions = kDefaultCMSSigningOptions;
    std::string FContentType;
    int FDigestAlgorithmId = ZS_ALGORITHM_DGST_SHA1;
    int FFingerprintAlgorithm = ZS_ALGORITHM_DGST_SHA1;
    TCMSSigningCertificate FSigningCertificate;
    TPKCS7Attributes FCustomSignedAttributes;
    TPKCS7Attributes FCustomUnsignedAttributes;
    TCMSSignatureState FState = cssUnsigned;
    TX509CertificatePtr FSignerCert;
};

class TSignedCMSMessage {
  public:
    TSignedCMSMessage();
    TSignedCMSMessage(const TSignedCMSMessage&) = delete;
    TSignedCMSMessage& operator=(const TSignedCMSMessage&) = delete;

    // Starts a new message over `content` (signatures dropped, certificates kept).
    void CreateNew(std::string content, bool contentIsHash = false);
    // Replaces the content without touching the signatures.
    void SetContent(std::string content, bool contentIsHash);
    std::size_t AddSignature();
    void ClearSignatures() noexcept { FSignatures.clear(); }
    std::size_t SignatureCount() const noexcept { return FSignatures.size(); }
    TCMSSignature& GetSignature(std::size_t index);
    void SetCertStorage(TCertificateStorage* storage) noexcept { FCertStorage = storage; }
    TCertificateStorage* CertStorage() const noexcept { return FCertStorage; }

    bool FDetached = false;
    bool FUseUndefSize = true;
    std::string FContentType = kOID_Data;
    int FContentVersion = 0;

    // Certificates written into SignedData.certificates, in order (DER).
    const std::vector<std::string>& Certificates() const noexcept {
        return FMessage.FSignedData.FCertificates;
    }
    // Adds a certificate to SignedData.certificates unless an equal one is there; like those
    // of the signing, it stays for the message's life.
    void AddCertificate(const TX509Certificate& cert);
    // CRLs and OCSP responses (DER) for SignedData.crls; replaced as a whole on every call, so
    // one signing's revocation data never leaks into the next.
    void SetRevocationData(std::vector<std::string> crls, std::vector<std::string> ocspResponses);
    const std::vector<std::string>& CRLs() const noexcept { return FMessage.FSignedData.FCRLs; }
    const std::vector<std::string>& OCSPResponses() const noexcept {
        return FMessage.FSignedData.FOCSPResponses;
    }
    // DER (or, with FUseUndefSize, BER with indefinite lengths) of the ContentInfo.
    std::string Save();

  private:
    friend class TCMSSignature;
    // The digest of the content for an algorithm (the content itself when it is a hash).
    std::string ContentDigest(int hashAlgorithm);

    TCMSContent FContent;
    TPKCS7Message FMessage;
    std::vector<std::unique_ptr<TCMSSignature>> FSignatures;
    TCertificateStorage* FCertStorage = nullptr;
};

// Rewrites a DER encoding with every constructed element in indefinite-length form, except
// the elements equal to one of `opaque`, which are copied unchanged.
std::string ToIndefiniteLength(std::string_view der, const std::vector<std::string>& opaque = {});
