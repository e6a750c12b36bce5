// PAdES handler: property defaults, the /Contents window estimate, the document digest and
// signing locally, on a token and through OnRemoteSign.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CMSTestSupport.h"
#include "SignTestPdf.h"
#include "SignedPdfCheck.h"
#include "SoftHsmToken.h"
#include "pdf/PAdES.h"
#include "pdf/PDFCoreFile.h"
#include "pdf/PDFCoreHelpers.h"
#include "pdf/PDFCoreStream.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"
#include "smartcard/PKCS11CertStorage.h"

namespace {

using Handler = TPDFAdvancedPublicKeySecurityHandler;

namespace signtest {

// The settings the signing step makes before each document.
void ConfigureHandler(Handler& handler, TCertificateStorage* storage) {
    // Sets again even the values that equal the defaults, because a test may have changed them on
    // a handler it uses twice. Custom revocation data, remote signing and the size strategy are
    // not touched: a reused handler keeps those from the signing before.
    handler.SignatureType = pstPKCS7SHA1;
    handler.HashAlgorithm = ZS_ALGORITHM_DGST_SHA256;
    handler.PAdESSignatureType = pastEnhanced;
    handler.SetCustomName("Adobe.PPKLite");
    handler.AutoCollectRevocationInfo = false;
    handler.IgnoreChainValidationErrors = true;
    // Replaces the whole option set, so the default poCompressDSS is gone afterwards.
    handler.PAdESOptions = PAdESOpt(poUseSigningCertificateV2);
    // Only a pointer is stored here, so the storage has to live as long as the handler may sign
    // with it.
    handler.CertStorage = storage;
}

// An invisible signature over the bytes; returns the signed file.
std::string SignBytes(const std::string& input, TPDFSecurityHandler& handler) {
    // Input and output are the same stream: the document is opened from it and the signed bytes
    // are read back from it after closing.
    TMemoryStream stream(input);
    TPDFDocument doc;
    doc.Open(stream);
    TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
    sig->Invisible = true;
    sig->SetHandler(&handler);
    // Signing happens on closing, so the handler and the visibility must be set before. An error
    // raised by the handler comes out of SignBytes.
    doc.Close(true);
    return stream.Bytes();
}

std::string Appended(const std::string& signedPdf, const std::string& original) {
    // Relies on signing only adding bytes at the end. If the result were shorter than the
    // original, substr would throw.
    return signedPdf.substr(original.size());
}

}  // namespace signtest

std::string Document() {
    return signcheck::ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf");
}

// Window of a certificate by the size rule, with no revocation data and one certificate.
std::int64_t ExpectedWindow(const TX509Certificate& cert, bool adbeAttribute) {
    // Sums up the issuer's name: for each entry the encoded identifier, the value and an allowance
    // of 24 bytes.
    std::int64_t n = 0;
    for (const auto& e : cert.IssuerEntries()) {
        n += static_cast<std::int64_t>(der::OIDContent(e.oid).size() + e.value.size()) + 24;
    }
    // States the size rule a second time, independently of the handler. The issuer name counts
    // twice, matching its two places in the message: the signer identifier and the
    // signing-certificate attribute. KeyBits() / 8 is the length of an RSA signature, 256 bytes
    // for 2048 bits.
    return 192 + (adbeAttribute ? 256 : 0) + static_cast<std::int64_t>(cert.DER().size()) + 32 +
           64 + 2 * n + static_cast<std::int64_t>(cert.SerialNumber().size()) + 16 +
           cert.KeyBits() / 8 + 40 + 420;
}

// Runs f and compares code, text and class name of the error it must raise. A missing error is
// recorded and the test goes on; an exception of another type passes through and fails the test.
template <typename F>
void ExpectHandlerError(F&& f, int code, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const EPDFAdvancedPublicKeySecurityHandlerError& e) {
        EXPECT_EQ(e.ErrorCode(), code);
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_STREQ(e.ClassName(), "EPDFAdvancedPublicKeySecurityHandlerError");
    }
}

