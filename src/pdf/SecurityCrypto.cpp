/*
 * Wraps OpenSSL for hashing, random bytes, AES-256-CBC and the use of keys to sign and verify
 * digests. Hashing, signing and verifying all turn their numeric identifier into an OpenSSL digest
 * through DigestForAlgorithm, so an identifier it does not map is refused by each of them. Hash
 * and cipher objects keep a live context: data goes in through Update, in order, and Finish closes
 * the run. Failing OpenSSL calls mostly end in RaiseOpenSSLError, which throws, while
 * VerifyHashSignature and DSAKeyHashAlgorithm answer with a plain value and clear the error queue
 * themselves.
 */
#include "pdf/SecurityCrypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

#include "pdf/SecurityDER.h"

// Drains the calling thread's whole OpenSSL queue, because an entry left behind would turn up in
// the message of a later, unrelated failure. With nothing queued, the message is `what` alone.
void RaiseOpenSSLError(const std::string& what) {
    std::string reason;
    unsigned long err = 0;
    while ((err = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(err, buf, sizeof buf);
        reason = buf;  // the last one is the closest to the failing call
    }
    throw ECryptoError(reason.empty() ? what : what + ": " + reason);
}

// The digests returned are OpenSSL's own constants, so callers do not free them. MD2 is absent
// here although HashAlgorithmOID knows it: it can be named in a DigestInfo, but not computed,
// signed or verified.
const EVP_MD* DigestForAlgorithm(int hashAlgorithm) noexcept {
    switch (hashAlgorithm) {
        case ZS_ALGORITHM_DGST_SHA1:
            return EVP_sha1();
        case ZS_ALGORITHM_DGST_SHA224:
            return EVP_sha224();
        case ZS_ALGORITHM_DGST_SHA256:
            return EVP_sha256();
        case ZS_ALGORITHM_DGST_SHA384:
            return EVP_sha384();
        case ZS_ALGORITHM_DGST_SHA512:
            return EVP_sha512();
        case ZS_ALGORITHM_DGST_MD5:
            return EVP_md5();
        default:
            return nullptr;
    }
}

std::size_t HashSize(int hashAlgorithm) noexcept {
    const EVP_MD* md = DigestForAlgorithm(hashAlgorithm);
    return md ? static_cast<std::size_t>(EVP_MD_get_size(md)) : 0;
}

std::string HashAlgorithmOID(int hashAlgorithm) {
    switch (hashAlgorithm) {
        case ZS_ALGORITHM_DGST_SHA1:
            return "1.3.14.3.2.26";
        case ZS_ALGORITHM_DGST_MD5:
            return "1.2.840.113549.2.5";
        case ZS_ALGORITHM_DGST_MD2:
            return "1.2.840.113549.2.2";
        case ZS_ALGORITHM_DGST_SHA256:
            return "2.16.840.1.101.3.4.2.1";
        case ZS_ALGORITHM_DGST_SHA384:
            return "2.16.840.1.101.3.4.2.2";
        case ZS_ALGORITHM_DGST_SHA512:
            return "2.16.840.1.101.3.4.2.3";
        case ZS_ALGORITHM_DGST_SHA224:
            return "2.16.840.1.101.3.4.2.4";
        default:
            return {};
    }
}

// The identifier is checked before Reset, which hands md_ to OpenSSL. Once constructed, the object
// is ready for Update.
THashFunction::THashFunction(int hashAlgorithm)
    : algorithm_(hashAlgorithm), md_(DigestForAlgorithm(hashAlgorithm)), ctx_(EVP_MD_CTX_new()) {
    if (md_ == nullptr) {
        throw ECryptoError("Unsupported hash algorithm: " + std::to_string(hashAlgorithm));
    }
    if (!ctx_) {
        RaiseOpenSSLError("Cannot create hash context");
    }
    Reset();
}

// Reuses the same context and drops whatever was fed before, so one object can hash several
// messages in turn.
void THashFunction::Reset() {
    if (EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1) {
        RaiseOpenSSLError("Cannot start hash");
    }
}

void THashFunction::Update(std::string_view data) {
    Update(data.data(), data.size());
}

void THashFunction::Update(const void* data, std::size_t size) {
    // Empty input is skipped because an empty view may carry a null pointer; the hash is unchanged
    // by it.
    if (size != 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
        RaiseOpenSSLError("Cannot update hash");
    }
}

// The buffer starts at the largest digest size and is cut to the length OpenSSL reports, such as
// 32 bytes for SHA-256. The context is spent afterwards: call Reset before feeding it again.
std::string THashFunction::Finish() {
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
        RaiseOpenSSLError("Cannot finish hash");
    }
    out.resize(len);
    return out;
}

