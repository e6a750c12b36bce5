#pragma once
// Cryptographic primitives of the security layer: algorithm identifiers, hash functions,
// random bytes, AES-256-CBC and the private-key interface every signer goes through.
// Bytes travel as std::string; OpenSSL objects are owned through the deleters below.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/SecurityError.h"

// Algorithm identifiers shared by the engine, the CMS and the token layer.
inline constexpr int ZS_ALGORITHM_DGST_SHA1 = 0x7101;
inline constexpr int ZS_ALGORITHM_DGST_MD5 = 0x7102;
inline constexpr int ZS_ALGORITHM_DGST_MD2 = 0x7103;
inline constexpr int ZS_ALGORITHM_DGST_SHA256 = 0x7104;
inline constexpr int ZS_ALGORITHM_DGST_SHA384 = 0x7105;
inline constexpr int ZS_ALGORITHM_DGST_SHA512 = 0x7106;
inline constexpr int ZS_ALGORITHM_DGST_SHA224 = 0x7107;
inline constexpr int ZS_ALGORITHM_PK_RSA = 0x7201;
inline constexpr int ZS_ALGORITHM_PK_DSA = 0x7202;
inline constexpr int ZS_ALGORITHM_PK_ECDSA = 0x7203;
// RSA keys restricted to PSS (id-RSASSA-PSS): never usable for PKCS#1 v1.5 signatures.
inline constexpr int ZS_ALGORITHM_PK_RSAPSS = 0x7204;
inline constexpr int ZS_ALGORITHM_UNKNOWN = 0x7FFF;

// Failure of a cryptographic operation (OpenSSL or a key store); the message carries the
// library's own reason so the log tells what went wrong.
class ECryptoError : public ESecurityError {
  public:
    static constexpr int kCode = 0x7001;
    explicit ECryptoError(const std::string& message, int code = kCode)
        : ESecurityError(code, message) {}
    const char* ClassName() const noexcept override { return "ECryptoError"; }
};

// Throws ECryptoError with `what` followed by the last OpenSSL error text (queue cleared).
[[noreturn]] void RaiseOpenSSLError(const std::string& what);

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct EvpCipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
struct EvpPkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct X509Deleter {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxDeleter>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Digest of an algorithm identifier; nullptr when the identifier is not a hash.
const EVP_MD* DigestForAlgorithm(int hashAlgorithm) noexcept;
// Size in bytes of the digest, 0 for an unknown identifier.
std::size_t HashSize(int hashAlgorithm) noexcept;
// Dotted OID of the digest algorithm ("2.16.840.1.101.3.4.2.1" for SHA-256), empty if unknown.
std::string HashAlgorithmOID(int hashAlgorithm);

// Incremental hash: Update any number of times, then Finish once (Reset starts over).
class THashFunction {
  public:
    explicit THashFunction(int hashAlgorithm);
    void Update(std::string_view data);
    void Update(const void* data, std::size_t size);
    std::string Finish();
    void Reset();
    int Algorithm() const noexcept { return algorithm_; }

    static std::string Hash(int hashAlgorithm, std::string_view data);

  private:
    int algorithm_;
    const EVP_MD* md_;
    EvpMdCtxPtr ctx_;
};

// Cryptographically strong random bytes.
std::string RandomBytes(std::size_t count);

// AES-256 in CBC mode with PKCS#7 padding, usable over data of any size in pieces.
class TAES256CBC {
  public:
    enum class Direction { Encrypt, Decrypt };
    TAES256CBC(Direction direction, std::string_view key32, std::string_view iv16);
    // Returns the output produced so far; call Finish once at the end.
    std::string Update(std::string_view data);
    std::string Finish();

    static std::string Encrypt(std::string_view key32, std::string_view iv16,
                               std::string_view plain);
    static std::string Decrypt(std::string_view key32, std::string_view iv16,
                               std::string_view cipher);

  private:
    EvpCipherCtxPtr ctx_;
};

// DER DigestInfo { AlgorithmIdentifier { hash OID, NULL }, OCTET STRING digest }: the
// block a PKCS#1 v1.5 signature wraps (RFC 8017, 9.2).
std::string EncodeDigestInfo(int hashAlgorithm, std::string_view digest);

// Public-key algorithm identifier of an OpenSSL key (ZS_ALGORITHM_UNKNOWN for none).
int KeyAlgorithm(const EVP_PKEY* key) noexcept;

// The hash a DSA key is made for, by the size of its subgroup (160 bits: SHA-1, 224: SHA-224,
// 256: SHA-256); ZS_ALGORITHM_UNKNOWN for other keys or sizes.
int DSAKeyHashAlgorithm(const EVP_PKEY* key) noexcept;

// DER ECDSA-Sig-Value SEQUENCE { r INTEGER, s INTEGER } of a raw r || s signature (both
// halves of equal size, as PKCS#11 tokens return them).
std::string EncodeECDSASignature(std::string_view rawRS);

// True when `signature` is the key's signature over `digest` (PKCS#1 v1.5 for RSA, DER for
// DSA and ECDSA); false for any other bytes, a missing key or an unknown hash.
bool VerifyHashSignature(const EVP_PKEY* key, int hashAlgorithm, std::string_view digest,
                         std::string_view signature) noexcept;

// A private key wherever it lives (OpenSSL memory, a PKCS#11 token). The certificate that
// carries it signs through this interface only.
class TPrivateKey {
  public:
    virtual ~TPrivateKey() = default;
    // Public-key algorithm of the key (ZS_ALGORITHM_PK_*).
    virtual int Algorithm() const = 0;
    // Raw signature over a precomputed digest: for RSA, PKCS#1 v1.5 over the DigestInfo of
    // `digest` for `hashAlgorithm`.
    virtual std::string SignHash(int hashAlgorithm, std::string_view digest) = 0;
    // Whether the key material could be taken out of its store.
    virtual bool Exportable() const { return false; }
};

// Key held by OpenSSL in process memory (tests, files).
class TOpenSSLPrivateKey : public TPrivateKey {
  public:
    explicit TOpenSSLPrivateKey(EvpPkeyPtr key);
    // PEM or DER, optionally encrypted PEM with `password`.
    static std::shared_ptr<TOpenSSLPrivateKey> Load(std::string_view data,
                                                    const std::string& password = {});
    static std::shared_ptr<TOpenSSLPrivateKey> LoadFromFile(const std::string& path,
                                                            const std::string& password = {});
    int Algorithm() const override;
    std::string SignHash(int hashAlgorithm, std::string_view digest) override;
    bool Exportable() const override { return true; }
    EVP_PKEY* Handle() const noexcept { return key_.get(); }

  private:
    EvpPkeyPtr key_;
};

// Reads a whole file as bytes; ECryptoError when it cannot be read.
std::string ReadFileBytes(const std::string& path);