TEST(PAdESHandler, ConstructedDefaultsAndReset) {
    Handler h;
    // Used twice, on a new handler and after Reset, so both must give the very same state.
    auto expectDefaults = [](Handler& h) {
        EXPECT_EQ(h.SignatureType, pstPKCS7SHA1);
        EXPECT_EQ(h.HashAlgorithm, ZS_ALGORITHM_DGST_SHA1);
        EXPECT_TRUE(h.Detached);
        EXPECT_EQ(h.PAdESSignatureType, pastEnhanced);
        EXPECT_EQ(h.CustomName(), "");
        EXPECT_TRUE(h.AutoCollectRevocationInfo);
        EXPECT_FALSE(h.IgnoreChainValidationErrors);
        EXPECT_TRUE(h.IncludeRevocationInfoToAdbeAttribute);
        EXPECT_TRUE(h.DeepValidation);
        EXPECT_FALSE(h.ForceCompleteChainValidation || h.IgnoreTimestampFailure ||
                     h.ReuseCollectedRevocationInfo || h.OfflineMode);
        EXPECT_EQ(h.PAdESOptions, PAdESOpt(poCompressDSS));
        EXPECT_EQ(h.SignatureSizeEstimationStrategy, psesSmart);
        EXPECT_EQ(h.PredefinedSignatureSize, 0);
        EXPECT_EQ(h.ExtensionIdentifierMode, peimNoExtensionIdentifier);
        EXPECT_FALSE(h.HasRemoteSigningParams());
        EXPECT_EQ(h.RemoteSigningCertIndex(), 0);
        EXPECT_FALSE(h.RemoteSigningMode);
        EXPECT_FALSE(h.OnRemoteSign);
        EXPECT_EQ(h.CertStorage, nullptr);
        // Leaves only the lambda when it fails, but that is enough to keep the next line from
        // reaching for a signature that is not there.
        ASSERT_EQ(h.CMS().SignatureCount(), 1u);
        // Message digest, content type and signing-certificate on; signing time off.
        EXPECT_EQ(h.CMS().GetSignature(0).SigningOptions(), 0x105B5u);
    };
    expectDefaults(h);
    EXPECT_TRUE(h.IsSigningHandler());
    EXPECT_EQ(h.GetName(), "ZeltaSign.PAdES");
    EXPECT_EQ(h.GetDescription(), "PAdES signature handler");
    EXPECT_EQ(h.GetSignerCertificate(), nullptr);

    TMemoryCertStorage store;
    signtest::ConfigureHandler(h, &store);
    h.SetRemoteSigningCertIndex(0);  // creates the parameters object
    h.RemoteSigningMode = true;
    h.OnRemoteSign = [](TPDFSecurityHandler*, const std::string&, std::string&) {};
    // By now properties of several kinds differ from their defaults, which gives Reset something
    // to undo in each.
    h.SignatureSizeEstimationStrategy = psesPredefinedSize;
    EXPECT_TRUE(h.HasRemoteSigningParams());
    h.Reset();
    expectDefaults(h);
}

TEST(PAdESHandler, BindRequiresDetachedCmsSignatures) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer);
    const std::string input = Document();
    struct Case {
        TPDFPublicKeySignatureType type;
        bool detached;
        const char* error;  // empty: signs
    } cases[] = {
        {pstPKCS7SHA1, true, ""},
        {pstX509RSASHA1, true,
         "Bad signature type (only PKCS#7/CMS signatures are supported by this handler)"},
        // The digest would be SHA-1 while the CMS declares SHA-256: refused up front.
        {pstPKCS7SHA1, false,
         "Bad signature type (only detached PKCS#7/CMS signatures are supported by this "
         "handler)"},
    };
    for (const auto& c : cases) {
        Handler h;
        signtest::ConfigureHandler(h, &store);
        h.SignatureType = c.type;
        h.Detached = c.detached;
        if (std::string(c.error).empty()) {
            // A null document is accepted here, since the check concerns the handler's own
            // settings.
            EXPECT_NO_THROW(h.BindForSigning(nullptr));
            TTempDir dir;
            signcheck::WriteFile(dir.File("ok.pdf"), signtest::SignBytes(input, h));
            EXPECT_EQ(signcheck::CheckSignedPdf(dir.File("ok.pdf")), "");
            continue;
        }
        // The refusal is checked twice, on the direct call and through a whole document, so that
        // it is neither swallowed nor reworded on the way out. Both cases share one code, and only
        // the text tells them apart.
        ExpectHandlerError([&] { h.BindForSigning(nullptr); }, 0xB0204, c.error);
        ExpectHandlerError([&] { signtest::SignBytes(input, h); }, 0xB0204, c.error);
    }
}