std::string THashFunction::Hash(int hashAlgorithm, std::string_view data) {
    THashFunction h(hashAlgorithm);
    h.Update(data);
    return h.Finish();
}

std::string RandomBytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes takes an int, so a larger count raises an error instead of being narrowed. A
    // count of 0 returns an empty string without calling OpenSSL.
    if (count > static_cast<std::size_t>(INT_MAX) ||
        (count != 0 &&
         RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)) {
        RaiseOpenSSLError("Cannot generate random bytes");
    }
    return out;
}

TAES256CBC::TAES256CBC(Direction direction, std::string_view key32, std::string_view iv16)
    : ctx_(EVP_CIPHER_CTX_new()) {
    // OpenSSL gets bare pointers and reads 32 and 16 bytes from them without knowing the real
    // lengths, so the sizes must be exact here.
    if (key32.size() != 32 || iv16.size() != 16) {
        throw ECryptoError("AES-256-CBC needs a 32-byte key and a 16-byte IV");
    }
    if (!ctx_) {
        RaiseOpenSSLError("Cannot create cipher context");
    }
    const auto* key = reinterpret_cast<const unsigned char*>(key32.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(iv16.data());
    // One call serves both directions through the last argument. Padding is left at OpenSSL's
    // default, which is on; Finish relies on that.
    if (EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, key, iv,
                          direction == Direction::Encrypt ? 1 : 0) != 1) {
        RaiseOpenSSLError("Cannot start AES-256-CBC");
    }
}

// The output may be shorter than the input, since the context holds back an incomplete block and,
// when decrypting, also the last full one, which may be padding. Encrypting 20 bytes returns 16
// here and 16 more from Finish.
std::string TAES256CBC::Update(std::string_view data) {
    std::string out;
    // Bounded pieces keep the int-sized OpenSSL lengths safe for inputs of any size.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t pos = 0; pos < data.size(); pos += kPiece) {
        // For 2,500,000 bytes the pieces are 1,048,576, 1,048,576 and 402,848 long. The context
        // carries the chaining across them, so the split does not change the result.
        const std::size_t n = std::min(kPiece, data.size() - pos);
        const std::size_t base = out.size();
        // One block of headroom is needed because bytes held back from an earlier call can come
        // out together with this piece. The string is then cut to what was really written.
        out.resize(base + n + 16);
        int outLen = 0;
        if (EVP_CipherUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out.data() + base),
                             &outLen, reinterpret_cast<const unsigned char*>(data.data() + pos),
                             static_cast<int>(n)) != 1) {
            RaiseOpenSSLError("AES-256-CBC failed");
        }
        out.resize(base + static_cast<std::size_t>(outLen));
    }
    return out;
}

// Encrypting always yields one last block of 16 bytes, even when the data was already a multiple
// of 16. Decrypting strips the padding and yields 0 to 15 bytes. An error here means the length or
// padding was wrong; success does not prove that the key was right, as a wrong key can by chance
// give valid padding.
std::string TAES256CBC::Finish() {
    std::string out(32, '\0');
    int outLen = 0;
    if (EVP_CipherFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen) !=
        1) {
        RaiseOpenSSLError("AES-256-CBC failed (bad key or padding)");
    }
    out.resize(static_cast<std::size_t>(outLen));
    return out;
}

