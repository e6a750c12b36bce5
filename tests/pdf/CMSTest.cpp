// CMS SignedData: bytes checked against the layout, verified by OpenSSL, state across
// signings and failures.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <string>
#include <vector>

#include "CMSTestSupport.h"
#include "pdf/CMS.h"

namespace {

using der::Children;
using der::Element;

// Signs short texts with fixture keys through TSignedCMSMessage and judges the result from two
// sides: Parse takes the DER apart for comparison with expected bytes, and the openssl command
// verifies the signature. SignLocal runs the steps in the order they need: prepare the message
// with the content's digest, attach the certificate storage, sign, save. The message object is the
// state that matters: used again, it keeps its one signature and the certificates it has gathered,
// and several tests depend on that. Tests of refusals expect an ECMSError with a fixed code and
// text.
const std::string kContent = "%PDF-1.7 pretend byte ranges of a document\n";

// The message exactly as the PAdES handler prepares it.
void PrepareLikeHandler(TSignedCMSMessage& msg, const std::string& digest) {
    // Creation and these options are done once per message object. A second document finds
    // SignatureCount() at 1 and goes straight to SetContent, so certificates from earlier signings
    // stay in the message.
    if (msg.SignatureCount() == 0) {
        msg.CreateNew({}, false);
        msg.AddSignature();
        TCMSSignature& s = msg.GetSignature(0);
        s.SetContentType(kOID_Data);
        s.Include(csoInsertMessageDigests);
        s.Include(csoIncludeCertToAttributes);
        s.Exclude(csoInsertSigningTime);
        s.SigningCertificate().FSigned = true;
    }
    // Only the digest is handed over, never the document. The layout test confirms that this value
    // reaches the message-digest attribute as it is.
    msg.SetContent(digest, true);
    TCMSSignature& s = msg.GetSignature(0);
    s.SetDigestAlgorithm(ZS_ALGORITHM_DGST_SHA256);
    s.Include(csoForceSigningCertificateV2Usage);
    s.SetFingerprintAlgorithm(ZS_ALGORITHM_DGST_SHA256);
    // A detached message holds the content type but no content, so a verifier has to be given the
    // document separately.
    msg.FDetached = true;
    // Gives definite lengths. OptionalFormsStillVerify sets this to true and gets an outer header
    // of 30 80 in place of 30 82.
    msg.FUseUndefSize = false;
}

std::string SignLocal(TSignedCMSMessage& msg, TMemoryCertStorage& store,
                      const std::string& content = kContent) {
    // The content is hashed here, so a later OpenSSLVerifies call must be given exactly the same
    // bytes.
    PrepareLikeHandler(msg, THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, content));
    msg.SetCertStorage(&store);
    // Signs with the first entry of the storage, which must therefore hold at least one
    // certificate.
    msg.GetSignature(0).Sign(*store.Certificates(0), &store);
    return msg.Save();
}

// Filled from the outside in, one level of the structure per field. Tests index these lists
// directly, so an optional element that appears or disappears shifts the positions after it.
struct Parsed {
    std::vector<Element> signedData;  // children of SignedData
    std::vector<Element> signerInfo;  // children of the one SignerInfo
    std::vector<Element> attrs;       // the signed attributes
};

Parsed Parse(const std::string& cms) {
    Parsed p;
    der::Reader top(cms);
    auto ci = Children(top.Expect(der::kSequence).content);
    // Bytes after the outer SEQUENCE would make the message longer than its own length says, so
    // they count as a failure.
    EXPECT_TRUE(top.AtEnd());
    EXPECT_EQ(ci.size(), 2u);
    EXPECT_EQ(ci[0].whole, der::ObjectIdentifier(kOID_SignedData));
    // The [0] wrapper around SignedData is explicit: its content is a complete SEQUENCE with its
    // own header, which has to be opened once more.
    der::Reader explicit0(ci[1].content);
    p.signedData = Children(explicit0.Expect(der::kSequence).content);
    // signerInfos is the last element of SignedData, so back() finds it whether or not the
    // optional certificates and crls come before it.
    const Element& signerInfos = p.signedData.back();
    EXPECT_EQ(signerInfos.tag, der::kSet);
    auto signers = Children(signerInfos.content);
    EXPECT_EQ(signers.size(), 1u);
    p.signerInfo = Children(signers.at(0).content);
    // Position 3 presupposes a message with signed attributes. Without them the signature
    // algorithm would move up from 4 to 3 and be read here by mistake.
    p.attrs = Children(p.signerInfo.at(3).content);
    return p;
}