TEST(PAdESHandler, SignatureDictionaryEntries) {
    struct Case {
        TPDFPAdESSignatureType type;
        const char* subFilter;
        const char* typeEntry;
    } cases[] = {{pastBasic, "adbe.pkcs7.detached", ""},
                 {pastEnhanced, "ETSI.CAdES.detached", ""},
                 {pastDocumentTimestamp, "ETSI.RFC3161", "DocTimeStamp"}};
    for (const auto& c : cases) {
        TMemoryStream empty;
        TPDFFile file(&empty);
        auto* dict = new TPDFDictionary(&file);
        Handler h;
        h.PAdESSignatureType = c.type;
        h.SaveSignatureInfo(dict);
        EXPECT_EQ(PDFGetName(dict, "SubFilter"), c.subFilter);
        EXPECT_EQ(PDFGetName(dict, "Type"), c.typeEntry);
        // The count proves that nothing else is written at this point: SubFilter alone, or
        // SubFilter and Type for a document timestamp.
        EXPECT_EQ(dict->Count(), std::string(c.typeEntry).empty() ? 1 : 2) << c.subFilter;
    }
}

TEST(PAdESHandler, WindowEstimate) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer);
    Handler h;
    signtest::ConfigureHandler(h, &store);
    const std::int64_t smart = h.EstimateSignatureSize(false);
    EXPECT_EQ(smart, ExpectedWindow(*signer, true));
    // By hand for the fixture: 192 + 256 + (919 + 32) + 64 + 2 * (29 + 44 + 54) + (16 + 16)
    // + (256 + 40) + 420.
    EXPECT_EQ(smart, 2465);
    h.IncludeRevocationInfoToAdbeAttribute = false;
    // Without the Adobe attribute its 256 bytes drop out of the sum: 2465 - 256 = 2209.
    EXPECT_EQ(h.EstimateSignatureSize(false), ExpectedWindow(*signer, false));
    // Put back because the signature below is compared with smart, which was estimated with the
    // attribute.
    h.IncludeRevocationInfoToAdbeAttribute = true;

    // The real signature fits the window.
    h.EnableDigest();
    h.InitDigest();
    h.UpdateDigest("x", 1);
    EXPECT_LE(static_cast<std::int64_t>(h.Sign(h.FinishDigest()).size()), smart);

    h.SignatureSizeEstimationStrategy = psesBasic;
    // The basic strategy measures nothing and gives a fixed size, halved from 32768 to 16384 when
    // the Adobe attribute is left out.
    EXPECT_EQ(h.EstimateSignatureSize(false), 32768);
    h.IncludeRevocationInfoToAdbeAttribute = false;
    EXPECT_EQ(h.EstimateSignatureSize(false), 16384);
    h.SignatureSizeEstimationStrategy = psesPredefinedSize;
    h.PredefinedSignatureSize = 5000;
    // A size chosen by the caller is returned unchanged, with nothing added for safety.
    EXPECT_EQ(h.EstimateSignatureSize(false), 5000);
    h.SignatureSizeEstimationStrategy = psesSmart;
    h.PAdESSignatureType = pastDocumentTimestamp;
    // A timestamp has a fixed window even under the smart strategy, and the certificate in the
    // storage plays no part in it.
    EXPECT_EQ(h.EstimateSignatureSize(false), 8192);
}

TEST(PAdESHandler, NoUsableCertificate) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage noKey;
    // The second argument leaves the key out, so the storage lists a certificate it cannot sign
    // with.
    noKey.Add(*signer, false);
    TMemoryCertStorage empty;
    Handler h;
    signtest::ConfigureHandler(h, &noKey);
    // Local: a certificate without its key is no signing certificate.
    ExpectHandlerError([&] { h.EstimateSignatureSize(false); }, 0xB0131,
                       "No signing certificate found");
    ExpectHandlerError([&] { h.Sign(std::string(32, 'd')); }, 0xB0131,
                       "No signing certificate found");
    // Remote with an empty storage: the largest window, but signing still refuses.
    h.CertStorage = &empty;
    h.RemoteSigningMode = true;
    h.OnRemoteSign = [](TPDFSecurityHandler*, const std::string&, std::string&) {};
    // With no certificate to measure, the estimate takes the largest fixed size in place of
    // failing.
    EXPECT_EQ(h.EstimateSignatureSize(false), 32768);
    ExpectHandlerError([&] { h.Sign(std::string(32, 'd')); }, 0xB0131,
                       "No signing certificate found");
}

