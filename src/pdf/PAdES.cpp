/*
 * Produces the detached CMS value of a PDF signature and the dictionary entries that describe it.
 * InitDigest, UpdateDigest and FinishDigest must run in that order to turn the document bytes into
 * a digest, which Sign wraps in a CMS message through one reusable signer record.
 * EstimateSignatureSize predicts the length of that message from the same certificates and
 * revocation data, so whatever Sign or PutRevocationInfo adds to the message needs a matching term
 * there. The message object survives both repeated signings and Reset, so its certificate list
 * grows, while attributes and CRLs are renewed for each signing.
 */
#include "pdf/PAdES.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include "pdf/PDFCoreFile.h"
#include "pdf/PDFCoreHelpers.h"
#include "pdf/PDFCoreObjects.h"

namespace {

[[noreturn]] void Raise(int code, const std::string& message) {
    throw EPDFAdvancedPublicKeySecurityHandlerError(code, message);
}

// Size term of a name: per attribute, OID length + value length + 24.
std::int64_t NameTerm(const std::vector<TNameEntry>& entries) {
    std::int64_t n = 0;
    for (const auto& e : entries) {
        n += static_cast<std::int64_t>(der::OIDContent(e.oid).size() + e.value.size()) + 24;
    }
    return n;
}

// The BasicOCSPResponse inside an OCSPResponse (SEQUENCE { status, [0] EXPLICIT SEQUENCE
// { type, OCTET STRING response } }); bytes that are not an OCSPResponse are taken as one.
std::string BasicOCSPResponse(const std::string& response) {
    // Each level is checked for its tag and child count before going deeper, so any mismatch drops
    // through to the final return. A response that carries just a status has one child instead of
    // two and comes back unchanged. Reader errors are swallowed for the same reason: a bare
    // BasicOCSPResponse does not have this outer shape.
    try {
        der::Reader top(response);
        const auto parts = der::Children(top.Expect(der::kSequence).content);
        if (parts.size() == 2 && parts[1].tag == 0xA0) {
            const auto bytes = der::Children(parts[1].content);
            if (bytes.size() == 1 && bytes[0].tag == der::kSequence) {
                const auto fields = der::Children(bytes[0].content);
                if (fields.size() == 2 && fields[1].tag == 0x04) {
                    return std::string(fields[1].content);
                }
            }
        }
    } catch (const ESecurityError&) {
    }
    return response;
}

// True when the bytes are one whole DER object that d2i reads to the last byte.
template <typename T, typename Free>
bool ParsesWhole(const std::string& bytes, T* (*d2i)(T**, const unsigned char**, long), Free free) {
    // d2i moves p past what it consumed, so comparing p with the end rejects a valid object
    // followed by extra bytes. A failed parse leaves entries in OpenSSL's per-thread error queue;
    // they are cleared here so that a later OpenSSL call is not blamed for them.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    T* parsed = d2i(nullptr, &p, static_cast<long>(bytes.size()));
    const bool whole = parsed != nullptr && p == end;
    free(parsed);
    ERR_clear_error();
    return whole;
}

// Revocation data is copied into the signature as it stands: bytes that are not a CRL or an
// OCSP response would make the whole signature undecodable while it is reported as made.
void CheckRevocationData(const std::vector<std::string>& crls,
                         const std::vector<std::string>& ocsps) {
    // The message counts from 1, so a bad first CRL is reported as "CRL 1".
    for (std::size_t i = 0; i < crls.size(); ++i) {
        if (!ParsesWhole(crls[i], d2i_X509_CRL, X509_CRL_free)) {
            Raise(padescode::BadRevocationInfo,
                  "Bad revocation information (CRL " + std::to_string(i + 1) + ")");
        }
    }
    for (std::size_t i = 0; i < ocsps.size(); ++i) {
        // Both forms are accepted, the full OCSPResponse and the bare BasicOCSPResponse, because
        // the unwrapping for the revocation values copes with either.
        if (!ParsesWhole(ocsps[i], d2i_OCSP_RESPONSE, OCSP_RESPONSE_free) &&
            !ParsesWhole(ocsps[i], d2i_OCSP_BASICRESP, OCSP_BASICRESP_free)) {
            Raise(padescode::BadRevocationInfo,
                  "Bad revocation information (OCSP response " + std::to_string(i + 1) + ")");
        }
    }
}

}  // namespace