std::string AttrOID(const Element& attr) {
    // Returns tag and length along with the identifier, so the result compares directly with
    // der::ObjectIdentifier.
    return std::string(Children(attr.content).at(0).whole);
}
Element AttrValue(const Element& attr) {
    // An attribute is a SEQUENCE of its type and a SET of values. The attributes read here have
    // one value each; with an empty SET the expectation is recorded and at(0) then throws, which
    // ends the test.
    auto values = Children(Children(attr.content).at(1).content);
    EXPECT_EQ(values.size(), 1u);
    return values.at(0);
}

TEST(CMSSignedData, OpenSSLVerifiesDetachedSignature) {
    TMemoryCertStorage store;
    store.Add(*cmstest::LoadSigner());
    TSignedCMSMessage msg;
    const std::string cms = SignLocal(msg, store);
    EXPECT_TRUE(cmstest::OpenSSLVerifies(cms, kContent));
    // One added byte changes the document's digest, so this shows that the verifier really
    // compares the content and not just the signature over the attributes.
    EXPECT_FALSE(cmstest::OpenSSLVerifies(cms, kContent + "x"));
    EXPECT_EQ(msg.GetSignature(0).State(), cssSigned);
}

TEST(CMSSignedData, LayoutIsTheExpectedDER) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer);
    TSignedCMSMessage msg;
    const std::string digest = THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, kContent);
    const std::string cms = SignLocal(msg, store);

    // 30 is a SEQUENCE and 82 announces two length bytes, the shortest form for a content of 256
    // to 65535 bytes.
    EXPECT_EQ(cms.substr(0, 2), "\x30\x82");
    const Parsed p = Parse(cms);
    const std::string sha256AlgId =
        der::Sequence(der::ObjectIdentifier("2.16.840.1.101.3.4.2.1") + der::Null());
    // version, digestAlgorithms, encapContentInfo, certificates, signerInfos: no crls.
    ASSERT_EQ(p.signedData.size(), 5u);
    // Version 1 goes with plain data content and a signer named by issuer and serial number. Other
    // content types or a signer named by key identifier call for version 3.
    EXPECT_EQ(p.signedData[0].whole, der::Integer(1));
    EXPECT_EQ(p.signedData[1].whole, der::Set(sha256AlgId));
    // The sequence ends after the type. A [0] element behind it would embed the document and the
    // signature would no longer be detached.
    EXPECT_EQ(p.signedData[2].whole, der::Sequence(der::ObjectIdentifier(kOID_Data)));
    // A0 is 80 for a context-specific tag plus 20 for constructed, number 0. The tag is implicit
    // and replaces that of the SET, so the content starts right away with the first certificate.
    EXPECT_EQ(p.signedData[3].tag, 0xA0);
    EXPECT_EQ(p.signedData[3].content, signer->DER());

    // version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature.
    ASSERT_EQ(p.signerInfo.size(), 6u);
    EXPECT_EQ(p.signerInfo[0].whole, der::Integer(1));
    EXPECT_EQ(
        p.signerInfo[1].whole,
        der::Sequence(signer->IssuerNameDER() + der::IntegerFromContent(signer->SerialNumber())));
    EXPECT_EQ(p.signerInfo[2].whole, sha256AlgId);
    EXPECT_EQ(p.signerInfo[3].tag, 0xA0);
    EXPECT_EQ(p.signerInfo[4].whole,
              der::Sequence(der::ObjectIdentifier("1.2.840.113549.1.1.11") + der::Null()));
    EXPECT_EQ(p.signerInfo[5].tag, der::kOctetString);
    // An RSA signature is as long as the modulus: 256 bytes for a key of 2048 bits.
    EXPECT_EQ(p.signerInfo[5].content.size(), 256u);

    // Exactly content-type, message-digest, signing-certificate-v2; no signing time.
    ASSERT_EQ(p.attrs.size(), 3u);
    EXPECT_EQ(AttrOID(p.attrs[0]), der::ObjectIdentifier(kOID_ContentType));
    EXPECT_EQ(AttrValue(p.attrs[0]).whole, der::ObjectIdentifier(kOID_Data));
    EXPECT_EQ(AttrOID(p.attrs[1]), der::ObjectIdentifier(kOID_MessageDigest));
    EXPECT_EQ(AttrValue(p.attrs[1]).whole, der::OctetString(digest));  // not hashed again
    EXPECT_EQ(AttrOID(p.attrs[2]), der::ObjectIdentifier(kOID_SigningCertificateV2));

    // SigningCertificateV2 { certs { ESSCertIDv2 { certHash, issuerSerial } } }: no
    // hashAlgorithm (SHA-256 is the default), serial equal to the SignerInfo's.
    auto certs = Children(AttrValue(p.attrs[2]).content);
    ASSERT_EQ(certs.size(), 1u);
    auto ids = Children(certs[0].content);
    ASSERT_EQ(ids.size(), 1u);
    auto essCertId = Children(ids[0].content);
    ASSERT_EQ(essCertId.size(), 2u);
    EXPECT_EQ(essCertId[0].whole,
              der::OctetString(THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, signer->DER())));
    // The outer sequence is the issuerSerial, the inner one its list of general names. A directory
    // name is choice 4 there, and its tag is explicit because Name is itself a CHOICE.
    EXPECT_EQ(essCertId[1].whole,
              der::Sequence(der::Sequence(der::Explicit(4, signer->IssuerNameDER())) +
                            der::IntegerFromContent(signer->SerialNumber())));

    // The signature covers the SET-tagged form of exactly the bytes in the SignerInfo.
    std::string set = std::string(p.signerInfo[3].whole);
    // In the SignerInfo the attributes carry the tag A0, but the signature is computed over them
    // with the SET tag 31. Length and content are the same in both, so exchanging the first byte
    // is enough.
    set[0] = der::kSet;
    EXPECT_EQ(msg.GetSignature(0).Signer().FAuthenticatedAttributesPlain, set);
}