// The result is always longer than the input: 16 bytes become 32, and 20 bytes also become 32.
std::string TAES256CBC::Encrypt(std::string_view key32, std::string_view iv16,
                                std::string_view plain) {
    TAES256CBC c(Direction::Encrypt, key32, iv16);
    std::string out = c.Update(plain);
    out += c.Finish();
    return out;
}

std::string TAES256CBC::Decrypt(std::string_view key32, std::string_view iv16,
                                std::string_view cipher) {
    TAES256CBC c(Direction::Decrypt, key32, iv16);
    std::string out = c.Update(cipher);
    out += c.Finish();
    return out;
}

// For SHA-256 the result is 51 bytes: an inner SEQUENCE of 15 (OID 11, NULL 2, header 2), an OCTET
// STRING of 34 and the outer header of 2.
std::string EncodeDigestInfo(int hashAlgorithm, std::string_view digest) {
    const std::string oid = HashAlgorithmOID(hashAlgorithm);
    if (oid.empty()) {
        throw ECryptoError("Unsupported hash algorithm: " + std::to_string(hashAlgorithm));
    }
    // MD2 is exempt because HashSize returns 0 for it, so its digest length goes unchecked.
    if (digest.size() != HashSize(hashAlgorithm) && hashAlgorithm != ZS_ALGORITHM_DGST_MD2) {
        throw ECryptoError("Digest size does not match its algorithm");
    }
    using namespace der;
    return Sequence(Sequence(ObjectIdentifier(oid) + Null()) + OctetString(digest));
}

// Takes ownership of the key. An empty pointer is refused here, so the methods can use key_
// without checking it.
TOpenSSLPrivateKey::TOpenSSLPrivateKey(EvpPkeyPtr key) : key_(std::move(key)) {
    if (!key_) {
        throw ECryptoError("Empty private key");
    }
}

std::shared_ptr<TOpenSSLPrivateKey> TOpenSSLPrivateKey::Load(std::string_view data,
                                                             const std::string& password) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
    if (!bio) {
        RaiseOpenSSLError("Cannot read private key");
    }
    EVP_PKEY* raw = nullptr;
    // The marker may stand anywhere, so text ahead of the PEM header does no harm. Data without it
    // is parsed as DER, where the password plays no part.
    if (data.find("-----BEGIN") != std::string_view::npos) {
        // With a null callback, OpenSSL takes the last argument as a zero-terminated passphrase.
        raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                      const_cast<char*>(password.c_str()));
    } else {
        raw = d2i_PrivateKey_bio(bio.get(), nullptr);
    }
    if (raw == nullptr) {
        RaiseOpenSSLError("Cannot read private key");
    }
    return std::make_shared<TOpenSSLPrivateKey>(EvpPkeyPtr(raw));
}

std::shared_ptr<TOpenSSLPrivateKey> TOpenSSLPrivateKey::LoadFromFile(const std::string& path,
                                                                     const std::string& password) {
    std::string data = ReadFileBytes(path);
    auto key = Load(data, password);
    OPENSSL_cleanse(data.data(), data.size());
    return key;
}

int TOpenSSLPrivateKey::Algorithm() const {
    return KeyAlgorithm(key_.get());
}

int KeyAlgorithm(const EVP_PKEY* key) noexcept {
    if (key == nullptr)
        return ZS_ALGORITHM_UNKNOWN;
    // The base id folds aliases of a key type into one value. RSA-PSS keeps its own identifier, so
    // the RSA checks that select PKCS#1 v1.5 padding do not match it.
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            return ZS_ALGORITHM_PK_RSA;
        case EVP_PKEY_RSA_PSS:
            return ZS_ALGORITHM_PK_RSAPSS;
        case EVP_PKEY_DSA:
            return ZS_ALGORITHM_PK_DSA;
        case EVP_PKEY_EC:
            return ZS_ALGORITHM_PK_ECDSA;
        default:
            return ZS_ALGORITHM_UNKNOWN;
    }
}