// ---- TPDFPublicKeySecurityHandler ----

void TPDFPublicKeySecurityHandler::InitDigest() {
    // Two modes exist: with FCalcHash set the bytes are hashed as they arrive, otherwise they are
    // collected raw. SHA-1 is forced just for a non-detached pstPKCS7SHA1 signature; in all other
    // cases HashAlgorithm applies. Leftovers of an aborted run are dropped first, so a new run
    // starts empty.
    FHashInput.clear();
    FHashFunction.reset();
    if (FCalcHash) {
        const int alg =
            (SignatureType != pstPKCS7SHA1 || Detached) ? HashAlgorithm : ZS_ALGORITHM_DGST_SHA1;
        FHashFunction = std::make_unique<THashFunction>(alg);
    }
}

// Without a hash function the whole input is held in memory until FinishDigest, so the buffer
// grows with the document.
void TPDFPublicKeySecurityHandler::UpdateDigest(const void* data, std::size_t size) {
    if (FHashFunction) {
        FHashFunction->Update(data, size);
    } else {
        FHashInput.append(static_cast<const char*>(data), size);
    }
}

// Returns the digest, or the raw bytes when no hash function was set up. Either way the state is
// emptied, so a second call returns an empty string. FCalcHash is cleared after hashing and must
// be set again before the next InitDigest, or that run collects raw bytes.
std::string TPDFPublicKeySecurityHandler::FinishDigest() {
    if (!FHashFunction) {
        return std::exchange(FHashInput, {});
    }
    std::string digest = FHashFunction->Finish();
    FHashFunction.reset();
    FCalcHash = false;
    return digest;
}

void TPDFPublicKeySecurityHandler::Reset() {
    TPDFSecurityHandler::Reset();
    SignatureType = pstPKCS7SHA1;
    HashAlgorithm = ZS_ALGORITHM_DGST_SHA1;
    Detached = true;
    IgnoreTimestampFailure = false;
    CertStorage = nullptr;
    FPDFFile = nullptr;
    FCalcHash = false;
    FHashFunction.reset();
    FHashInput.clear();
}

// ---- TPDFAdvancedPublicKeySecurityHandler ----

TPDFAdvancedPublicKeySecurityHandler::TPDFAdvancedPublicKeySecurityHandler() {
    InitHandler();
}

// The message is created here once and only refilled afterwards; replacing it would also lose the
// certificates gathered by earlier signings.
void TPDFAdvancedPublicKeySecurityHandler::InitHandler() {
    FCMS = std::make_unique<TSignedCMSMessage>();
    PrepareCMS();
}

// CreateNew drops the old signatures, so the one added here has index 0 and the count is exactly
// 1, as Sign demands. Custom attributes hang on the signature and go with it. On the default mask
// 0x105B7 the two Include calls change nothing, since bits 0 and 5 are already set; Exclude clears
// bit 1 and leaves 0x105B5.
void TPDFAdvancedPublicKeySecurityHandler::PrepareCMS() {
    FCMS->CreateNew({}, false);
    FCMS->AddSignature();
    TCMSSignature& s = FCMS->GetSignature(0);
    s.SetContentType(kOID_Data);
    s.Include(csoInsertMessageDigests);
    s.Include(csoIncludeCertToAttributes);
    // PAdES carries the claimed signing time in the signature dictionary, not in a CMS
    // signing-time attribute.
    s.Exclude(csoInsertSigningTime);
    s.SigningCertificate().FSigned = true;
}