TEST(CMSSignedData, OutputIsCanonicalDER) {
    TMemoryCertStorage store;
    store.Add(*cmstest::LoadSigner());
    TSignedCMSMessage msg;
    const std::string cms = SignLocal(msg, store);
    // OpenSSL re-encodes what it parses in DER; a canonical input comes back unchanged.
    const auto* in = reinterpret_cast<const unsigned char*>(cms.data());
    // The call moves the pointer it is given past what it parsed, which is why it gets the
    // separate variable in and not the string's own data pointer.
    CMS_ContentInfo* ci = d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(cms.size()));
    ASSERT_NE(ci, nullptr);
    // With a null pointer i2d_CMS_ContentInfo allocates the buffer itself. The caller then owns it
    // and must release it with OPENSSL_free.
    unsigned char* out = nullptr;
    const int len = i2d_CMS_ContentInfo(ci, &out);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len)), cms);
    OPENSSL_free(out);
    CMS_ContentInfo_free(ci);
    // No indefinite length anywhere: the strict reader walks the whole tree.
    std::function<void(std::string_view)> walk = [&](std::string_view data) {
        for (const auto& e : Children(data)) {
            // Bit 20 marks a constructed element. A SEQUENCE (30) is entered, while the content of
            // an OCTET STRING (04) is plain data and must not be read as nested elements.
            if ((e.tag & 0x20) != 0) {
                walk(e.content);
            }
        }
    };
    EXPECT_NO_THROW(walk(cms));
}

