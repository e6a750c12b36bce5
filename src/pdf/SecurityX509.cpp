/*
 * Wraps an OpenSSL X509 as an object that hands out copied fields, and keeps such objects in an
 * indexed in-memory store. Loading turns DER or PEM bytes into an X509, and the constructor then
 * encodes it once and reads both names, so DER comparison and name lookup work on stored copies
 * while the other accessors query OpenSSL on each call. The pointers OpenSSL lends out are
 * borrowed from the certificate, which is why the helpers copy before returning. Signing needs a
 * private key attached separately; verification uses the certificate's own public key.
 */
#include "pdf/SecurityX509.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Writes the OID in dotted form; the last argument 1 stops OpenSSL from substituting a registered
// name, so results can be compared with dotted constants.
std::string ObjectText(const ASN1_OBJECT* obj) {
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. With 128
    // bytes, 127 characters fit beside the terminator, so a result of 128 or more means a
    // truncated OID and is refused.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
        throw ECertificateError("Invalid object identifier in certificate");
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

// Flattens the name into one entry per attribute, in encoded order. Attributes of a multi-valued
// RDN become neighbouring entries with the same group number.
std::vector<TNameEntry> NameEntries(const X509_NAME* name) {
    std::vector<TNameEntry> out;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
        TNameEntry entry;
        entry.oid = ObjectText(X509_NAME_ENTRY_get_object(e));
        // Copied by pointer and length, so zero bytes inside the value survive, as in a BMPString
        // with two bytes per character. The tag tells the reader how to decode them.
        entry.value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                           static_cast<std::size_t>(ASN1_STRING_length(v)));
        entry.tag = ASN1_STRING_type(v);
        entry.group = X509_NAME_ENTRY_set(e);
        out.push_back(std::move(entry));
    }
    return out;
}

// Compares the OID as exact text. An absent attribute and one with an empty value both give an
// empty string.
std::string FirstValue(const std::vector<TNameEntry>& entries, std::string_view oid) {
    for (const auto& e : entries) {
        if (e.oid == oid) {
            return e.value;
        }
    }
    return {};
}

std::string NameDER(const X509_NAME* name) {
    const unsigned char* p = nullptr;
    std::size_t len = 0;
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &p, &len) != 1) {
        RaiseOpenSSLError("Cannot encode name");
    }
    return std::string(reinterpret_cast<const char*>(p), len);
}

std::tm TimeOf(const ASN1_TIME* t) {
    std::tm tm{};
    // The null test must come first: ASN1_TIME_to_tm converts the current time when given null,
    // which would pass for a real validity date.
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
        throw ECertificateError("Invalid certificate validity");
    }
    return tm;
}

}  // namespace

// From here on cert_ is never null, so the other methods use it without a check.
TX509Certificate::TX509Certificate(X509Ptr cert) : cert_(std::move(cert)) {
    if (!cert_) {
        throw ECertificateError("Empty certificate");
    }
    // A null buffer makes i2d_X509 allocate one, which has to be released with OPENSSL_free.
    unsigned char* buf = nullptr;
    const int len = i2d_X509(cert_.get(), &buf);
    if (len <= 0) {
        RaiseOpenSSLError("Cannot encode certificate");
    }
    der_.assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    OPENSSL_free(buf);
    issuer_ = NameEntries(X509_get_issuer_name(cert_.get()));
    subject_ = NameEntries(X509_get_subject_name(cert_.get()));
}

std::shared_ptr<TX509Certificate> TX509Certificate::LoadFromBuffer(std::string_view data) {
    X509* raw = nullptr;
    // The marker is searched for anywhere, since PEM files may carry text before the first
    // certificate. Everything else is tried as DER.
    if (data.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
        if (bio) {
            raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        }
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        // d2i_X509 moves p past the bytes it consumed, which the check below compares with the end
        // of the buffer.
        raw = d2i_X509(nullptr, &p, static_cast<long>(data.size()));
        // Trailing bytes after the certificate mean the buffer was something else.
        if (raw != nullptr && p != reinterpret_cast<const unsigned char*>(data.data()) +
                                       static_cast<std::ptrdiff_t>(data.size())) {
            X509_free(raw);
            raw = nullptr;
        }
    }
    if (raw == nullptr) {
        // The failed parse leaves entries in the thread's OpenSSL error queue; they are dropped so
        // that a later failure is not reported with them.
        ERR_clear_error();
        throw ECertificateError("Invalid certificate data");
    }
    return std::make_shared<TX509Certificate>(X509Ptr(raw));
}

std::shared_ptr<TX509Certificate> TX509Certificate::LoadFromFile(const std::string& path) {
    return LoadFromBuffer(ReadFileBytes(path));
}

std::shared_ptr<TX509Certificate> TX509Certificate::Clone(bool withPrivateKey) const {
    // Both objects share one X509, and each X509Ptr releases one reference. Without this extra
    // reference the second release would act on freed memory.
    X509_up_ref(cert_.get());
    auto copy = std::make_shared<TX509Certificate>(X509Ptr(cert_.get()));
    if (withPrivateKey) {
        copy->key_ = key_;
    }
    return copy;
}