// Callbacks, custom revocation data and remote parameters are dropped as well, so a caller has to
// assign them again after a reset. PrepareCMS comes last and gives the message a fresh signer
// record.
void TPDFAdvancedPublicKeySecurityHandler::Reset() {
    TPDFPublicKeySecurityHandler::Reset();
    PAdESSignatureType = pastEnhanced;
    AutoCollectRevocationInfo = true;
    IgnoreChainValidationErrors = false;
    IncludeRevocationInfoToAdbeAttribute = true;
    DeepValidation = true;
    ForceCompleteChainValidation = false;
    ReuseCollectedRevocationInfo = false;
    OfflineMode = false;
    PAdESOptions = PAdESOpt(poCompressDSS);
    SignatureSizeEstimationStrategy = psesSmart;
    PredefinedSignatureSize = 0;
    ExtensionIdentifierMode = peimNoExtensionIdentifier;
    RemoteSigningMode = false;
    OnRemoteSign = nullptr;
    OnBeforeSign = nullptr;
    OnAfterSign = nullptr;
    CustomRevocationInfo.Clear();
    FCollectedRevocationInfo.Clear();
    FRemoteSigningParams.reset();
    PrepareCMS();
}

// Created on first use. Reset destroys the object, so a reference obtained earlier must not be
// kept across it. Sign treats a missing object as default behaviour and does not create one.
TRemoteSigningParams& TPDFAdvancedPublicKeySecurityHandler::RemoteSigningParams() {
    if (!FRemoteSigningParams) {
        FRemoteSigningParams = std::make_unique<TRemoteSigningParams>();
    }
    return *FRemoteSigningParams;
}

// Unusable settings are refused while binding, ahead of signing. Sign repeats the detached check,
// since the property may have been changed in the meantime.
void TPDFAdvancedPublicKeySecurityHandler::BindForSigning(TPDFFile* file) {
    TPDFPublicKeySecurityHandler::BindForSigning(file);
    if (SignatureType != pstPKCS7SHA1) {
        Raise(padescode::BadSignatureType,
              "Bad signature type (only PKCS#7/CMS signatures are supported by this handler)");
    }
    RequireDetached();
}

void TPDFAdvancedPublicKeySecurityHandler::RequireDetached() const {
    // A non-detached signature would be made over a SHA-1 digest of the document while the
    // CMS declares HashAlgorithm, which no verifier accepts; the subfilters written here are
    // all detached ones, so refuse before anything is written.
    if (!Detached) {
        Raise(padescode::BadSignatureType,
              "Bad signature type (only detached PKCS#7/CMS signatures are supported by this "
              "handler)");
    }
}

// The match is exact and case-sensitive. These are the three names SaveSignatureInfo writes for
// the known signature types; its "UNKNOWN" for any other type is not accepted here.
bool TPDFAdvancedPublicKeySecurityHandler::IsSupportedSignatureSubFilter(
    const std::string& subFilter) const {
    return subFilter == "adbe.pkcs7.detached" || subFilter == "ETSI.CAdES.detached" ||
           subFilter == "ETSI.RFC3161";
}

void TPDFAdvancedPublicKeySecurityHandler::SaveSignatureInfo(TPDFDictionary* sigDict) {
    switch (PAdESSignatureType) {
        case pastBasic:
            PDFAddName(sigDict, "SubFilter", "adbe.pkcs7.detached");
            break;
        case pastEnhanced:
            PDFAddName(sigDict, "SubFilter", "ETSI.CAdES.detached");
            break;
        case pastDocumentTimestamp:
            PDFAddName(sigDict, "Type", "DocTimeStamp");
            PDFAddName(sigDict, "SubFilter", "ETSI.RFC3161");
            break;
        default:
            PDFAddName(sigDict, "SubFilter", "UNKNOWN");
            break;
    }
    // The extension entries belong to the document catalog, so this step changes the file's Root
    // object and not sigDict.
    if (ExtensionIdentifierMode != peimNoExtensionIdentifier) {
        WriteExtensions();
    }
}

