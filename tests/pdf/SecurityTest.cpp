// Security layer: digests, AES, DER writer and reader, certificates and storages.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "CMSTestSupport.h"
#include "pdf/Security.h"

namespace {

// The loop variable is unsigned so that a byte above 0x7f gives table indexes from 0 to 15. A
// signed char would shift to a negative index. For 0xd2 the two steps append 'd' (13) and then
// '2'.
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Reads two digits at a time, so "0a10" becomes the bytes 10 and 16. The bound i + 1 < size drops
// a lone last digit. std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST(SecurityHash, KnownDigestsAndIncrementalUpdates) {
    struct Case {
        int alg;
        const char* abc;
    } cases[] = {
        {ZS_ALGORITHM_DGST_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {ZS_ALGORITHM_DGST_SHA256,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {ZS_ALGORITHM_DGST_SHA384,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {ZS_ALGORITHM_DGST_SHA512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c2"
         "3a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    const std::string big(100000, 'x');
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(THashFunction::Hash(c.alg, "abc")), c.abc) << c.alg;
        // No digest value is compared for empty input; the check is that hashing nothing still
        // yields a full-length result.
        EXPECT_EQ(THashFunction::Hash(c.alg, "").size(), HashSize(c.alg));
        // Fed in uneven pieces, the digest equals the one-shot digest.
        THashFunction h(c.alg);
        // 100000 bytes make twelve pieces of 8191 and a last one of 1708, which substr shortens by
        // itself. 8191 is odd, so the pieces do not line up with the block size of a hash and
        // partly filled blocks must carry over between calls.
        for (std::size_t pos = 0; pos < big.size(); pos += 8191) {
            h.Update(std::string_view(big).substr(pos, 8191));
        }
        EXPECT_EQ(h.Finish(), THashFunction::Hash(c.alg, big));
        // Reset makes the finished object usable again. If anything of the 100000 bytes stayed in
        // its state, the digest of "abc" would no longer match the known one.
        h.Reset();
        h.Update("abc");
        EXPECT_EQ(Hex(h.Finish()), c.abc);
    }
    // An algorithm number outside the supported set is refused at construction, before data can be
    // fed in.
    EXPECT_THROW(THashFunction(0x1234), ECryptoError);
}

TEST(SecurityRandom, DistinctBytesOfRequestedSize) {
    const std::string a = RandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest 32 byte draws coincide with a chance of about 1 in 2^256, so equality here means
    // the generator repeats itself.
    EXPECT_NE(a, RandomBytes(32));
    EXPECT_TRUE(RandomBytes(0).empty());
}

TEST(SecurityAES, NistVectorRoundTripAndErrors) {
    // SP 800-38A F.2.5, first block; PKCS#7 padding then adds one block.
    const std::string key =
        Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::string iv = Unhex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = Unhex("6bc1bee22e409f96e93d7e117393172a");
    const std::string cipher = TAES256CBC::Encrypt(key, iv, plain);
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(Hex(cipher.substr(0, 16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    EXPECT_EQ(TAES256CBC::Decrypt(key, iv, cipher), plain);

    // Pieces of any size give the same ciphertext as one call.
    const std::string data = RandomBytes(70000);
    TAES256CBC enc(TAES256CBC::Direction::Encrypt, key, iv);
    std::string pieces;
    // 4097 is 256 blocks of 16 bytes plus one, so the rest carried into the next call grows by a
    // byte each time and the cipher is tried with differently filled buffers. Seventeen full
    // pieces leave a last one of 351 bytes.
    for (std::size_t pos = 0; pos < data.size(); pos += 4097) {
        pieces += enc.Update(std::string_view(data).substr(pos, 4097));
    }
    // 70000 is exactly 4375 blocks, so the padding is a whole block of its own and the ciphertext
    // has 70016 bytes. Without Finish that last block would be absent and decryption could not
    // remove the padding.
    pieces += enc.Finish();
    EXPECT_EQ(pieces, TAES256CBC::Encrypt(key, iv, data));
    EXPECT_EQ(TAES256CBC::Decrypt(key, iv, pieces), data);

    // A 16 byte key is an AES-128 key; it is refused rather than stretched or padded to the 32
    // bytes this mode needs.
    EXPECT_THROW(TAES256CBC::Encrypt(key.substr(0, 16), iv, plain), ECryptoError);
    std::string wrongKey = key;
    // CBC has no authentication, so a wrong key shows up only as broken padding in the last block.
    // A random wrong key would pass that check about once in 256 times; key, IV and text are fixed
    // here, so the outcome is the same on each run.
    wrongKey[0] ^= 1;
    EXPECT_THROW(TAES256CBC::Decrypt(wrongKey, iv, cipher), ECryptoError);
}

TEST(SecurityDER, EncodesPrimitivesCanonically) {
    // An object identifier packs its first two arcs into one number: 1.2 gives 40 * 1 + 2 = 0x2a
    // and 2.16 gives 0x60. Later arcs use base 128 with the high bit set on all but the last byte,
    // so 840 = 6 * 128 + 72 becomes 86 48. Integers take the fewest two's complement bytes: 128
    // needs a leading 00 to stay positive, and -129 is ff7f. Lengths up to 127 fit one byte; 128
    // needs 81 80. SetOf sorts the encoded elements, whatever their order on input.
    struct Case {
        std::string got;
        const char* hex;
    } cases[] = {
        {der::ObjectIdentifier("1.2.840.113549.1.7.2"), "06092a864886f70d010702"},
        {der::ObjectIdentifier("2.16.840.1.101.3.4.2.1"), "0609608648016503040201"},
        {der::ObjectIdentifier("1.2.840.113549.1.9.16.2.47"), "060b2a864886f70d010910022f"},
        {der::Integer(0), "020100"},
        {der::Integer(1), "020101"},
        {der::Integer(127), "02017f"},
        {der::Integer(128), "02020080"},
        {der::Integer(-1), "0201ff"},
        {der::Integer(-129), "0202ff7f"},
        {der::Null(), "0500"},
        {der::OctetString(std::string(127, 'a')).substr(0, 2), "047f"},
        {der::OctetString(std::string(128, 'a')).substr(0, 3), "048180"},
        {der::OctetString(std::string(256, 'a')).substr(0, 4), "04820100"},
        {der::OctetString(std::string(65536, 'a')).substr(0, 5), "0483010000"},
        {der::SetOf({"\x04\x01\x02", std::string("\x04\x01\x01", 3), "\x02\x01\x05"}),
         "3109020105040101040102"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.got), c.hex);
    }
    // The shorter encoding is padded with zeros when compared.
    EXPECT_TRUE(der::SetOfLess(std::string("\x30\x01", 2), std::string("\x30\x01\x01", 3)));
    // After padding, 30 01 and 30 01 00 are equal, so neither is less than the other. A strict
    // ordering must answer false here, or sorting with it is undefined.
    EXPECT_FALSE(der::SetOfLess(std::string("\x30\x01", 2), std::string("\x30\x01\x00", 3)));
    // The first differing byte decides before length matters: 0x31 is above 0x30, although the
    // second string is longer.
    EXPECT_FALSE(der::SetOfLess(std::string("\x31", 1), std::string("\x30\xff", 2)));
    EXPECT_EQ(der::OIDToString(der::OIDContent("1.2.840.113549.1.9.16.2.47")),
              "1.2.840.113549.1.9.16.2.47");
    // The refused forms are an empty text, a single arc, a first arc above 2, a second arc above
    // 39 under arc 1, an empty arc and a non-digit. "1.40" would encode as 40 + 40 = 80, which
    // reads back as 2.0.
    for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2a"}) {
        EXPECT_THROW(der::OIDContent(bad), der::EDERError) << bad;
    }
}

TEST(SecurityDER, ReaderRejectsMalformedInput) {
    // The encoded sequence is 30 05 02 01 05 05 00: three bytes of integer and two of null inside
    // a five byte content.
    const std::string seq = der::Sequence(der::Integer(5) + der::Null());
    auto kids = der::Children(der::Reader(seq).Expect(der::kSequence).content);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].tag, der::kInteger);
    // In turn: the indefinite length 0x80, which DER forbids; a length of 5 with two bytes left; a
    // tag with no length; and a four byte length of 0xffffffff, where adding it to a 32-bit
    // position would wrap around.
    for (const std::string& bad :
         {std::string("\x30\x80\x00\x00", 4), std::string("\x30\x05\x02\x01", 4),
          std::string("\x04", 1), std::string("\x04\x84\xff\xff\xff\xff", 6)}) {
        EXPECT_THROW(der::Reader(bad).Next(), der::EDERError);
    }
    // The element itself is well formed; the error comes from the tag alone.
    EXPECT_THROW(der::Reader(seq).Expect(der::kSet), der::EDERError);
}

TEST(SecurityX509, ParsesFixtureCertificate) {
    const auto pem = TX509Certificate::LoadFromFile(cmstest::DataPath("signer.pem"));
    const auto der = TX509Certificate::LoadFromFile(cmstest::DataPath("signer.der"));
    EXPECT_TRUE(pem->Equals(*der));
    // The PEM copy must decode to exactly the bytes of the DER file, since signatures and digests
    // of a certificate cover its encoding and not its fields.
    EXPECT_EQ(pem->DER(), ReadFileBytes(cmstest::DataPath("signer.der")));
    EXPECT_EQ(pem->Version(), 3);
    EXPECT_EQ(pem->SerialNumber().size(), 16u);
    EXPECT_EQ(pem->SubjectRDN("2.5.4.3"), "ROSSI MARIO");
    EXPECT_EQ(pem->SubjectRDN("2.5.4.5"), "TINIT-RSSMRA80A01H501U");
    EXPECT_EQ(pem->SubjectRDN("2.5.4.10"), "NON PRESENTE");
    EXPECT_EQ(pem->IssuerRDN("2.5.4.3"), "ZeltaSign Test Qualified CA");
    ASSERT_EQ(pem->SubjectEntries().size(), 4u);
    EXPECT_EQ(pem->SubjectEntries()[0].oid, "2.5.4.6");
    EXPECT_EQ(pem->SubjectEntries()[0].tag, 0x13);  // PrintableString kept
    EXPECT_EQ(pem->SubjectEntries()[3].group, 3);
    EXPECT_EQ(pem->PublicKeyAlgorithm(), ZS_ALGORITHM_PK_RSA);
    EXPECT_EQ(pem->KeyBits(), 2048);
    EXPECT_EQ(pem->SignatureAlgorithmOID(), "1.2.840.113549.1.1.11");
    EXPECT_FALSE(pem->SelfSigned());
    EXPECT_TRUE(TX509Certificate::LoadFromFile(cmstest::DataPath("ca.pem"))->SelfSigned());
    // Both tm_year values count from 1900, so their difference is in calendar years.
    EXPECT_GE(pem->ValidTo().tm_year, pem->ValidFrom().tm_year + 99);
    EXPECT_FALSE(pem->HasPrivateKey());
    // The digest has the right 32 bytes for SHA-256, which leaves the missing private key as the
    // reason for the error.
    EXPECT_THROW(pem->SignHash(ZS_ALGORITHM_DGST_SHA256, std::string(32, 'a')), ECertificateError);
}

TEST(SecurityX509, RejectsGarbageAndTrailingBytes) {
    const std::string der = ReadFileBytes(cmstest::DataPath("signer.der"));
    // The cut and the extended certificate differ from a valid one by a single byte. The extended
    // one matters because OpenSSL's DER parser stops at the end of the structure and does not
    // complain about what follows, so the loader has to notice the extra byte.
    for (const std::string& bad :
         {std::string(), std::string("not a certificate"), der.substr(0, der.size() - 1), der + "x",
          std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
        EXPECT_THROW(TX509Certificate::LoadFromBuffer(bad), ECertificateError);
    }
}

TEST(SecurityX509, OpenSSLKeySignsVerifiablePkcs1) {
    const auto cert = cmstest::LoadSigner();
    const std::string digest = THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, "hello");
    const std::string sig = cert->SignHash(ZS_ALGORITHM_DGST_SHA256, digest);
    ASSERT_EQ(sig.size(), 256u);
    // Recover the PKCS#1 block with the public key: it must be the SHA-256 DigestInfo.
    EVP_PKEY* pub = X509_get0_pubkey(cert->Handle());
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub, nullptr));
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    std::string out(256, '\0');
    // OpenSSL reads outLen as the buffer capacity and overwrites it with the recovered length,
    // here 19 + 32 = 51. The resize below relies on that.
    std::size_t outLen = out.size();
    ASSERT_EQ(
        EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                                reinterpret_cast<const unsigned char*>(sig.data()), sig.size()),
        1);
    out.resize(outLen);
    EXPECT_EQ(out, EncodeDigestInfo(ZS_ALGORITHM_DGST_SHA256, digest));
    // The 19 byte prefix ends in 04 20, the header of a 32 byte octet string, so the digest
    // follows directly. It also shows that SignHash takes a finished digest and does not hash it
    // again.
    EXPECT_EQ(Hex(out.substr(0, 19)), "3031300d060960864801650304020105000420");
}