TEST(PAdESHandler, DigestFollowsHashSettings) {
    const std::string data = RandomBytes(20000);
    // The second case shows that HashAlgorithm counts only for detached signatures: without
    // Detached the digest is SHA-1 although SHA-256 was chosen.
    struct Case {
        int alg;
        bool detached;
        int expected;
    } cases[] = {{ZS_ALGORITHM_DGST_SHA256, true, ZS_ALGORITHM_DGST_SHA256},
                 {ZS_ALGORITHM_DGST_SHA256, false, ZS_ALGORITHM_DGST_SHA1},
                 {ZS_ALGORITHM_DGST_SHA512, true, ZS_ALGORITHM_DGST_SHA512}};
    for (const auto& c : cases) {
        Handler h;
        h.HashAlgorithm = c.alg;
        h.Detached = c.detached;
        h.EnableDigest();
        h.InitDigest();
        // Feeds the data in pieces of 8192, 8192 and 3616 bytes. The result must equal the hash of
        // all 20000 bytes at once, so the way the data is cut must not matter.
        for (std::size_t pos = 0; pos < data.size(); pos += 8192) {
            const std::size_t n = std::min<std::size_t>(8192, data.size() - pos);
            h.UpdateDigest(data.data() + pos, n);
        }
        EXPECT_EQ(h.FinishDigest(), THashFunction::Hash(c.expected, data)) << c.alg;
    }
}

TEST(PAdESHandler, RemoteSigningThroughEvent) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer, false);  // the service keeps the key
    Handler h;
    signtest::ConfigureHandler(h, &store);
    h.RemoteSigningMode = true;
    int calls = 0;
    std::string seenHash;
    h.OnRemoteSign = [&](TPDFSecurityHandler* sender, const std::string& hash,
                         std::string& signedHash) {
        EXPECT_EQ(sender, &h);
        ++calls;
        seenHash = hash;
        signedHash = signer->SignHash(ZS_ALGORITHM_DGST_SHA256, hash);
    };
    const std::string input = Document();
    TTempDir dir;
    const std::string out = signtest::SignBytes(input, h);
    signcheck::WriteFile(dir.File("remote.pdf"), out);
    EXPECT_EQ(signcheck::CheckSignedPdf(dir.File("remote.pdf")), "");
    // One document means one request, which matters when each call to the service asks the user
    // for a confirmation.
    EXPECT_EQ(calls, 1);
    // The event gets the digest of the signed attributes, not the document digest.
    ASSERT_EQ(seenHash.size(), 32u);
    EXPECT_EQ(seenHash,
              THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256,
                                  h.CMS().GetSignature(0).Signer().FAuthenticatedAttributesPlain));
    // The signer is known although the storage never had the key.
    EXPECT_TRUE(h.GetSignerCertificate() && h.GetSignerCertificate()->Equals(*signer));
    const auto sigs = signcheck::ExtractSignatures(out);
    ASSERT_EQ(sigs.size(), 1u);
    // The window is the same as for local signing, because the rule needs only the certificate and
    // its public key size.
    EXPECT_EQ(sigs[0].WindowBytes, ExpectedWindow(*signer, true));

    // A refused remote signature (empty value) still gives a whole CMS structure.
    h.OnRemoteSign = [](TPDFSecurityHandler*, const std::string&, std::string&) {};
    const std::string cms = h.Sign(std::string(32, 'd'));
    EXPECT_EQ(cms.substr(0, 2), "\x30\x82");
    // The length 2 is given explicitly, since the second byte is zero and would end the literal.
    // 04 00 is an OCTET STRING with no content, the form of an empty signature value.
    EXPECT_NE(cms.find(std::string("\x04\x00", 2)), std::string::npos);

    // Without an event there is nobody to sign: refuse rather than write an empty signature.
    h.OnRemoteSign = nullptr;
    // This error comes from the CMS layer and keeps its own class; it is not turned into the
    // handler's error type.
    EXPECT_THROW(h.Sign(std::string(32, 'd')), ECMSError);

    // Parameters of type 1: the event's answer is the whole /Contents value.
    h.RemoteSigningParams().FSignatureType = 1;
    h.OnRemoteSign = [](TPDFSecurityHandler*, const std::string& hash, std::string& out) {
        out = "raw:" + hash;
    };
    // In this mode the event receives the value passed to Sign itself, not a digest of signed
    // attributes, and no CMS structure is built around the answer.
    EXPECT_EQ(h.Sign("digest"), "raw:digest");
}