// Finds the catalog through the trailer's Root reference and gives up silently, with nothing
// changed, if any link of that path is missing. Existing Extensions, ESIC and ADBE dictionaries
// are reused, so other entries in them stay.
void TPDFAdvancedPublicKeySecurityHandler::WriteExtensions() {
    if (FPDFFile == nullptr || FPDFFile->Trailer() == nullptr) {
        return;
    }
    auto* rootRef = dynamic_cast<TPDFRef*>(FPDFFile->Trailer()->GetItemByName("Root"));
    TPDFIndirect* catalogObj = rootRef ? rootRef->Obj() : nullptr;
    auto* catalog = catalogObj ? dynamic_cast<TPDFDictionary*>(catalogObj->Obj()) : nullptr;
    if (catalog == nullptr) {
        return;
    }
    // A dictionary kept as an object of its own is written only when that object goes into
    // the update too.
    auto touchIndirect = [](TPDFDictionary* owner, const std::string& key) {
        if (auto* ref = dynamic_cast<TPDFRef*>(owner->GetItemByName(key))) {
            if (TPDFIndirect* obj = ref->Obj()) {
                obj->XrefAdd();
            }
        }
    };
    TPDFDictionary* extensions = PDFGetDictionary(catalog, "Extensions");
    if (extensions == nullptr) {
        extensions = new TPDFDictionary(FPDFFile);
        extensions->SetRender(true);
        catalog->SetItemByName("Extensions", extensions);
    }
    auto write = [&](const std::string& key, std::int64_t level) {
        TPDFDictionary* ext = PDFGetDictionary(extensions, key);
        if (ext == nullptr) {
            ext = new TPDFDictionary(FPDFFile);
            ext->SetRender(true);
            extensions->SetItemByName(key, ext);
        }
        ext->AddName("BaseVersion", "1.7", true);
        ext->AddInt("ExtensionLevel", level, true);
        ext->SetRender(true);
        // Both levels may be references: the entry inside Extensions and Extensions inside the
        // catalog. Each one that is an object of its own has to be marked, or its change would not
        // reach the update.
        touchIndirect(extensions, key);
        touchIndirect(catalog, "Extensions");
    };
    // Taken before any write. peimADBEIfNotPresent and peimBoth leave an existing ADBE entry
    // alone, while peimADBE writes to it regardless.
    const bool adbePresent = PDFGetDictionary(extensions, "ADBE") != nullptr;
    switch (ExtensionIdentifierMode) {
        case peimESIC:
            write("ESIC", 2);
            break;
        case peimADBE:
            write("ADBE", 8);
            break;
        case peimADBEIfNotPresent:
            if (!adbePresent) {
                write("ADBE", 8);
            }
            break;
        case peimBoth:
            write("ESIC", 2);
            if (!adbePresent) {
                write("ADBE", 8);
            }
            break;
        default:
            break;
    }
    extensions->SetRender(true);
    catalog->SetRender(true);
    // The catalog joins the update in every mode that gets this far, even when an ADBE entry was
    // found and nothing was written.
    catalogObj->XrefAdd();
}

// For remote signing a valid index wins even if that certificate has no private key here, as the
// key is held elsewhere. An index out of range, such as -1, or 5 with three certificates, falls
// back to the first certificate with a private key. Null means no storage or no match; callers
// decide whether that is an error.
TX509CertificatePtr TPDFAdvancedPublicKeySecurityHandler::ChooseCertificate(bool remoteOrAsync) {
    if (CertStorage == nullptr) {
        return nullptr;
    }
    if (remoteOrAsync) {
        const int index = RemoteSigningCertIndex();
        if (index >= 0 && static_cast<std::size_t>(index) < CertStorage->Count()) {
            return CertStorage->Certificates(static_cast<std::size_t>(index));
        }
    }
    for (std::size_t i = 0; i < CertStorage->Count(); ++i) {
        auto cert = CertStorage->Certificates(i);
        if (cert->HasPrivateKey()) {
            return cert;
        }
    }
    return nullptr;
}