TEST(SecurityStorage, MemoryStorageSharesKeysOnRequest) {
    const auto signer = cmstest::LoadSigner();
    TMemoryCertStorage store;
    store.Add(*signer);
    // The same certificate may be stored twice. Passing false leaves the private key out of this
    // entry, while the entry before it keeps one.
    store.Add(*signer, false);
    ASSERT_EQ(store.Count(), 2u);
    EXPECT_TRUE(store.Certificates(0)->HasPrivateKey());
    EXPECT_FALSE(store.Certificates(1)->HasPrivateKey());
    // Equal handles show that the key is shared and not duplicated.
    EXPECT_EQ(store.Certificates(0)->PrivateKey(), signer->PrivateKey());
    // With two equal certificates stored, the index of the first one is returned.
    EXPECT_EQ(store.IndexOf(*signer), 0);
    // Dropping the key from the source leaves the stored copy signing.
    signer->SetPrivateKey(nullptr);
    EXPECT_TRUE(store.Certificates(0)->HasPrivateKey());
    // Removal moves later entries down, so the keyless certificate becomes index 0 and index 1 is
    // out of range.
    store.Remove(0);
    EXPECT_FALSE(store.Certificates(0)->HasPrivateKey());
    EXPECT_THROW(store.Certificates(1), ECertificateError);
    store.Clear();
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.IndexOf(*signer), -1);
}

}  // namespace
