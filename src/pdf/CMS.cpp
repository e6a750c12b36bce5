/*
 * Builds signed CMS messages in DER or, on request, in indefinite-length form. A TSignedCMSMessage
 * holds the content, certificates and revocation data and owns its TCMSSignature objects. Signing
 * adds certificates to that shared message, builds the signed attributes around the content
 * digest, and signs the hash of their encoding. The result is kept in a signer record, which Save
 * copies into the message before encoding it. Content must therefore be set before signing, and
 * signing must come before Save.
 */
#include "pdf/CMS.h"

#include <algorithm>
#include <ctime>

namespace {

// The params are appended as they are, so they must already be DER. They take precedence over
// writeNull; with neither, the sequence holds the identifier alone, which differs from one with an
// explicit NULL.
std::string AlgorithmIdentifier(const std::string& oid, const std::string& params, bool writeNull) {
    std::string content = der::ObjectIdentifier(oid);
    if (!params.empty()) {
        content += params;
    } else if (writeNull) {
        content += der::Null();
    }
    return der::Sequence(content);
}

std::string SigningTimeValue(bool generalized) {
    // The trailing Z in both formats means UTC, hence gmtime_r. For 5 March 2031, 07:08:09, the
    // short form is "310305070809Z" and the long one "20310305070809Z".
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    // UTCTime covers 1950-2049; beyond that, and when asked, GeneralizedTime.
    if (!generalized && tm.tm_year + 1900 < 2050) {
        std::strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tm);
        return der::UTCTime(buf);
    }
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return der::GeneralizedTime(buf);
}

}  // namespace

// ---- TPKCS7Attributes ----

std::size_t TPKCS7Attributes::Add(std::string oid, std::vector<std::string> values) {
    // Types, values and cached encodings are three parallel vectors; each change has to keep them
    // the same length and in the same order. The empty raw entry means that the attribute is not
    // encoded yet.
    types_.push_back(std::move(oid));
    values_.push_back(std::move(values));
    raw_.emplace_back();
    return types_.size() - 1;
}

void TPKCS7Attributes::SetValues(std::size_t i, std::vector<std::string> values) {
    values_.at(i) = std::move(values);
    // Drops the cached encoding; otherwise RawAttribute would go on returning the old values.
    raw_.at(i).clear();
}