TEST(CMSSignedData, CertificatesAccumulateWithoutDuplicates) {
    const auto signer = cmstest::LoadSigner();
    const auto signer2 = cmstest::LoadSigner("signer2");
    TMemoryCertStorage store;
    store.Add(*signer);
    store.Add(*signer);  // the same certificate twice still gives one copy
    TSignedCMSMessage msg;
    const std::string first = SignLocal(msg, store, "document one");
    // The same message signs again, so the certificate is offered a second time and must still be
    // there once.
    const std::string second = SignLocal(msg, store, "document two");
    EXPECT_EQ(msg.Certificates().size(), 1u);
    const Parsed a = Parse(first);
    const Parsed b = Parse(second);
    EXPECT_EQ(a.signedData[3].whole, b.signedData[3].whole);
    // Only the message digest differs between the two documents' signed attributes.
    EXPECT_EQ(a.attrs[0].whole, b.attrs[0].whole);
    EXPECT_NE(a.attrs[1].whole, b.attrs[1].whole);
    EXPECT_EQ(a.attrs[2].whole, b.attrs[2].whole);

    // Switching certificate keeps the earlier one in the message, in order.
    TMemoryCertStorage store2;
    // The second storage holds signer2 alone, so the first certificate in the result can only come
    // from the message's own list.
    store2.Add(*signer2);
    const std::string third = SignLocal(msg, store2, "document three");
    ASSERT_EQ(msg.Certificates().size(), 2u);
    EXPECT_EQ(msg.Certificates()[0], signer->DER());
    EXPECT_EQ(msg.Certificates()[1], signer2->DER());
    EXPECT_EQ(Parse(third).signedData[3].content, signer->DER() + signer2->DER());
    EXPECT_TRUE(cmstest::OpenSSLVerifies(third, "document three"));
}

TEST(CMSSignedData, RemoteSigningGetsTheAttributesDigest) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer, false);  // remote: the storage has no key
    TSignedCMSMessage msg;
    PrepareLikeHandler(msg, THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, kContent));
    std::string seen;
    // The callback gets the hash, puts the raw signature into out and returns whether signing was
    // accepted. A return of false ends in error 9266, as the failure test shows.
    auto callback = [&](void*, void*, const std::string& hash, std::string& out) {
        seen = hash;
        out = signer->SignHash(ZS_ALGORITHM_DGST_SHA256, hash);
        return true;
    };
    msg.GetSignature(0).SignRemote(*store.Certificates(0), false, &store, nullptr, callback);
    const std::string cms = msg.Save();
    EXPECT_EQ(seen,
              THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256,
                                  msg.GetSignature(0).Signer().FAuthenticatedAttributesPlain));
    EXPECT_TRUE(cmstest::OpenSSLVerifies(cms, kContent));

    // An empty answer still gives the full structure, with an empty signature value.
    auto empty = [](void*, void*, const std::string&, std::string&) { return true; };
    msg.GetSignature(0).SignRemote(*store.Certificates(0), false, &store, nullptr, empty);
    // The same signature object was signed twice. Parse expects a single SignerInfo, so the second
    // run must have replaced the first and not added to it.
    const std::string emptyCms = msg.Save();
    const Parsed p = Parse(emptyCms);
    EXPECT_EQ(p.signerInfo[5].whole, der::OctetString(""));
    EXPECT_EQ(p.attrs.size(), 3u);
}