void TPDFAdvancedPublicKeySecurityHandler::CollectRevocationInfo(const TX509CertificatePtr& cert) {
    // Revocation data would come from the certificates' CRL and OCSP services; this program
    // signs without it (collection is switched off for every signature) and never reaches
    // out to the network from inside the engine, so collection gathers nothing.
    (void)cert;
}

// The factor is 2 when the data goes both into the Adobe attribute and into the CMS structures of
// an enhanced signature. One CRL of 1000 bytes then counts 128 + 2 * (1000 + 32) = 2192.
// Certificates are doubled too although they are written once, which errs on the large side. Empty
// data still costs the 128 while the Adobe attribute is enabled.
std::int64_t TPDFAdvancedPublicKeySecurityHandler::RevocationTerm(
    TPDFPublicKeyRevocationInfo& info) const {
    const bool adbe = IncludeRevocationInfoToAdbeAttribute;
    const std::int64_t k = (PAdESSignatureType == pastEnhanced && adbe) ? 2 : 1;
    std::int64_t r = adbe ? 128 : 0;
    for (std::size_t i = 0; i < info.Certificates.Count(); ++i) {
        r += k *
             (static_cast<std::int64_t>(info.Certificates.Certificates(i)->CertificateSize()) + 32);
    }
    for (const auto& crl : info.CRLs) {
        r += k * (static_cast<std::int64_t>(crl.size()) + 32);
    }
    for (const auto& ocsp : info.OCSPResponses) {
        r += k * (static_cast<std::int64_t>(ocsp.size()) + 32);
    }
    if (PAdESSignatureType == pastEnhanced && !info.OCSPResponses.empty()) {
        r += 48;
    }
    // These entries are written to the Adobe attribute alone, so they count once, and not at all
    // when it is disabled.
    if (adbe) {
        for (const auto& [oid, value] : info.Other) {
            r += static_cast<std::int64_t>(der::OIDContent(oid).size() + value.size()) + 32;
        }
    }
    return r;
}