// Finds the first attribute of that type. Callers must test for -1 before they turn the result
// into an index.
int TPKCS7Attributes::IndexOf(std::string_view oid) const noexcept {
    for (std::size_t i = 0; i < types_.size(); ++i) {
        if (types_[i] == oid) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The at() call throws for a bad index before anything is erased, so the three vectors cannot get
// out of step.
void TPKCS7Attributes::Remove(std::size_t i) {
    (void)types_.at(i);
    types_.erase(types_.begin() + static_cast<std::ptrdiff_t>(i));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
    raw_.erase(raw_.begin() + static_cast<std::ptrdiff_t>(i));
}

void TPKCS7Attributes::Clear() noexcept {
    types_.clear();
    values_.clear();
    raw_.clear();
}

// Encodes the attribute on first use and caches the result. An encoded SEQUENCE has at least its
// header, so an empty string can serve as the mark for "not yet encoded". The reference is good
// only until the list changes.
const std::string& TPKCS7Attributes::RawAttribute(std::size_t i) {
    std::string& raw = raw_.at(i);
    if (raw.empty()) {
        std::string valueSet;
        for (const auto& v : values_[i]) {
            valueSet += v;  // values keep their insertion order
        }
        raw = der::Sequence(der::ObjectIdentifier(types_[i]) + der::Set(valueSet));
    }
    return raw;
}

// Puts the attributes in DER SET OF order, which compares their complete encodings and not their
// identifiers. A verifier that re-encodes the set in DER then obtains the same bytes that were
// signed.
void TPKCS7Attributes::SortLexicographically() {
    std::vector<std::size_t> order(types_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        // Fills every cache entry first, because the comparison below reads raw_ directly.
        RawAttribute(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return der::SetOfLess(raw_[a], raw_[b]);
    });
    // Only indices were sorted so far. Moving all three parts by the same index keeps each
    // attribute's type, values and encoding together.
    TPKCS7Attributes sorted;
    for (std::size_t i : order) {
        sorted.types_.push_back(std::move(types_[i]));
        sorted.values_.push_back(std::move(values_[i]));
        sorted.raw_.push_back(std::move(raw_[i]));
    }
    *this = std::move(sorted);
}

// Joins the encodings in their current order without an outer header, so the caller can put them
// under a SET tag or under an implicit one.
std::string TPKCS7Attributes::Content() {
    std::string out;
    for (std::size_t i = 0; i < types_.size(); ++i) {
        out += RawAttribute(i);
    }
    return out;
}

// ---- serializer records ----

std::string TPKCS7Issuer::EncodeName(const std::vector<TNameEntry>& entries) {
    // Consecutive entries with the same group number form one SET, that is, one relative
    // distinguished name. Groups 0, 0, 1 give two SETs, the first with two attributes. A group
    // number that returns after another one starts a new SET.
    std::string rdns;
    std::string current;
    bool open = false;
    int group = 0;
    for (const auto& e : entries) {
        // The open flag guards the first entry, for which there is no previous group to close.
        if (open && e.group != group) {
            rdns += der::Set(current);
            current.clear();
        }
        current += der::Sequence(der::ObjectIdentifier(e.oid) +
                                 der::TLV(static_cast<std::uint8_t>(e.tag), e.value));
        group = e.group;
        open = true;
    }
    // The loop closes a group only when the next one starts, so the last is closed here. No
    // entries at all give an empty SEQUENCE.
    if (open) {
        rdns += der::Set(current);
    }
    return der::Sequence(rdns);
}

std::string TPKCS7Issuer::Encode() const {
    if (FIssuerType == itSubjectKeyIdentifier) {
        // [0] IMPLICIT SubjectKeyIdentifier (primitive OCTET STRING content)
        return der::TLV(0x80, FSubjectKeyIdentifier);
    }
    // The serial number is held as the content bytes of an INTEGER, so only tag and length are
    // added and its bytes stay as they are in the certificate.
    return der::Sequence(EncodeName(FIssuer) + der::IntegerFromContent(FSerialNumber));
}

// The order of the fields is fixed by the CMS SignerInfo structure. Both attribute sets are
// optional there and are left out entirely when empty.
std::string TPKCS7Signer::Encode() {
    std::string content = der::Integer(FVersion);
    content += FIssuer.Encode();
    content += AlgorithmIdentifier(FDigestAlgorithm, FDigestAlgorithmParams, true);
    if (FAuthenticatedAttributes.Count() != 0) {
        // Same bytes as the hashed SET, under the [0] IMPLICIT tag.
        der::Reader r(FAuthenticatedAttributesPlain);
        // The content comes from the stored SET and not from the attribute list: the signature
        // covers those exact bytes, and a new encoding of a changed list would no longer match it.
        content += der::ImplicitConstructed(0, r.Expect(der::kSet).content);
    }
    content += AlgorithmIdentifier(FDigestEncryptionAlgorithm, FDigestEncryptionAlgorithmParams,
                                   FWriteNullInDigestEncryptionAlgID);
    content += der::OctetString(FEncryptedDigest);
    if (FUnauthenticatedAttributes.Count() != 0) {
        content += der::ImplicitConstructed(1, FUnauthenticatedAttributes.Content());
    }
    return der::Sequence(content);
}

// Compares complete DER encodings, so only an identical certificate counts as present.
bool TPKCS7SignedData::HasCertificate(std::string_view der) const {
    for (const auto& c : FCertificates) {
        if (c == der) {
            return true;
        }
    }
    return false;
}

std::string TPKCS7SignedData::Encode(bool detached, std::string_view content) {
    std::string body = der::Integer(FVersion);
    std::vector<std::string> digestAlgs;
    std::string digestAlgSet;
    // Lists each digest algorithm once, however many signers use it: SHA-256, SHA-1, SHA-256 gives
    // two entries. Parameters are taken from the first signer with that algorithm.
    for (const auto& s : FSigners) {
        bool seen = false;
        for (const auto& d : digestAlgs) {
            seen = seen || d == s.FDigestAlgorithm;
        }
        if (!seen) {
            digestAlgs.push_back(s.FDigestAlgorithm);
            digestAlgSet += AlgorithmIdentifier(s.FDigestAlgorithm, s.FDigestAlgorithmParams, true);
        }
    }
    body += der::Set(digestAlgSet);
    std::string encap = der::ObjectIdentifier(FContentType);
    // A detached message names the content type but omits the content itself, which the verifier
    // must get separately.
    if (!detached) {
        encap += der::Explicit(0, der::OctetString(content));
    }
    body += der::Sequence(encap);
    if (!FCertificates.empty()) {
        std::string certs;
        for (const auto& c : FCertificates) {
            certs += c;
        }
        body += der::ImplicitConstructed(0, certs);
    }
    // CRLs and OCSP responses share one optional field. A CRL goes in as it is, while a response
    // is wrapped under tag [1] with an identifier that tells readers what kind of revocation data
    // follows.
    if (!FCRLs.empty() || !FOCSPResponses.empty()) {
        std::string crls;
        for (const auto& c : FCRLs) {
            crls += c;
        }
        for (const auto& o : FOCSPResponses) {
            crls += der::ImplicitConstructed(1, der::ObjectIdentifier("1.3.6.1.5.5.7.16.2") + o);
        }
        body += der::ImplicitConstructed(1, crls);
    }
    std::string signers;
    for (auto& s : FSigners) {
        signers += s.Encode();
    }
    body += der::Set(signers);
    return der::Sequence(body);
}

// The outermost layer: an identifier saying that signed data follows, then that data under an
// explicit [0] tag.
std::string TPKCS7Message::Encode(bool detached, std::string_view content) {
    return der::Sequence(der::ObjectIdentifier(kOID_SignedData) +
                         der::Explicit(0, FSignedData.Encode(detached, content)));
}

// ---- signing-certificate attribute ----

std::string TCMSSignerIdentifier::Encode() const {
    // Names the issuer as a list of general names with one entry. Tag [4] marks a directory name
    // and is explicit because a Name is a CHOICE, whose own tag must remain visible.
    const std::string issuerSerial =
        der::Sequence(der::Sequence(der::Explicit(4, TPKCS7Issuer::EncodeName(FIssuer))) +
                      der::IntegerFromContent(FSerialNumber));
    switch (FSignerIdentifierType) {
        case sitESSCertID:
            // This form has no field for the hash algorithm; readers assume SHA-1. Any other
            // algorithm, or a value that is not 20 bytes long, could not be expressed and is
            // refused.
            if (FHash.FHashAlgorithm != ZS_ALGORITHM_DGST_SHA1 || FHash.FHashValue.size() != 20) {
                throw ECMSError(ZS_CMS_ERROR_INVALID_HASH_VALUE, "Invalid hash value");
            }
            return der::Sequence(der::OctetString(FHash.FHashValue) + issuerSerial);
        case sitESSCertIDV2:
        case sitOtherCertID: {
            std::string content;
            // SHA-256 is the DEFAULT hashAlgorithm of ESSCertIDv2 and so is left out.
            if (FHash.FHashAlgorithm != ZS_ALGORITHM_DGST_SHA256) {
                content += AlgorithmIdentifier(HashAlgorithmOID(FHash.FHashAlgorithm),
                                               FHash.FHashAlgorithmParams, true);
            }
            content += der::OctetString(FHash.FHashValue);
            content += issuerSerial;
            return der::Sequence(content);
        }
    }
    return {};
}

void TCMSSigningCertificate::Clear() noexcept {
    FCertIDs.clear();
    FIncluded = false;
}

// The inner SEQUENCE is the list of certificate identifiers and the outer one the attribute value;
// the optional policies are left out.
std::string TCMSSigningCertificate::EncodeValue() const {
    std::string ids;
    for (const auto& id : FCertIDs) {
        ids += id.Encode();
    }
    return der::Sequence(der::Sequence(ids));
}

// ---- TCMSSignature ----

TCMSSignature::TCMSSignature(TSignedCMSMessage& owner) : FOwner(owner) {
    // Gives a new signature a complete digest setting, number and identifier together, before the
    // caller chooses another.
    SetDigestAlgorithm(ZS_ALGORITHM_DGST_SHA1);
}

// The identifier is looked up before any field changes, so an unknown algorithm throws and leaves
// the previous choice in place. The parameters are cleared because they belonged to the former
// algorithm.
void TCMSSignature::SetDigestAlgorithm(int hashAlgorithm) {
    const std::string oid = HashAlgorithmOID(hashAlgorithm);
    if (oid.empty()) {
        throw ECMSError(ZS_CMS_ERROR_INVALID_HASH_ALGORITHM, "Invalid hash algorithm");
    }
    FDigestAlgorithmId = hashAlgorithm;
    FPKCS7Signer.FDigestAlgorithm = oid;
    FPKCS7Signer.FDigestAlgorithmParams.clear();
}

// An algorithm set on the signature overrides the one read from the certificate.
int TCMSSignature::KeyAlgorithm(const TX509Certificate& cert) const {
    return FPublicKeyAlgorithm != ZS_ALGORITHM_UNKNOWN ? FPublicKeyAlgorithm
                                                       : cert.PublicKeyAlgorithm();
}

// Chooses the identifier from key type and digest together. It throws when the pair has none, for
// example ECDSA with MD5, so a returned string is never empty.
std::string TCMSSignature::SignatureAlgorithmOID(int pkAlgorithm) const {
    switch (pkAlgorithm) {
        case ZS_ALGORITHM_PK_RSA:
            // The generic identifier names only the RSA key type; the hash is then told by the
            // signer's separate digest algorithm field.
            if (HasOption(csoUseGenericSigAlgorithmOIDs)) {
                return "1.2.840.113549.1.1.1";
            }
            switch (FDigestAlgorithmId) {
                case ZS_ALGORITHM_DGST_SHA1:
                    return "1.2.840.113549.1.1.5";
                case ZS_ALGORITHM_DGST_MD5:
                    return "1.2.840.113549.1.1.4";
                case ZS_ALGORITHM_DGST_MD2:
                    return "1.2.840.113549.1.1.2";
                case ZS_ALGORITHM_DGST_SHA256:
                    return "1.2.840.113549.1.1.11";
                case ZS_ALGORITHM_DGST_SHA384:
                    return "1.2.840.113549.1.1.12";
                case ZS_ALGORITHM_DGST_SHA512:
                    return "1.2.840.113549.1.1.13";
                case ZS_ALGORITHM_DGST_SHA224:
                    return "1.2.840.113549.1.1.14";
                default:
                    break;
            }
            break;
        case ZS_ALGORITHM_PK_DSA:
            // The same identifier is given for every digest, so CheckKeyAndHash has to test
            // separately that the digest suits the key.
            return "1.2.840.10040.4.1";
        case ZS_ALGORITHM_PK_ECDSA:
            switch (FDigestAlgorithmId) {
                case ZS_ALGORITHM_DGST_SHA1:
                    return "1.2.840.10045.4.1";
                case ZS_ALGORITHM_DGST_SHA224:
                    return "1.2.840.10045.4.3.1";
                case ZS_ALGORITHM_DGST_SHA256:
                    return "1.2.840.10045.4.3.2";
                case ZS_ALGORITHM_DGST_SHA384:
                    return "1.2.840.10045.4.3.3";
                case ZS_ALGORITHM_DGST_SHA512:
                    return "1.2.840.10045.4.3.4";
                default:
                    break;
            }
            break;
        default:
            break;
    }
    throw ECMSError(ZS_CMS_ERROR_UNSUPPORTED_ALGORITHM,
                    "Unsupported algorithm: " + std::to_string(pkAlgorithm));
}

void TCMSSignature::CheckKeyAndHash(const TX509Certificate& cert, int pkAlgorithm) const {
    // Called only for its exception: an unsupported pair must fail before certificates are added
    // or anything is signed. The result is dropped, and FinishSigner asks again.
    SignatureAlgorithmOID(pkAlgorithm);
    if (pkAlgorithm == ZS_ALGORITHM_PK_DSA && cert.DSAKeyHashAlgorithm() != FDigestAlgorithmId) {
        throw ECMSError(ZS_CMS_ERROR_INVALID_HASH_ALGORITHM, "Invalid hash algorithm");
    }
}

// Gathers all that the signature covers. The signing-certificate record must be complete before
// BuildSignedAttributes runs, because that call encodes it into the attributes to be signed.
void TCMSSignature::Prepare(const TX509Certificate& cert, TCertificateStorage* chain) {
    if (HasOption(csoIncludeCertToMessage)) {
        // Certificates go to the message shared by all signatures, where AddCertificate skips
        // those already present.
        FOwner.AddCertificate(cert);
    }
    if (chain != nullptr) {
        for (std::size_t i = 0; i < chain->Count(); ++i) {
            FOwner.AddCertificate(*chain->Certificates(i));
        }
    }
    if (HasOption(csoIncludeCertToAttributes)) {
        // Starts from an empty record, so signing again does not list the certificate twice.
        FSigningCertificate.Clear();
        TCMSSignerIdentifier id;
        id.FSerialNumber = cert.SerialNumber();
        id.FHash.FHashAlgorithm = FFingerprintAlgorithm;
        // The fingerprint algorithm decides the form: SHA-1 fits the first version, and other
        // algorithms need one that can name the hash.
        if (FFingerprintAlgorithm == ZS_ALGORITHM_DGST_SHA1) {
            id.FSignerIdentifierType = sitESSCertID;
        } else if (HasOption(csoForceSigningCertificateV2Usage)) {
            id.FSignerIdentifierType = sitESSCertIDV2;
        } else {
            id.FSignerIdentifierType = sitOtherCertID;
        }
        // The cast works only while both enumerations give matching kinds the same numbers; keep
        // them aligned when adding a kind.
        FSigningCertificate.FSigningCertificateType =
            static_cast<TCMSSigningCertificateType>(id.FSignerIdentifierType);
        // The fingerprint covers the entire certificate, which ties the signature to this one and
        // not merely to its key.
        id.FHash.FHashValue = THashFunction::Hash(FFingerprintAlgorithm, cert.DER());
        id.FIssuer = cert.IssuerEntries();
        FSigningCertificate.FCertIDs.push_back(std::move(id));
        FSigningCertificate.FIncluded = true;
    }
    BuildSignedAttributes(cert);
}

void TCMSSignature::BuildSignedAttributes(const TX509Certificate& cert) {
    (void)cert;
    TPKCS7Attributes& attrs = FPKCS7Signer.FAuthenticatedAttributes;
    // Everything is rebuilt from the options, so a repeated signing starts clean. Attributes meant
    // to last belong in FCustomSignedAttributes.
    attrs.Clear();
    if (HasOption(csoInsertSigningTime)) {
        attrs.Add(kOID_SigningTime, {SigningTimeValue(HasOption(csoUseGeneralizedTimeFormat))});
    }
    if (HasOption(csoInsertContentType)) {
        attrs.Add(kOID_ContentType,
                  {der::ObjectIdentifier(FContentType.empty() ? kOID_Data : FContentType)});
    }
    // The attribute type must match the form of the encoded identifiers. Kinds other than these
    // two add no attribute.
    if (FSigningCertificate.FIncluded) {
        if (FSigningCertificate.FSigningCertificateType == sctESSSigningCertificate) {
            attrs.Add(kOID_SigningCertificate, {FSigningCertificate.EncodeValue()});
        } else if (FSigningCertificate.FSigningCertificateType == sctESSSigningCertificateV2) {
            attrs.Add(kOID_SigningCertificateV2, {FSigningCertificate.EncodeValue()});
        }
    }
    for (std::size_t i = 0; i < FCustomSignedAttributes.Count(); ++i) {
        attrs.Add(FCustomSignedAttributes.Types(i), FCustomSignedAttributes.Values(i));
    }
    attrs.SortLexicographically();

    // Hashes the content, or takes the hash the caller supplied. In the second case the length is
    // the caller's, so the size test below applies to outside data as well.
    const std::string digest = FOwner.ContentDigest(FDigestAlgorithmId);
    if (digest.size() > 127) {
        throw ECMSError(ZS_CMS_ERROR_INVALID_HASH_VALUE, "Invalid hash value");
    }
    // A custom message-digest attribute is reused and its value replaced by the real digest,
    // instead of adding a second one.
    int md = attrs.IndexOf(kOID_MessageDigest);
    if (md < 0) {
        md = static_cast<int>(attrs.Add(kOID_MessageDigest, {}));
    }
    attrs.SetValues(static_cast<std::size_t>(md), {der::OctetString(digest)});
    // The new value changes that attribute's encoding, and a newly added one stands at the end, so
    // the order has to be established again.
    attrs.SortLexicographically();
    // Freezes the encoding. These are the bytes that get hashed and signed, and
    // TPKCS7Signer::Encode later writes the same ones under another tag. Changing the list
    // afterwards does not change them.
    FPKCS7Signer.FAuthenticatedAttributesPlain = der::Set(attrs.Content());
}

// Completes the signer record once a signature value exists; shared by local and remote signing.
// Prepare must have run first, since the signed attributes are already in the record.
void TCMSSignature::FinishSigner(const TX509Certificate& cert, std::string signatureValue,
                                 int pkAlgorithm) {
    FPKCS7Signer.FDigestEncryptionAlgorithm = SignatureAlgorithmOID(pkAlgorithm);
    FPKCS7Signer.FDigestEncryptionAlgorithmParams.clear();
    // DSA and ECDSA signature algorithm identifiers carry no parameters at all (RFC 3370,
    // RFC 5758); only RSA's take NULL.
    FPKCS7Signer.FWriteNullInDigestEncryptionAlgID = pkAlgorithm == ZS_ALGORITHM_PK_RSA;
    FPKCS7Signer.FEncryptedDigest = std::move(signatureValue);
    // Unsigned attributes are outside the signature, so they can be filled in now. Clearing first
    // keeps a repeated signing from adding them twice.
    FPKCS7Signer.FUnauthenticatedAttributes.Clear();
    for (std::size_t i = 0; i < FCustomUnsignedAttributes.Count(); ++i) {
        FPKCS7Signer.FUnauthenticatedAttributes.Add(FCustomUnsignedAttributes.Types(i),
                                                    FCustomUnsignedAttributes.Values(i));
    }
    // With the option set, the attributes keep the order in which they were added.
    if (!HasOption(csoIgnoreDERReqInArchiveTimestamps)) {
        FPKCS7Signer.FUnauthenticatedAttributes.SortLexicographically();
    }
    // Version 1 belongs with a signer named by issuer and serial number, the form chosen on the
    // next line; a subject key identifier would call for version 3.
    FPKCS7Signer.FVersion = 1;
    FPKCS7Signer.FIssuer.FIssuerType = itIssuerAndSerialNumber;
    FPKCS7Signer.FIssuer.FIssuer = cert.IssuerEntries();
    FPKCS7Signer.FIssuer.FSerialNumber = cert.SerialNumber();
    FPKCS7Signer.FIssuer.FSubjectKeyIdentifier.clear();
    FSignerCert = cert.Clone(false);
    // Set last, so an exception in any step above leaves the signature marked as unsigned.
    FState = cssSigned;
}

// Signs with the certificate's own private key. The checks run from cheap to costly, and all
// algorithm checks come before Prepare, which already changes the message. A missing key throws
// before the state is touched.
void TCMSSignature::Sign(const TX509Certificate& cert, TCertificateStorage* chain) {
    if (!cert.HasPrivateKey()) {
        throw ECMSError(ZS_CMS_ERROR_NO_PRIVATE_KEY, "Private key not found");
    }
    FState = cssUnsigned;
    const int pk = KeyAlgorithm(cert);
    if (pk != ZS_ALGORITHM_PK_RSA && pk != ZS_ALGORITHM_PK_DSA && pk != ZS_ALGORITHM_PK_ECDSA) {
        throw ECMSError(ZS_CMS_ERROR_UNSUPPORTED_ALGORITHM,
                        "Unsupported algorithm: " + std::to_string(pk));
    }
    // PSS is not produced here, so asking for it fails instead of quietly giving another kind of
    // RSA signature.
    if (FUsePSS) {
        throw ECMSError(ZS_CMS_ERROR_UNSUPPORTED_ALGORITHM,
                        "Unsupported algorithm: " + std::to_string(pk));
    }
    CheckKeyAndHash(cert, pk);
    Prepare(cert, chain);
    // The hash covers the encoded attributes, not the content. The content is protected through
    // its digest, which is one of those attributes.
    const std::string toSign =
        THashFunction::Hash(FDigestAlgorithmId, FPKCS7Signer.FAuthenticatedAttributesPlain);
    std::string value = cert.SignHash(FDigestAlgorithmId, toSign);
    // A token may pair a certificate with a key that is not its own (same CKA_ID, rewritten
    // card): that signature would be written, reported as made, and fail every verifier. The
    // certificate's key was then not found, so say so before anything is kept.
    if (!cert.VerifiesHash(FDigestAlgorithmId, toSign, value)) {
        throw ECMSError(ZS_CMS_ERROR_NO_PRIVATE_KEY, "Private key not found");
    }
    FinishSigner(cert, std::move(value), pk);
}

// Signs through a callback, so the certificate needs no private key here. Apart from that it takes
// the same path as Sign: check, prepare, obtain the value, finish.
void TCMSSignature::SignRemote(const TX509Certificate& cert, bool externalHashCalculation,
                               TCertificateStorage* chain, void* param,
                               const TCMSRemoteSignCallback& callback) {
    FState = cssUnsigned;
    const int pk = KeyAlgorithm(cert);
    CheckKeyAndHash(cert, pk);
    Prepare(cert, chain);
    if (!callback) {
        throw ECMSError(ZS_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
    }
    const std::string& attrs = FPKCS7Signer.FAuthenticatedAttributesPlain;
    // With external hashing the callback receives the complete attribute bytes and the other side
    // hashes them. Otherwise it receives the finished hash, and hashing that again would give a
    // signature that does not verify.
    const std::string hash =
        externalHashCalculation ? attrs : THashFunction::Hash(FDigestAlgorithmId, attrs);
    std::string signedHash;
    // The callback also gets this signature and the caller's param, passed through untouched.
    // Returning false ends the signing with the state still unsigned.
    if (!callback(this, param, hash, signedHash)) {
        throw ECMSError(ZS_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
    }
    FinishSigner(cert, std::move(signedHash), pk);
}

// ---- TSignedCMSMessage ----

TSignedCMSMessage::TSignedCMSMessage() = default;

void TSignedCMSMessage::CreateNew(std::string content, bool contentIsHash) {
    // Destroys the signature objects, so references obtained from GetSignature before this call
    // are no longer valid.
    FSignatures.clear();
    SetContent(std::move(content), contentIsHash);
}

// With contentIsHash set, the data is the digest itself. Signatures already made keep the digest
// of the former content, so they must be made again after a change.
void TSignedCMSMessage::SetContent(std::string content, bool contentIsHash) {
    FContent.FData = std::move(content);
    FContent.FContentIsHash = contentIsHash;
}

std::size_t TSignedCMSMessage::AddSignature() {
    // Each signature holds a reference to this message, which must therefore outlive it and stay
    // at the same address. The unique_ptr keeps the signature's own address stable when the vector
    // grows.
    FSignatures.push_back(std::make_unique<TCMSSignature>(*this));
    return FSignatures.size() - 1;
}

TCMSSignature& TSignedCMSMessage::GetSignature(std::size_t index) {
    if (index >= FSignatures.size()) {
        throw ECMSError(ZS_CMS_ERROR_UNEXPECTED_END_OF_DATA,
                        "Signature index out of bounds (" + std::to_string(index) + ")");
    }
    return *FSignatures[index];
}

std::string TSignedCMSMessage::ContentDigest(int hashAlgorithm) {
    // A supplied hash is returned whatever algorithm is asked for, so it must have been made with
    // the digest algorithm of each signature that uses it.
    if (FContent.FContentIsHash) {
        return FContent.FData;
    }
    return THashFunction::Hash(hashAlgorithm, FContent.FData);
}

void TSignedCMSMessage::AddCertificate(const TX509Certificate& cert) {
    auto& certs = FMessage.FSignedData.FCertificates;
    if (!FMessage.FSignedData.HasCertificate(cert.DER())) {
        certs.push_back(cert.DER());
    }
}

// Replaces both lists. The entries are joined unchanged when encoding, so each must be a complete
// DER value.
void TSignedCMSMessage::SetRevocationData(std::vector<std::string> crls,
                                          std::vector<std::string> ocspResponses) {
    FMessage.FSignedData.FCRLs = std::move(crls);
    FMessage.FSignedData.FOCSPResponses = std::move(ocspResponses);
}

std::string TSignedCMSMessage::Save() {
    TPKCS7SignedData& sd = FMessage.FSignedData;
    // The records are copied afresh on each call, so saving twice does not double the signers.
    sd.FSigners.clear();
    bool anySKI = false;
    for (const auto& s : FSignatures) {
        sd.FSigners.push_back(s->FPKCS7Signer);
        anySKI = anySKI || s->FPKCS7Signer.FIssuer.FIssuerType == itSubjectKeyIdentifier;
    }
    sd.FContentType = FContentType;
    // A version set by the caller wins. Otherwise it is 3 if a signer is named by key identifier
    // or the content is not plain data, and 1 in the remaining case.
    if (FContentVersion != 0) {
        sd.FVersion = FContentVersion;
    } else {
        sd.FVersion = (anySKI || FContentType != kOID_Data) ? 3 : 1;
    }
    const std::string out =
        FMessage.Encode(FDetached, FContent.FContentIsHash ? "" : FContent.FData);
    if (!FUseUndefSize) {
        return out;
    }
    // Embedded certificates and the signed attributes keep their DER: signatures cover those
    // bytes, and verifiers take attribute values as they find them.
    std::vector<std::string> opaque = sd.FCertificates;
    for (const auto& s : sd.FSigners) {
        if (!s.FAuthenticatedAttributesPlain.empty()) {
            der::Reader r(s.FAuthenticatedAttributesPlain);
            // The attributes must be listed as they appear in the output, under [0] and not as a
            // SET, because the match is made on whole encodings.
            opaque.push_back(der::ImplicitConstructed(0, r.Expect(der::kSet).content));
        }
    }
    return ToIndefiniteLength(out, opaque);
}

namespace {

// Rewrites a run of DER elements and calls itself for nested ones. The bytes 30 03 02 01 05 become
// 30 80 02 01 05 00 00: the length gives way to 80, and two zero bytes mark the end.
void AppendIndefinite(std::string& out, std::string_view der,
                      const std::vector<std::string>& opaque) {
    der::Reader r(der);
    while (!r.AtEnd()) {
        const der::Element e = r.Next();
        bool keep = false;
        // An element is kept when its complete bytes equal a listed one, at whatever depth it
        // occurs.
        for (const auto& o : opaque) {
            keep = keep || e.whole == o;
        }
        // Bit 0x20 of the tag marks a constructed element. Only those may have an indefinite
        // length; primitive ones are copied with their header.
        if ((e.tag & 0x20) != 0 && !keep) {
            out += static_cast<char>(e.tag);
            out += static_cast<char>(0x80);
            AppendIndefinite(out, e.content, opaque);
            out.append(2, '\0');
        } else {
            out.append(e.whole);
        }
    }
}

}  // namespace

// Entries in opaque must be complete elements with tag and length; a bare content would not match.
std::string ToIndefiniteLength(std::string_view der, const std::vector<std::string>& opaque) {
    std::string out;
    AppendIndefinite(out, der, opaque);
    return out;
}