TEST(PAdESHandler, ExtensionsDeclaredInCatalog) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer);
    // Each case says which of the two developer prefixes must appear. peimADBEIfNotPresent behaves
    // like peimADBE here because the document declares no extensions of its own.
    struct Case {
        TPDFExtensionIdentifierMode mode;
        bool esic;
        bool adbe;
    } cases[] = {{peimNoExtensionIdentifier, false, false},
                 {peimESIC, true, false},
                 {peimADBE, false, true},
                 {peimADBEIfNotPresent, false, true},
                 {peimBoth, true, true}};
    const std::string input = Document();
    TTempDir dir;
    for (const auto& c : cases) {
        Handler h;
        signtest::ConfigureHandler(h, &store);
        h.ExtensionIdentifierMode = c.mode;
        const std::string out = signtest::SignBytes(input, h);
        const std::string update = signtest::Appended(out, input);
        // Comparing with the expected flag checks absence as well as presence, so an entry that
        // was not asked for fails too.
        EXPECT_EQ(update.find("/ESIC") != std::string::npos, c.esic) << c.mode;
        EXPECT_EQ(update.find("/ADBE") != std::string::npos, c.adbe) << c.mode;
        EXPECT_EQ(update.find("/ExtensionLevel 8") != std::string::npos, c.adbe) << c.mode;
        EXPECT_EQ(update.find("/ExtensionLevel 2") != std::string::npos, c.esic) << c.mode;
        signcheck::WriteFile(dir.File("ext.pdf"), out);
        EXPECT_EQ(signcheck::CheckSignedPdf(dir.File("ext.pdf")), "") << c.mode;
    }
}

TEST(PAdESHandler, SignsWithTokenCertificate) {
    // The P-384 key is expected with the SHA-256 algorithm as well: the hash comes from
    // ConfigureHandler and does not follow the size of the key.
    struct Case {
        const SoftHsmToken& token;
        const char* signatureAlgorithm;
    } cases[] = {{SoftHsmToken::Get(), "1.2.840.113549.1.1.11"},
                 {SoftHsmToken::EC("P-256"), "1.2.840.10045.4.3.2"},
                 {SoftHsmToken::EC("P-384"), "1.2.840.10045.4.3.2"}};
    for (const auto& c : cases) {
        const SoftHsmToken& t = c.token;
        SCOPED_TRACE(t.Label());
        TPKCS11CertStorage token;
        token.SetDLLName(t.ModulePath());
        token.Open();
        std::size_t slot = 0;
        // The slot's position in the list is not known beforehand, so the token is found by its
        // description.
        while (token.Module()->Slot(slot).SlotDescription != t.SlotDescription()) {
            ++slot;
        }
        token.OpenSession(slot, false)->Login(utUser, t.Pin());
        // As the smart card session does: only the chosen certificate, with its token key.
        TMemoryCertStorage store;
        for (std::size_t i = 0; i < token.Count(); ++i) {
            // A token may also hold certificates without a key, such as those of issuers. They
            // must not reach the storage the handler picks its signer from.
            if (token.Certificates(i)->HasPrivateKey()) {
                store.Add(*token.Certificates(i));
            }
        }
        ASSERT_EQ(store.Count(), 1u);
        Handler h;
        signtest::ConfigureHandler(h, &store);
        TTempDir dir;
        std::string signedPdf;
        // Two documents in a row with one login and one handler, as in a batch. The token key has
        // to stay usable after the first signature.
        for (int i = 0; i < 2; ++i) {
            const std::string path = dir.File("token" + std::to_string(i) + ".pdf");
            signedPdf = signtest::SignBytes(Document(), h);
            signcheck::WriteFile(path, signedPdf);
            EXPECT_EQ(signcheck::CheckSignedPdf(path), "") << "document " << i;
        }
        // Both signings used the same certificate, so the message still holds it once.
        EXPECT_EQ(h.CMS().Certificates().size(), 1u);
        // sha256WithRSAEncryption takes NULL parameters, ecdsa-with-SHA256 none at all.
        const std::string oid = der::ObjectIdentifier(c.signatureAlgorithm);
        // The whole SEQUENCE is compared and not just the identifier, because its length byte also
        // shows whether parameters follow.
        const std::string expected = t.Label() == SoftHsmToken::Get().Label()
                                         ? der::Sequence(oid + der::Null())
                                         : der::Sequence(oid);
        const auto sigs = signcheck::ExtractSignatures(signedPdf);
        ASSERT_EQ(sigs.size(), 1u);
        EXPECT_NE(sigs[0].Cms.find(expected), std::string::npos);
    }
}