// The strategy decides first: a predefined size is returned as it is, without a check against the
// real content. A missing certificate raises an error for local signing but yields the flat
// fallback for remote signing. As a side effect the collected revocation data is refreshed, which
// Sign may reuse.
std::int64_t TPDFAdvancedPublicKeySecurityHandler::EstimateSignatureSize(bool async) {
    const std::int64_t fallback = IncludeRevocationInfoToAdbeAttribute ? 32768 : 16384;
    switch (SignatureSizeEstimationStrategy) {
        case psesPredefinedSize:
            return PredefinedSignatureSize;
        case psesBasic:
            return fallback;
        default:
            break;
    }
    if (PAdESSignatureType == pastDocumentTimestamp) {
        return 8192;
    }
    const bool remote = RemoteSigningMode || async;
    const TX509CertificatePtr cert = ChooseCertificate(remote);
    if (!cert) {
        if (!remote) {
            Raise(padescode::NoSigningCertificate, "No signing certificate found");
        }
        return fallback;
    }
    FCollectedRevocationInfo.Clear();
    if (AutoCollectRevocationInfo) {
        CollectRevocationInfo(cert);
    }
    // Example with the Adobe attribute on, no revocation data, one 1000-byte RSA-2048 certificate,
    // an issuer term of 31 and an 8-byte serial: 192 + 128 + 128 + 1032 + 64 + 62 + 24 + 296 + 420
    // = 2346.
    std::int64_t size = 192;
    size += RevocationTerm(FCollectedRevocationInfo);
    size += RevocationTerm(CustomRevocationInfo);
    // CertStorage cannot be null here, because ChooseCertificate returned a certificate from it.
    // The whole storage is counted since Sign passes all of it as the chain; certificates that are
    // also in the revocation data were covered by RevocationTerm.
    for (std::size_t i = 0; i < CertStorage->Count(); ++i) {
        const auto c = CertStorage->Certificates(i);
        if (FCollectedRevocationInfo.Certificates.IndexOf(*c) < 0 &&
            CustomRevocationInfo.Certificates.IndexOf(*c) < 0) {
            size += static_cast<std::int64_t>(c->CertificateSize()) + 32;
        }
    }
    // The message keeps every certificate it ever wrote (a user may switch certificates
    // without restarting): those are written again and must fit too.
    for (const auto& der : FCMS->Certificates()) {
        // Compared by DER bytes, so an equal certificate held in another object is not counted
        // twice. A kept certificate of 1500 bytes that is in none of the current lists adds 1532.
        bool counted = false;
        for (std::size_t i = 0; i < CertStorage->Count() && !counted; ++i) {
            counted = CertStorage->Certificates(i)->DER() == der;
        }
        for (auto* info : {&FCollectedRevocationInfo, &CustomRevocationInfo}) {
            for (std::size_t i = 0; i < info->Certificates.Count() && !counted; ++i) {
                counted = info->Certificates.Certificates(i)->DER() == der;
            }
        }
        if (!counted) {
            size += static_cast<std::int64_t>(der.size()) + 32;
        }
    }
    size += 64;
    // The issuer name has a place in the signer record and another in the signing-certificate
    // attribute, hence the factor 2.
    size += 2 * NameTerm(cert->IssuerEntries());
    size += static_cast<std::int64_t>(cert->SerialNumber().size()) + 16;
    // An RSA signature is as long as the modulus: 2048 bits give 256 bytes, so 256 + 16 + 24 =
    // 296. Other key types get a flat allowance.
    if (cert->PublicKeyAlgorithm() == ZS_ALGORITHM_PK_RSA) {
        size += cert->KeyBits() / 8 + 16 + 24;
    } else {
        size += 3072;
    }
    size += 420;
    return size;
}