int TX509Certificate::Version() const {
    // OpenSSL returns the encoded number, which counts from zero: 2 stands for version 3.
    return static_cast<int>(X509_get_version(cert_.get())) + 1;
}

std::string TX509Certificate::SerialNumber() const {
    // Content octets of the INTEGER exactly as encoded in the certificate.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert_.get());
    unsigned char* buf = nullptr;
    const int len = i2d_ASN1_INTEGER(serial, &buf);
    if (len <= 0) {
        RaiseOpenSSLError("Cannot encode serial number");
    }
    std::string whole(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    OPENSSL_free(buf);
    // Skips tag and length to reach the content. For 02 01 05 the length byte is below 0x80, so
    // two bytes go and 05 remains; a length starting with 0x81 has one more length byte, so three
    // go. A leading 00 that keeps the number positive stays in the result.
    const auto first = static_cast<unsigned char>(whole[1]);
    const std::size_t headerLen = first < 0x80 ? 2 : 2 + (first & 0x7F);
    return whole.substr(headerLen);
}

std::string TX509Certificate::IssuerRDN(std::string_view oid) const {
    return FirstValue(issuer_, oid);
}

std::string TX509Certificate::SubjectRDN(std::string_view oid) const {
    return FirstValue(subject_, oid);
}

std::string TX509Certificate::IssuerNameDER() const {
    return NameDER(X509_get_issuer_name(cert_.get()));
}

std::string TX509Certificate::SubjectNameDER() const {
    return NameDER(X509_get_subject_name(cert_.get()));
}

std::tm TX509Certificate::ValidFrom() const {
    return TimeOf(X509_get0_notBefore(cert_.get()));
}

std::tm TX509Certificate::ValidTo() const {
    return TimeOf(X509_get0_notAfter(cert_.get()));
}

std::string TX509Certificate::SignatureAlgorithmOID() const {
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(nullptr, &alg, cert_.get());
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return ObjectText(obj);
}

// The bytes of the BIT STRING without its leading count of unused bits, which OpenSSL removes when
// parsing.
std::string TX509Certificate::SignatureValue() const {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert_.get());
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                       static_cast<std::size_t>(ASN1_STRING_length(sig)));
}

bool TX509Certificate::SelfSigned() const {
    // Names match and the signature verifies under the certificate's own key.
    const int rc = X509_self_signed(cert_.get(), 1);
    // X509_self_signed can also return a negative value on error; that counts as not self-signed,
    // and its queue entries are dropped.
    ERR_clear_error();
    return rc == 1;
}

int TX509Certificate::PublicKeyAlgorithm() const {
    const EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    // The key is null when OpenSSL cannot decode it. The null is passed on to KeyAlgorithm, and
    // only the error queue is tidied here.
    if (key == nullptr)
        ERR_clear_error();
    return KeyAlgorithm(key);
}

// Zero means the public key could not be decoded.
int TX509Certificate::KeyBits() const {
    const EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    if (key == nullptr) {
        ERR_clear_error();
        return 0;
    }
    return EVP_PKEY_get_bits(key);
}

int TX509Certificate::DSAKeyHashAlgorithm() const {
    const EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    if (key == nullptr) {
        ERR_clear_error();
    }
    // The leading :: selects the free function; without it the name would resolve to this member.
    return ::DSAKeyHashAlgorithm(key);
}

bool TX509Certificate::VerifiesHash(int hashAlgorithm, std::string_view digest,
                                    std::string_view signature) const {
    const EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    if (key == nullptr) {
        ERR_clear_error();
    }
    return VerifyHashSignature(key, hashAlgorithm, digest, signature);
}

std::string TX509Certificate::SignHash(int hashAlgorithm, std::string_view digest) const {
    if (!key_) {
        throw ECertificateError("Private key not found");
    }
    return key_->SignHash(hashAlgorithm, digest);
}

// Returns the stored object itself, so a key set through it is seen by later users of the store.
// The shared pointer keeps it alive after Remove or Clear.
TX509CertificatePtr TMemoryCertStorage::Certificates(std::size_t index) {
    if (index >= certs_.size()) {
        throw ECertificateError("Certificate index out of bounds (" + std::to_string(index) + ")");
    }
    return certs_[index];
}

// Stores a clone, so a later SetPrivateKey on the source does not reach the store. The returned
// index holds until an entry at or before it is removed.
std::size_t TMemoryCertStorage::Add(const TX509Certificate& cert, bool copyPrivateKey) {
    certs_.push_back(cert.Clone(copyPrivateKey));
    return certs_.size() - 1;
}

// Later entries move down by one: after removing index 1 of three, the former index 2 answers to
// 1.
void TMemoryCertStorage::Remove(std::size_t index) {
    if (index >= certs_.size()) {
        throw ECertificateError("Certificate index out of bounds (" + std::to_string(index) + ")");
    }
    certs_.erase(certs_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Only the DER is compared, so a certificate matches whether or not either side has a private key.
int TMemoryCertStorage::IndexOf(const TX509Certificate& cert) const noexcept {
    for (std::size_t i = 0; i < certs_.size(); ++i) {
        if (certs_[i]->Equals(cert)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