// What the handler writes always fits the window it asked for, whatever the message has
// accumulated and whatever revocation data it carries.
TEST(PAdESHandler, WindowCoversWhatIsWritten) {
    const auto leaf = cmstest::LoadSigner("chain-leaf");
    const auto intermediate = TX509Certificate::LoadFromFile(cmstest::DataPath("chain-int.pem"));
    const auto root = TX509Certificate::LoadFromFile(cmstest::DataPath("chain-root.pem"));
    const std::string crl = signcheck::ReadFile(cmstest::DataPath("chain-int.crl"));
    const std::string ocsp = signcheck::ReadFile(cmstest::DataPath("chain-leaf.ocsp"));
    // An empty before list means a new handler. Otherwise an earlier signing first fills the
    // message with certificates that the next estimate has to count.
    struct Case {
        const char* name;
        std::vector<TX509CertificatePtr> before;  // storage of an earlier signing
        std::vector<TX509CertificatePtr> storage;
        bool revocation;
        bool adbe;
    } cases[] = {
        {"certificate switch",
         {cmstest::LoadSigner()},
         {cmstest::LoadSigner("signer2")},
         false,
         true},
        {"3-certificate chain", {}, {leaf, intermediate, root}, false, true},
        {"4 KB certificate", {}, {cmstest::LoadSigner("big")}, false, true},
        {"switch to 4 KB certificate", {cmstest::LoadSigner("big")}, {leaf}, false, true},
        {"custom revocation data", {}, {leaf}, true, true},
        {"custom revocation data, no Adobe attribute", {}, {leaf}, true, false},
    };
    const std::string input = Document();
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handler h;
        TMemoryCertStorage before;
        for (const auto& cert : c.before) {
            before.Add(*cert);
        }
        if (before.Count() > 0) {
            signtest::ConfigureHandler(h, &before);
            // The signed bytes are thrown away. What matters is the certificate that this signing
            // leaves in the handler's message.
            signtest::SignBytes(input, h);
        }
        TMemoryCertStorage store;
        for (const auto& cert : c.storage) {
            store.Add(*cert);
        }
        signtest::ConfigureHandler(h, &store);
        h.IncludeRevocationInfoToAdbeAttribute = c.adbe;
        if (c.revocation) {
            h.CustomRevocationInfo.Certificates.Add(*root, false);
            h.CustomRevocationInfo.CRLs.push_back(crl);
            h.CustomRevocationInfo.OCSPResponses.push_back(ocsp);
            h.CustomRevocationInfo.Other.emplace_back("1.3.6.1.4.1.99999.1", "evidence");
        }
        // Taken after the settings are complete and before signing, since signing itself changes
        // what the message has accumulated.
        const std::int64_t estimate = h.EstimateSignatureSize(false);
        const std::string out = signtest::SignBytes(input, h);
        signcheck::WriteFile(dir.File("window.pdf"), out);
        signcheck::TCheckOptions check;
        check.AllowAdobeRevocationAttribute = c.revocation;
        EXPECT_EQ(signcheck::CheckSignedPdf(dir.File("window.pdf"), check), "");
        const auto sigs = signcheck::ExtractSignatures(out);
        ASSERT_EQ(sigs.size(), 1u);
        EXPECT_LE(static_cast<std::int64_t>(sigs[0].Cms.size()), estimate);
        // The reserved space must be exactly the estimate, and the line above checks that the
        // message fits. A window enlarged afterwards would hide an estimate that is too small.
        EXPECT_EQ(sigs[0].WindowBytes, estimate);
        if (!c.revocation) {
            continue;
        }
        // The custom data is in the message: the certificate and the CRL in SignedData, the
        // OCSP response among the signature's revocation values, and with the Adobe attribute
        // the CRL and the OCSP response a second time inside it.
        const std::string& cms = sigs[0].Cms;
        auto count = [&cms](const std::string& what) {
            int n = 0;
            // Moves on by a single byte after each hit, so overlapping occurrences count too.
            for (auto at = cms.find(what); at != std::string::npos; at = cms.find(what, at + 1)) {
                ++n;
            }
            return n;
        };
        EXPECT_EQ(count(root->DER()), 1);
        EXPECT_EQ(count(crl), c.adbe ? 2 : 1);
        // The complete OCSP response occurs only in the Adobe attribute. The revocation values
        // hold just its inner part, so without the attribute the full bytes are not found at all.
        EXPECT_EQ(count(ocsp), c.adbe ? 1 : 0);
        // The BasicOCSPResponse: the response's last 800 bytes lie inside it.
        EXPECT_EQ(count(ocsp.substr(ocsp.size() - 800)), c.adbe ? 2 : 1);
        // Data of other kinds has its place only inside the Adobe attribute and is left out
        // together with it.
        EXPECT_EQ(count("evidence"), c.adbe ? 1 : 0);
        const auto oids = signcheck::SignedAttributeOids(cms);
        EXPECT_EQ(std::count(oids.begin(), oids.end(), kOID_AdobeRevocationInfoArchival),
                  c.adbe ? 1 : 0);
    }
}