// Takes the finished document digest and returns the bytes for /Contents. Settings are copied into
// the message anew on each call, so property changes made between signings take effect.
std::string TPDFAdvancedPublicKeySecurityHandler::Sign(const std::string& digest) {
    // 1. The remote side produces the whole /Contents value from the document digest.
    if (RemoteSigningMode && FRemoteSigningParams && FRemoteSigningParams->FSignatureType == 1) {
        if (!OnRemoteSign) {
            throw ECMSError(ZS_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
        }
        std::string out;
        // The callback's output is returned verbatim: no certificate is looked up, the message
        // object is not used, and OnBeforeSign and OnAfterSign do not run. It is also the one
        // route by which a document timestamp can be obtained, as the check further down refuses
        // that type.
        OnRemoteSign(this, digest, out);
        return out;
    }
    RequireDetached();
    if (PAdESSignatureType == pastDocumentTimestamp) {
        Raise(padescode::TSPClientNotFound, "TSP client component not found");
    }

    // 2. The signing certificate.
    TX509CertificatePtr cert;
    // Unlike ChooseCertificate, an index out of range is an error here and does not fall back to a
    // local certificate; the remote key must match the certificate named in the message.
    if (RemoteSigningMode) {
        const int index = RemoteSigningCertIndex();
        if (CertStorage == nullptr || index < 0 ||
            static_cast<std::size_t>(index) >= CertStorage->Count()) {
            Raise(padescode::NoSigningCertificate, "No signing certificate found");
        }
        cert = CertStorage->Certificates(static_cast<std::size_t>(index));
    } else {
        cert = ChooseCertificate(false);
        if (!cert) {
            Raise(padescode::NoSigningCertificate, "No signing certificate found");
        }
    }

    // 3. One signer only.
    if (FCMS->SignatureCount() != 1) {
        Raise(padescode::OneSignatureAllowed, "Exactly one signature is allowed");
    }

    // 4. Revocation information (none is gathered by this program).
    if (SignatureSizeEstimationStrategy != psesBasic &&
        (FCollectedRevocationInfo.Empty() || !ReuseCollectedRevocationInfo)) {
        FCollectedRevocationInfo.Clear();
        if (AutoCollectRevocationInfo) {
            CollectRevocationInfo(cert);
        }
    }

    // 5. The CMS layer gets the digest as already hashed content.
    FCMS->SetContent(digest, true);
    FCMS->SetCertStorage(CertStorage);
    TCMSSignature& signature = FCMS->GetSignature(0);
    // Must name the algorithm that produced the digest. InitDigest uses HashAlgorithm for detached
    // signatures, so changing it between hashing and signing would make the message declare the
    // wrong hash.
    signature.SetDigestAlgorithm(HashAlgorithm);
    // The fingerprint is the certificate hash stored in the signing-certificate attribute; SHA-256
    // replaces the default SHA-1. Both settings stay on the signature object until Reset makes a
    // new one.
    if ((PAdESOptions & PAdESOpt(poUseSigningCertificateV2)) != 0) {
        signature.Include(csoForceSigningCertificateV2Usage);
        signature.SetFingerprintAlgorithm(ZS_ALGORITHM_DGST_SHA256);
    }
    FCMS->FDetached = true;
    FCMS->FUseUndefSize = (PAdESOptions & PAdESOpt(poUseUndefBEREncoding)) != 0;
    // Has to precede signing, because the Adobe attribute is covered by the signature value.
    PutRevocationInfo(signature);

    // 6.-7. Sign.
    if (OnBeforeSign) {
        OnBeforeSign(this, *FCMS);
    }
    if (RemoteSigningMode) {
        // Without a remote signer the signature would silently be empty: refuse instead.
        if (!OnRemoteSign) {
            throw ECMSError(ZS_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
        }
        // Reports success whenever OnRemoteSign returns, so a remote signer that fails has to
        // throw to stop the signing.
        auto callback = [this](void*, void*, const std::string& hash, std::string& signedHash) {
            OnRemoteSign(this, hash, signedHash);
            return true;
        };
        // Without a parameter object the callback gets the digest of the signed attributes, not
        // the attributes themselves.
        const bool externalHash =
            FRemoteSigningParams && FRemoteSigningParams->FExternalHashCalculation;
        signature.SignRemote(*cert, externalHash, CertStorage, nullptr, callback);
    } else {
        signature.Sign(*cert, CertStorage);
    }

    // 8.-9. Done: the serialized message is the result.
    if (OnAfterSign) {
        OnAfterSign(this, *FCMS);
    }
    return FCMS->Save();
}

// Merges collected data first, then custom data, and routes it by signature type. Certificates,
// the unsigned OCSP values and SignedData CRLs are for enhanced signatures, while the Adobe
// attribute depends on its own switch and serves any type.
void TPDFAdvancedPublicKeySecurityHandler::PutRevocationInfo(TCMSSignature& signature) {
    std::vector<std::string> crls;
    std::vector<std::string> ocsps;
    std::vector<std::pair<std::string, std::string>> other;
    for (auto* info : {&FCollectedRevocationInfo, &CustomRevocationInfo}) {
        if (PAdESSignatureType == pastEnhanced) {
            for (std::size_t i = 0; i < info->Certificates.Count(); ++i) {
                FCMS->AddCertificate(*info->Certificates.Certificates(i));
            }
        }
        crls.insert(crls.end(), info->CRLs.begin(), info->CRLs.end());
        ocsps.insert(ocsps.end(), info->OCSPResponses.begin(), info->OCSPResponses.end());
        other.insert(other.end(), info->Other.begin(), info->Other.end());
    }
    // Checked before any attribute is altered, so bad data raises with the previous attributes
    // still in place. Certificates added in the loop above remain in the message.
    CheckRevocationData(crls, ocsps);

    // The Adobe attribute is the handler's own: the one of an earlier signing goes first.
    TPKCS7Attributes& attrs = signature.CustomSignedAttributes();
    // Searches again after each removal because the indexes shift, and so clears repeated entries
    // too. Without this, a second signing with the same handler would carry the attribute twice.
    for (int i = attrs.IndexOf(kOID_AdobeRevocationInfoArchival); i >= 0;
         i = attrs.IndexOf(kOID_AdobeRevocationInfoArchival)) {
        attrs.Remove(static_cast<std::size_t>(i));
    }
    if (IncludeRevocationInfoToAdbeAttribute &&
        (!crls.empty() || !ocsps.empty() || !other.empty())) {
        // RevocationInfoArchival ::= SEQUENCE { crl [0] EXPLICIT SEQUENCE OF CRL OPTIONAL,
        //   ocsp [1] EXPLICIT SEQUENCE OF OCSPResponse OPTIONAL,
        //   otherRevInfo [2] EXPLICIT SEQUENCE OF OtherRevInfo OPTIONAL }
        std::string value;
        // Each item is already a complete DER element, so plain concatenation forms the content of
        // a SEQUENCE OF.
        auto joined = [](const std::vector<std::string>& items) {
            std::string out;
            for (const auto& item : items) {
                out += item;
            }
            return out;
        };
        // Each optional field is left out when its list is empty, so CRLs alone give a value with
        // just the [0] field.
        if (!crls.empty()) {
            value += der::Explicit(0, der::Sequence(joined(crls)));
        }
        if (!ocsps.empty()) {
            value += der::Explicit(1, der::Sequence(joined(ocsps)));
        }
        if (!other.empty()) {
            std::string items;
            for (const auto& [oid, bytes] : other) {
                items += der::Sequence(der::ObjectIdentifier(oid) + der::OctetString(bytes));
            }
            value += der::Explicit(2, der::Sequence(items));
        }
        attrs.Add(kOID_AdobeRevocationInfoArchival, {der::Sequence(value)});
    }
    // OCSP responses go into the signature's revocation values (an unsigned attribute that
    // holds the BasicOCSPResponse of each); SignedData.crls keeps to CRLs, which is all that
    // common verifiers parse there.
    TPKCS7Attributes& unsignedAttrs = signature.CustomUnsignedAttributes();
    for (int i = unsignedAttrs.IndexOf(kOID_RevocationValues); i >= 0;
         i = unsignedAttrs.IndexOf(kOID_RevocationValues)) {
        unsignedAttrs.Remove(static_cast<std::size_t>(i));
    }
    if (PAdESSignatureType == pastEnhanced) {
        if (!ocsps.empty()) {
            std::string basics;
            // The attribute holds basic responses, so the outer status wrapper is stripped from
            // each one; the Adobe attribute above keeps the responses as supplied.
            for (const auto& response : ocsps) {
                basics += BasicOCSPResponse(response);
            }
            // RevocationValues ::= SEQUENCE { crlVals [0] OPTIONAL, ocspVals [1] SEQUENCE OF
            //   BasicOCSPResponse OPTIONAL, otherRevVals [2] OPTIONAL }
            unsignedAttrs.Add(kOID_RevocationValues,
                              {der::Sequence(der::Explicit(1, der::Sequence(basics)))});
        }
        // crls may be moved from here because the Adobe attribute was built before. The OCSP list
        // is passed empty, as those responses are already in the unsigned attribute.
        FCMS->SetRevocationData(std::move(crls), {});
    } else {
        // Emptying both lists removes what an earlier enhanced signing put there, in case the
        // signature type was changed in between.
        FCMS->SetRevocationData({}, {});
    }
}

// Null until a signing has used a certificate, and null again after Reset, which replaces the
// signer record.
TX509CertificatePtr TPDFAdvancedPublicKeySecurityHandler::GetSignerCertificate() {
    if (FCMS->SignatureCount() == 0) {
        return nullptr;
    }
    return FCMS->GetSignature(0).SigningCertificateObject();
}