TEST(CMSSignedData, FailuresCarryCodesAndLeaveMessageUsable) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage noKey;
    noKey.Add(*signer, false);
    TSignedCMSMessage msg;
    // The digest belongs to no document: the cases below stop with an error, and SignLocal sets a
    // real digest at the end.
    PrepareLikeHandler(msg, std::string(32, '\x11'));
    struct Case {
        const char* name;
        std::function<void()> run;
        int code;
        const char* message;
    } cases[] = {
        {"no private key", [&] { msg.GetSignature(0).Sign(*noKey.Certificates(0), &noKey); }, 9249,
         "Private key not found"},
        {"remote refused",
         [&] {
             msg.GetSignature(0).SignRemote(
                 *noKey.Certificates(0), false, &noKey, nullptr,
                 [](void*, void*, const std::string&, std::string&) { return false; });
         },
         9266, "Remote signing failed"},
        {"no callback",
         [&] {
             // An empty callback is reported exactly like a refusal by the remote side, with the
             // same code and text.
             msg.GetSignature(0).SignRemote(*noKey.Certificates(0), false, &noKey, nullptr, {});
         },
         9266, "Remote signing failed"},
    };
    for (auto& c : cases) {
        // A missing error is recorded without leaving the loop, so the other cases still run. An
        // exception of another type is not caught here and fails the test as a whole.
        try {
            c.run();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ECMSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
            EXPECT_STREQ(e.what(), c.message) << c.name;
            EXPECT_STREQ(e.ClassName(), "ECMSError");
        }
    }
    // A v1 identifier needs a 20-byte SHA-1 value.
    TCMSSignerIdentifier v1;
    // 32 bytes is the length of a SHA-256 value, 12 more than the v1 form can take.
    v1.FHash.FHashValue = std::string(32, 'a');
    v1.FSerialNumber = "\x01";
    EXPECT_THROW(v1.Encode(), ECMSError);

    // The same message object then signs correctly.
    TMemoryCertStorage store;
    store.Add(*signer);
    // SignLocal finds the signature that failed three times and uses it again, so anything left
    // over from those attempts would show up here as a signature that does not verify.
    EXPECT_TRUE(cmstest::OpenSSLVerifies(SignLocal(msg, store), kContent));
}

TEST(CMSSignedData, OptionalFormsStillVerify) {
    // Signing time, the v1 signing-certificate and indefinite lengths are never used for
    // PDF signatures, but a message built with them must remain valid CMS.
    TMemoryCertStorage store;
    store.Add(*cmstest::LoadSigner());
    TSignedCMSMessage msg;
    PrepareLikeHandler(msg, THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, kContent));
    TCMSSignature& s = msg.GetSignature(0);
    s.Include(csoInsertSigningTime);
    // The SHA-1 fingerprint is what brings in the v1 signing-certificate attribute looked for
    // below, in place of the v2 one.
    s.SetFingerprintAlgorithm(ZS_ALGORITHM_DGST_SHA1);
    msg.FUseUndefSize = true;
    s.Sign(*store.Certificates(0), &store);
    const std::string cms = msg.Save();
    // 80 in the length position means indefinite length: the end is marked by two zero bytes and
    // not counted beforehand.
    EXPECT_EQ(cms.substr(0, 2), "\x30\x80");
    EXPECT_NE(cms.find(store.Certificates(0)->DER()), std::string::npos);
    EXPECT_TRUE(cmstest::OpenSSLVerifies(cms, kContent));
    const auto& attrs = s.Signer().FAuthenticatedAttributes;
    // Content type, message digest, signing time and signing certificate: one more than in a PDF
    // signature, because of the signing time.
    ASSERT_EQ(attrs.Count(), 4u);
    EXPECT_GE(attrs.IndexOf(kOID_SigningTime), 0);
    EXPECT_GE(attrs.IndexOf(kOID_SigningCertificate), 0);
}