// Revocation data that is not a whole CRL or OCSP response would be copied into the message and
// make the signature undecodable while reported as made: it is refused before anything is signed.
TEST(PAdESHandler, RefusesDamagedRevocationData) {
    const std::string crl = signcheck::ReadFile(cmstest::DataPath("chain-int.crl"));
    const std::string ocsp = signcheck::ReadFile(cmstest::DataPath("chain-leaf.ocsp"));
    // An empty crl or ocsp means that none is added, so each case has a single damaged item and
    // the number 1 in the message is certain.
    const struct {
        const char* name;
        std::string crl;
        std::string ocsp;
        std::string message;
    } cases[] = {
        {"garbage CRL", "garbage", "", "Bad revocation information (CRL 1)"},
        {"cut CRL", crl.substr(0, crl.size() - 10), "", "Bad revocation information (CRL 1)"},
        {"CRL with trailing bytes", crl + "x", "", "Bad revocation information (CRL 1)"},
        {"garbage OCSP", "", std::string(100000, '\x30'),
         "Bad revocation information (OCSP response 1)"},
        {"cut OCSP", "", ocsp.substr(0, ocsp.size() / 2),
         "Bad revocation information (OCSP response 1)"},
    };
    const auto leaf = cmstest::LoadSigner("chain-leaf");
    TMemoryCertStorage store;
    store.Add(*leaf);
    const std::string input = Document();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handler h;
        signtest::ConfigureHandler(h, &store);
        if (!c.crl.empty()) {
            h.CustomRevocationInfo.CRLs.push_back(c.crl);
        }
        if (!c.ocsp.empty()) {
            h.CustomRevocationInfo.OCSPResponses.push_back(c.ocsp);
        }
        // The error must come out of the whole signing run, so that the caller is never given a
        // file.
        try {
            signtest::SignBytes(input, h);
            ADD_FAILURE() << "signed with damaged revocation data";
        } catch (const EPDFAdvancedPublicKeySecurityHandlerError& e) {
            EXPECT_EQ(e.ErrorCode(), padescode::BadRevocationInfo);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
        // The same handler signs once the data is sound again.
        h.CustomRevocationInfo.Clear();
        h.CustomRevocationInfo.CRLs.push_back(crl);
        h.CustomRevocationInfo.OCSPResponses.push_back(ocsp);
        EXPECT_NO_THROW(signtest::SignBytes(input, h));
    }
}

