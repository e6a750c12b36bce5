#pragma once
// X.509 certificates and certificate storages of the security layer. OpenSSL parses; the
// certificate may carry a private key wherever it lives (memory, token) behind TPrivateKey.

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/SecurityCrypto.h"

// Certificate data that cannot be parsed or a certificate operation without what it needs.
class ECertificateError : public ESecurityError {
  public:
    static constexpr int kCode = 0x7003;
    explicit ECertificateError(const std::string& message) : ESecurityError(kCode, message) {}
    const char* ClassName() const noexcept override { return "ECertificateError"; }
};

// One attribute of a distinguished name as stored: type OID, the value's content octets
// (no character-set conversion), its string tag and the index of the RDN it belongs to.
struct TNameEntry {
    std::string oid;
    std::string value;
    int tag = 0;
    int group = 0;
};

class TX509Certificate {
  public:
    // Takes ownership of a parsed OpenSSL certificate.
    explicit TX509Certificate(X509Ptr cert);

    // DER or PEM (the first certificate of a PEM text).
    static std::shared_ptr<TX509Certificate> LoadFromBuffer(std::string_view data);
    static std::shared_ptr<TX509Certificate> LoadFromFile(const std::string& path);

    // Same certificate and same private key reference, a separate object.
    std::shared_ptr<TX509Certificate> Clone(bool withPrivateKey = true) const;

    const std::string& DER() const noexcept { return der_; }
    std::size_t CertificateSize() const noexcept { return der_.size(); }
    bool Equals(const TX509Certificate& other) const noexcept { return der_ == other.der_; }

    int Version() const;               // 1, 2 or 3
    std::string SerialNumber() const;  // INTEGER content octets, as stored
    const std::vector<TNameEntry>& IssuerEntries() const noexcept { return issuer_; }
    const std::vector<TNameEntry>& SubjectEntries() const noexcept { return subject_; }
    // First value of an attribute of the name, empty when absent.
    std::string IssuerRDN(std::string_view oid) const;
    std::string SubjectRDN(std::string_view oid) const;
    // The Name encodings exactly as they appear in the certificate.
    std::string IssuerNameDER() const;
    std::string SubjectNameDER() const;
    // Validity as held in the certificate (UTC, no time-zone conversion).
    std::tm ValidFrom() const;
    std::tm ValidTo() const;
    std::string SignatureAlgorithmOID() const;
    std::string SignatureValue() const;
    bool SelfSigned() const;

    int PublicKeyAlgorithm() const;  // ZS_ALGORITHM_PK_*
    int KeyBits() const;
    // For a DSA key the hash it is made for (DSAKeyHashAlgorithm), else ZS_ALGORITHM_UNKNOWN.
    int DSAKeyHashAlgorithm() const;

    bool HasPrivateKey() const noexcept { return static_cast<bool>(key_); }
    const std::shared_ptr<TPrivateKey>& PrivateKey() const noexcept { return key_; }
    void SetPrivateKey(std::shared_ptr<TPrivateKey> key) { key_ = std::move(key); }
    // Signature over a precomputed digest with the attached private key.
    std::string SignHash(int hashAlgorithm, std::string_view digest) const;
    // True when `signature` over `digest` verifies with the certificate's public key.
    bool VerifiesHash(int hashAlgorithm, std::string_view digest, std::string_view signature) const;

    X509* Handle() const noexcept { return cert_.get(); }

  private:
    X509Ptr cert_;
    std::string der_;
    std::vector<TNameEntry> issuer_;
    std::vector<TNameEntry> subject_;
    std::shared_ptr<TPrivateKey> key_;
};

using TX509CertificatePtr = std::shared_ptr<TX509Certificate>;

// Any place certificates come from, indexed from 0 in the store's own order.
class TCertificateStorage {
  public:
    virtual ~TCertificateStorage() = default;
    virtual std::size_t Count() = 0;
    virtual TX509CertificatePtr Certificates(std::size_t index) = 0;
};

// Certificates held in memory, in the order they were added. The same certificate may be
// added more than once; users that need one copy compare DER.
class TMemoryCertStorage : public TCertificateStorage {
  public:
    std::size_t Count() override { return certs_.size(); }
    TX509CertificatePtr Certificates(std::size_t index) override;
    // Adds a separate certificate object; its private key is shared with the source's when
    // `copyPrivateKey` is set (a token key keeps signing through its session).
    std::size_t Add(const TX509Certificate& cert, bool copyPrivateKey = true);
    void Remove(std::size_t index);
    void Clear() noexcept { certs_.clear(); }
    // Index of the first certificate with the same DER, -1 when none.
    int IndexOf(const TX509Certificate& cert) const noexcept;

  private:
    std::vector<TX509CertificatePtr> certs_;
};