int DSAKeyHashAlgorithm(const EVP_PKEY* key) noexcept {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_DSA) {
        return ZS_ALGORITHM_UNKNOWN;
    }
    // Starting from null makes OpenSSL allocate the number, which is why it is freed below.
    BIGNUM* q = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_Q, &q) != 1 || q == nullptr) {
        // The failure is reported by the return value, so its queued error must not leak into a
        // later message.
        ERR_clear_error();
        return ZS_ALGORITHM_UNKNOWN;
    }
    const int bits = BN_num_bits(q);
    BN_free(q);
    switch (bits) {
        case 160:
            return ZS_ALGORITHM_DGST_SHA1;
        case 224:
            return ZS_ALGORITHM_DGST_SHA224;
        case 256:
            return ZS_ALGORITHM_DGST_SHA256;
        default:
            return ZS_ALGORITHM_UNKNOWN;
    }
}

std::string EncodeECDSASignature(std::string_view rawRS) {
    if (rawRS.empty() || rawRS.size() % 2 != 0) {
        throw ECryptoError("Malformed ECDSA signature (" + std::to_string(rawRS.size()) +
                           " bytes)");
    }
    const std::size_t half = rawRS.size() / 2;
    // Turns one fixed-width half into a minimal DER INTEGER. Leading zeros go, but one byte always
    // stays, so an all-zero half becomes a single 00. Bytes 00 00 81 shrink to 81, get a 00 in
    // front because the top bit would mean negative, and end up as 02 02 00 81.
    auto integer = [](std::string_view magnitude) {
        std::size_t skip = 0;
        while (skip + 1 < magnitude.size() && magnitude[skip] == '\0') {
            ++skip;
        }
        std::string content(magnitude.substr(skip));
        if ((static_cast<unsigned char>(content[0]) & 0x80) != 0) {
            content.insert(content.begin(), '\0');  // stays positive
        }
        return der::IntegerFromContent(content);
    };
    return der::Sequence(integer(rawRS.substr(0, half)) + integer(rawRS.substr(half)));
}

bool VerifyHashSignature(const EVP_PKEY* key, int hashAlgorithm, std::string_view digest,
                         std::string_view signature) noexcept {
    const EVP_MD* md = DigestForAlgorithm(hashAlgorithm);
    if (key == nullptr || md == nullptr) {
        return false;
    }
    // The const_cast is there because OpenSSL's function takes a non-const key.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key), nullptr));
    bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1;
    if (ok && KeyAlgorithm(key) == ZS_ALGORITHM_PK_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
    }
    // Only a result of 1 counts as valid; a mismatch gives 0 and an error can be negative. Each
    // earlier step must have succeeded, or this call is skipped.
    ok = ok &&
         EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
    ERR_clear_error();
    return ok;
}

// `digest` is the bare hash value, not the output of EncodeDigestInfo: with the digest type and
// PKCS#1 v1.5 padding set, OpenSSL builds the DigestInfo itself, and passing one in would wrap it
// twice.
std::string TOpenSSLPrivateKey::SignHash(int hashAlgorithm, std::string_view digest) {
    const EVP_MD* md = DigestForAlgorithm(hashAlgorithm);
    if (md == nullptr) {
        throw ECryptoError("Unsupported hash algorithm: " + std::to_string(hashAlgorithm));
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
        RaiseOpenSSLError("Cannot start signature");
    }
    if (Algorithm() == ZS_ALGORITHM_PK_RSA &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        RaiseOpenSSLError("Cannot select PKCS#1 v1.5 padding");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
    std::size_t sigLen = 0;
    // With a null output this only asks for the largest possible size; nothing is signed yet.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &sigLen, in, digest.size()) != 1) {
        RaiseOpenSSLError("Signature failed");
    }
    std::string sig(sigLen, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLen, in,
                      digest.size()) != 1) {
        RaiseOpenSSLError("Signature failed");
    }
    // The second call stores the real length, which for DER-coded DSA and ECDSA signatures can be
    // below the maximum, so leftover zero bytes are cut off.
    sig.resize(sigLen);
    return sig;
}

std::string ReadFileBytes(const std::string& path) {
    // Binary mode keeps line-ending bytes as they are; translating them would corrupt DER data.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ECryptoError("Cannot read file: " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