// Each key type gets its own signature algorithm, or a clear refusal before anything is signed:
// RSA-PSS keys would otherwise be used for PKCS#1 v1.5, and a DSA key only serves its own hash.
TEST(CMSSignedData, KeyTypes) {
    struct Case {
        const char* fixture;
        int hash;
        int code;                  // 0: signs
        std::string message;       // the refusal
        const char* signatureOid;  // when it signs
        bool nullParams;
    } cases[] = {
        {"signer", ZS_ALGORITHM_DGST_SHA256, 0, "", "1.2.840.113549.1.1.11", true},
        {"ec256", ZS_ALGORITHM_DGST_SHA256, 0, "", "1.2.840.10045.4.3.2", false},
        {"ec384", ZS_ALGORITHM_DGST_SHA384, 0, "", "1.2.840.10045.4.3.3", false},
        {"dsa", ZS_ALGORITHM_DGST_SHA256, 0, "", "1.2.840.10040.4.1", false},
        {"dsa", ZS_ALGORITHM_DGST_SHA1, 9223, "Invalid hash algorithm", "", false},
        {"dsa", ZS_ALGORITHM_DGST_SHA512, 9223, "Invalid hash algorithm", "", false},
        {"rsapss", ZS_ALGORITHM_DGST_SHA256, 9248,
         "Unsupported algorithm: " + std::to_string(ZS_ALGORITHM_PK_RSAPSS), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.hash));
        TMemoryCertStorage store;
        store.Add(*cmstest::LoadSigner(c.fixture));
        const TX509Certificate& cert = *store.Certificates(0);
        TSignedCMSMessage msg;
        PrepareLikeHandler(msg, THashFunction::Hash(c.hash, kContent));
        msg.SetCertStorage(&store);
        TCMSSignature& s = msg.GetSignature(0);
        // Has to follow PrepareLikeHandler, which sets SHA-256. The digest handed over was made
        // with c.hash, and the two must agree or the message would declare the wrong algorithm.
        s.SetDigestAlgorithm(c.hash);
        bool remoteCalled = false;
        const auto remote = [&](void*, void*, const std::string& hash, std::string& out) {
            remoteCalled = true;
            out = cert.SignHash(c.hash, hash);
            return true;
        };
        // Local and remote signing go through the same signature object in turn, so both paths
        // must choose the same algorithm and refuse the same keys.
        for (const bool isRemote : {false, true}) {
            try {
                if (isRemote) {
                    s.SignRemote(cert, false, &store, nullptr, remote);
                } else {
                    s.Sign(cert, &store);
                }
                // Reached only when nothing was thrown, so a case with an expected code fails here
                // if it signs.
                EXPECT_EQ(c.code, 0) << "signed, remote " << isRemote;
            } catch (const ECMSError& e) {
                EXPECT_EQ(e.ErrorCode(), c.code);
                EXPECT_EQ(e.what(), c.message);
                // The refusal has to come before the remote service is asked, since a signature
                // made there could not be taken back.
                EXPECT_FALSE(remoteCalled);
                continue;
            }
            const std::string cms = msg.Save();
            EXPECT_TRUE(cmstest::OpenSSLVerifies(cms, kContent)) << "remote " << isRemote;
            const std::string oid = der::ObjectIdentifier(c.signatureOid);
            // Position 4 is the signature algorithm. RSA carries explicit NULL parameters, while
            // for ECDSA and DSA the identifier stands alone.
            EXPECT_EQ(Parse(cms).signerInfo.at(4).whole,
                      der::Sequence(c.nullParams ? oid + der::Null() : oid));
        }
    }
}

// A key that is not the certificate's own (a card whose key and certificate share an id but not
// a key pair) must not yield a signature that is reported as made and fails every verifier.
TEST(CMSSignedData, KeyOfAnotherCertificateIsRefused) {
    // Three kinds of mismatch: another key of the same type, a key on another curve and a key of
    // another type.
    const struct {
        const char* cert;
        const char* key;
    } cases[] = {{"signer", "signer2"}, {"ec256", "ec384"}, {"signer", "ec256"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " with the key of " + c.key);
        // LoadSigner always pairs a certificate with the key of the same base name, so the mixed
        // pair is put together by hand.
        auto cert = TX509Certificate::LoadFromFile(cmstest::DataPath(std::string(c.cert) + ".pem"));
        cert->SetPrivateKey(
            TOpenSSLPrivateKey::LoadFromFile(cmstest::DataPath(std::string(c.key) + ".key")));
        TMemoryCertStorage store;
        store.Add(*cert);
        TSignedCMSMessage msg;
        PrepareLikeHandler(msg, THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, kContent));
        msg.SetCertStorage(&store);
        TCMSSignature& s = msg.GetSignature(0);
        s.SetDigestAlgorithm(ZS_ALGORITHM_DGST_SHA256);
        try {
            s.Sign(*store.Certificates(0), &store);
            ADD_FAILURE() << "signed with a key that is not the certificate's";
        } catch (const ECMSError& e) {
            // A key that does not match is reported just like a missing one.
            EXPECT_EQ(e.ErrorCode(), ZS_CMS_ERROR_NO_PRIVATE_KEY);
            EXPECT_STREQ(e.what(), "Private key not found");
        }
    }
}

}  // namespace