// State that outlives one signature: the default appearance text names the certificate about
// to sign, not the previous signer, and the Adobe attribute of an earlier signing with
// revocation data does not stay for the next.
TEST(PAdESHandler, NextSignatureCarriesNothingOfThePrevious) {
    const auto first = cmstest::LoadSigner();
    const auto second = cmstest::LoadSigner("signer2");
    TMemoryCertStorage firstStore;
    firstStore.Add(*first);
    TMemoryCertStorage secondStore;
    secondStore.Add(*second);
    Handler h;
    signtest::ConfigureHandler(h, &firstStore);
    // Gives the first signature an Adobe revocation attribute, which the second one must not
    // inherit.
    h.CustomRevocationInfo.CRLs.push_back(signcheck::ReadFile(cmstest::DataPath("chain-int.crl")));
    const std::string input = Document();
    signtest::SignBytes(input, h);

    signtest::ConfigureHandler(h, &secondStore);
    // ConfigureHandler leaves the custom data alone, so it has to be emptied here. What is tested
    // is that the attribute already built into the message goes as well.
    h.CustomRevocationInfo.Clear();
    // Written out in place of SignBytes, which makes its signatures invisible: only a visible one
    // has the appearance text this test is about.
    TMemoryStream stream(input);
    TPDFDocument doc;
    doc.Open(stream);
    TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
    sig->SetHandler(&h);
    sig->Invisible = false;
    TPDFStampPlacement stamp;
    // The leading :: selects the global signtest namespace. Without it the name would mean the one
    // nested in this file, which has no ReadFixture.
    stamp.Jpeg = ::signtest::ReadFixture("stamp-600x273.jpg");
    stamp.Page = 1;
    stamp.FixedPosition = true;
    stamp.X = 50;
    stamp.Y = 50;
    stamp.FixedSize = true;
    stamp.Width = 300;
    ApplyStampConfiguration(sig->WidgetProps(), stamp);
    // Set after the stamp configuration, so the text is drawn whatever that call has put into the
    // widget's properties.
    sig->WidgetProps().HideDefaultText = false;
    doc.Close(true);
    const std::string out = stream.Bytes();
    const std::string update = signtest::Appended(out, input);
    // The appearance must name the second certificate's holder and not the first's. Searching only
    // the appended bytes keeps the document's own text out of it.
    EXPECT_NE(update.find("BIANCHI ANNA"), std::string::npos);
    EXPECT_EQ(update.find("ROSSI MARIO"), std::string::npos);
    TTempDir dir;
    signcheck::WriteFile(dir.File("second.pdf"), out);
    EXPECT_EQ(signcheck::CheckSignedPdf(dir.File("second.pdf")), "");
    const auto sigs = signcheck::ExtractSignatures(out);
    ASSERT_EQ(sigs.size(), 1u);
    const auto oids = signcheck::SignedAttributeOids(sigs[0].Cms);
    EXPECT_EQ(std::count(oids.begin(), oids.end(), kOID_AdobeRevocationInfoArchival), 0);
}

// An /Extensions dictionary kept as an object of its own is updated in that object.
TEST(PAdESHandler, ExtensionsInTheirOwnObject) {
    // The catalog refers to object 4 for its extensions, and that one to object 5 for the ADBE
    // entry at level 3. An update therefore has to follow two references and cannot simply write
    // into the catalog.
    const std::string input =
        ::signtest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Extensions 4 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                              "<< /ADBE 5 0 R >>", "<< /BaseVersion /1.7 /ExtensionLevel 3 >>"});
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer);
    struct Case {
        TPDFExtensionIdentifierMode mode;
        const char* expected;  // in the update
    } cases[] = {{peimESIC, "/ESIC"}, {peimADBE, "/ExtensionLevel 8"}};
    TTempDir dir;
    for (const auto& c : cases) {
        Handler h;
        signtest::ConfigureHandler(h, &store);
        h.ExtensionIdentifierMode = c.mode;
        const std::string out = signtest::SignBytes(input, h);
        const std::string update = signtest::Appended(out, input);
        EXPECT_NE(update.find(c.expected), std::string::npos) << c.mode;
        signcheck::WriteFile(dir.File("ext.pdf"), out);
        EXPECT_EQ(signcheck::CheckSignedPdf(dir.File("ext.pdf"), {1, true}), "") << c.mode;
        // What a reader sees: the catalog's extensions as updated.
        const auto shown = signcheck::Run("qpdf --show-object=4 --filtered-stream-data " +
                                          signcheck::Quote(dir.File("ext.pdf")) + " 2>&1");
        const auto adbe = signcheck::Run("qpdf --show-object=5 " +
                                         signcheck::Quote(dir.File("ext.pdf")) + " 2>&1");
        // The two objects are searched together, because an ESIC entry is added to the dictionary
        // in object 4 while a raised ADBE level may be written in object 5.
        const std::string seen = shown.Output + adbe.Output;
        EXPECT_NE(seen.find(c.mode == peimESIC ? "/ESIC" : "/ExtensionLevel 8"), std::string::npos)
            << seen;
    }
}

}  // namespace
