/*
 * Reads the certificates on a smart card through a PKCS#11 driver and turns them into text: a
 * listing, a JSON object and a set of global signer fields. AcquisisciDatiCertificato opens the
 * driver, picks a slot and, for each certificate, has DescribeCertificate build "label : value :
 * detail" lines, from which ExtractSubjectFields reads the Subject line back into the globals. The
 * labels and separators written by the first are therefore a contract with the second.
 * CertificateToJSON is a separate route that takes its values straight from the certificate
 * object. The extension formatters return an empty string for content they cannot decode or have
 * nothing to say about, and the listing then shows raw hex instead. Helpers clear the OpenSSL
 * error queue after failed calls, so that stale errors do not surface in later ones.
 */
#include "smartcard/uCertificateDataEstraction.h"

#include <cxxabi.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "app/GestioneIniFile.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "smartcard/PKCS11CertStorage.h"

// ExtractSubjectFields assigns these five subject fields. It writes only those it finds in the
// Subject line, so a field that is absent there keeps the value it had before.
std::string CertCommonName;
std::string CertOrganization;
std::string CertCountry;
std::string CertCF;
std::string CertTitle;
std::string CertDataJSON;

namespace {

constexpr const char* kUnit = "uCertificateDataEstraction";

// ---- text forms ----

std::string SpacedHex(std::string_view bytes) {
    // A space follows each byte, the last one included: bytes 0A FF give "0A FF ". Reading the
    // bytes as unsigned char keeps c >> 4 within 0 to 15 for values above 7F.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
        out += ' ';
    }
    return out;
}

std::string PlainHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// ASCII only, so byte offsets of the upper-case form match the original text.
std::string UpperASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string Trim(std::string_view s) {
    // Only these four characters count as blank, whatever the locale; blanks inside the text stay.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b])) {
        ++b;
    }
    while (e > b && isBlank(s[e - 1])) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += items[i];
    }
    return out;
}

// "yyyy/mm/dd hh:nn:ss" whatever the locale.
std::string DateText(const std::tm& tm) {
    // Six ints of at most 11 characters, five separators and the terminator need 72 bytes, so 96
    // hold even nonsense values. tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as
    // 2024/01.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string DateText(const ASN1_TIME* t) {
    std::tm tm{};
    // The null test is needed because ASN1_TIME_to_tm takes a null time to mean the current time,
    // which would print as if it came from the certificate.
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
        ERR_clear_error();
        return {};
    }
    return DateText(tm);
}

std::string Bytes(const ASN1_STRING* s) {
    if (s == nullptr) {
        return {};
    }
    // The length is passed explicitly, so zero bytes inside the value survive. For an ASN1_INTEGER
    // this yields the magnitude in big-endian order; the sign is held in the type and is not part
    // of it.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Any ASN.1 string as UTF-8: multi-byte types are decoded, single-byte types give one
// character per byte.
std::string StringText(const ASN1_STRING* s) {
    if (s == nullptr) {
        return {};
    }
    // OpenSSL allocates the converted text, which is copied and then released with OPENSSL_free.
    // Types it cannot convert, such as OCTET STRING, give a negative length and fall back to the
    // raw bytes.
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0) {
        ERR_clear_error();
        return Bytes(s);
    }
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return text;
}

std::string OidText(const ASN1_OBJECT* obj) {
    if (obj == nullptr) {
        return {};
    }
    char buf[256];
    // The last argument asks for dotted numbers even when OpenSSL knows a name, which the
    // comparisons with literal OIDs in this code depend on. The return value is the full length
    // needed, so a result of 256 or more means truncation and is dropped rather than returned as a
    // wrong OID.
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) {
        return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string IntegerText(const ASN1_INTEGER* i) {
    if (i == nullptr) {
        return {};
    }
    // Going through a BIGNUM gives decimal text for integers of any size. An absent or
    // unconvertible integer gives an empty string, not "0".
    BIGNUM* bn = ASN1_INTEGER_to_BN(i, nullptr);
    if (bn == nullptr) {
        ERR_clear_error();
        return {};
    }
    char* dec = BN_bn2dec(bn);
    std::string out = dec != nullptr ? dec : "";
    OPENSSL_free(dec);
    BN_free(bn);
    return out;
}

std::string BnBytes(const BIGNUM* bn) {
    if (bn == nullptr) {
        return {};
    }
    // BN_num_bytes counts no leading zero bytes, so the result is the shortest big-endian form,
    // and the number zero gives an empty string. A sign byte of 00 in the DER encoding is
    // therefore gone here.
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Lets unique_ptr release a BIGNUM with BN_free, as it must not go through delete.
struct BnDeleter {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

BnPtr KeyParam(const EVP_PKEY* key, const char* name) {
    // Starting from a null pointer makes OpenSSL allocate the number, which then belongs to the
    // returned BnPtr. A missing key or a parameter the key type lacks gives null, which BnBytes
    // turns into an empty string.
    BIGNUM* bn = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return BnPtr(bn);
}

// ---- names ----

std::string DirectoryNameText(const X509_NAME* name) {
    // Entries keep their stored order, unlike in NameLineText, and use "=" without spaces:
    // "Country=IT, CommonName=Abc". Attributes without a label show as "UnknownField=...".
    std::vector<std::string> parts;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        parts.push_back(OIDToFieldLabel(OidText(X509_NAME_ENTRY_get_object(e))) + "=" +
                        StringText(X509_NAME_ENTRY_get_data(e)));
    }
    return Join(parts, ", ");
}

std::string IPAddressText(const ASN1_OCTET_STRING* ip) {
    const std::string b = Bytes(ip);
    if (b.size() == 4) {
        return std::to_string(static_cast<unsigned char>(b[0])) + "." +
               std::to_string(static_cast<unsigned char>(b[1])) + "." +
               std::to_string(static_cast<unsigned char>(b[2])) + "." +
               std::to_string(static_cast<unsigned char>(b[3]));
    }
    // Eight groups of two bytes, with neither zero padding nor "::" shortening: 20 01 0D B8 starts
    // the text as "2001:DB8". A group needs at most a colon, four digits and the terminator, 6 of
    // the 8 bytes in buf.
    if (b.size() == 16) {
        std::string out;
        for (std::size_t i = 0; i < 16; i += 2) {
            char buf[8];
            std::snprintf(
                buf, sizeof buf, "%s%X", i > 0 ? ":" : "",
                (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]));
            out += buf;
        }
        return out;
    }
    return SpacedHex(b);  // address and mask of a name constraint, or malformed
}

using KindValue = std::pair<std::string, std::string>;

// Appends at least one pair for the name, and two for an EDI party name that has an assigner,
// which is why callers collect into a vector. gn->type says which member of the union d is valid,
// so each case may read only its own.
void AddGeneralName(const GENERAL_NAME* gn, std::vector<KindValue>& out) {
    switch (gn->type) {
        case GEN_OTHERNAME: {
            std::string value = OidText(gn->d.otherName->type_id);
            const ASN1_TYPE* v = gn->d.otherName->value;
            // The excluded types do not hold a character or byte string, so asn1_string would be
            // the wrong member to read as text; for them only the type OID is shown. A string
            // value gives, for example, "1.2.3:abc".
            if (v != nullptr && v->type != V_ASN1_BOOLEAN && v->type != V_ASN1_NULL &&
                v->type != V_ASN1_OBJECT && v->type != V_ASN1_SEQUENCE && v->type != V_ASN1_SET &&
                v->type != V_ASN1_OTHER) {
                value += ":" + StringText(v->value.asn1_string);
            }
            out.emplace_back("Other Name", value);
            break;
        }
        case GEN_EMAIL:
            out.emplace_back("RFC822 Name", StringText(gn->d.rfc822Name));
            break;
        case GEN_DNS:
            out.emplace_back("DNS Name", StringText(gn->d.dNSName));
            break;
        case GEN_DIRNAME:
            out.emplace_back("Directory Name", DirectoryNameText(gn->d.directoryName));
            break;
        case GEN_EDIPARTY:
            // nameAssigner is optional in the ASN.1 definition, partyName is not.
            if (gn->d.ediPartyName->nameAssigner != nullptr) {
                out.emplace_back("Edi Party Name.Name Assigner",
                                 StringText(gn->d.ediPartyName->nameAssigner));
            }
            out.emplace_back("Edi Party Name.Party Name",
                             StringText(gn->d.ediPartyName->partyName));
            break;
        case GEN_URI:
            out.emplace_back("URI", StringText(gn->d.uniformResourceIdentifier));
            break;
        case GEN_IPADD:
            out.emplace_back("IP Address", IPAddressText(gn->d.iPAddress));
            break;
        case GEN_RID:
            out.emplace_back("Registered ID", OidText(gn->d.registeredID));
            break;
        // Covers the remaining kind, an X.400 address, which is reported without its content.
        default:
            out.emplace_back("Unknown", "");
            break;
    }
}

// kind=value items sorted by kind, each with `prefix` before the kind.
void AddGeneralNames(const GENERAL_NAMES* names, const std::string& prefix,
                     std::vector<std::string>& items) {
    // Optional name lists arrive here as null when absent, and then nothing is added, so callers
    // need no test of their own.
    if (names == nullptr) {
        return;
    }
    std::vector<KindValue> kv;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        AddGeneralName(sk_GENERAL_NAME_value(names, i), kv);
    }
    // The stable sort keeps names of the same kind in certificate order. A list of URI a, DNS b,
    // URI c becomes "DNS Name=b", "URI=a", "URI=c".
    std::stable_sort(kv.begin(), kv.end(),
                     [](const KindValue& a, const KindValue& b) { return a.first < b.first; });
    for (const auto& [kind, value] : kv) {
        items.push_back(prefix + kind + "=" + value);
    }
}

// ---- extensions ----

// A decoded extension, freed through the method that decoded it.
class DecodedExtension {
  public:
    // The method comes from OpenSSL's own tables and is not owned; the decoded value is owned. A
    // null value means that OpenSSL has no decoder for this OID or that the content did not parse,
    // and callers see it as a null As().
    explicit DecodedExtension(X509_EXTENSION* ext)
        : method_(X509V3_EXT_get(ext)), value_(X509V3_EXT_d2i(ext)) {
        if (value_ == nullptr) {
            ERR_clear_error();
        }
    }
    ~DecodedExtension() {
        if (value_ == nullptr || method_ == nullptr) {
            return;
        }
        // OpenSSL has two kinds of extension method: those with an ASN.1 template, freed by that
        // template, and older ones with their own free function. The template is tested first, as
        // it decides how X509V3_EXT_d2i decoded the value.
        if (method_->it != nullptr) {
            ASN1_item_free(static_cast<ASN1_VALUE*>(value_), ASN1_ITEM_ptr(method_->it));
        } else if (method_->ext_free != nullptr) {
            method_->ext_free(value_);
        }
    }
    // The value is a single owned allocation, so a copy would free it twice.
    DecodedExtension(const DecodedExtension&) = delete;
    DecodedExtension& operator=(const DecodedExtension&) = delete;
    // The cast is unchecked: T must be the structure OpenSSL builds for the extension's OID. The
    // pairing of oid and kind in kListedExtensions, together with the switch in ExtensionText, is
    // what keeps this true.
    template <typename T>
    const T* As() const noexcept {
        return static_cast<const T*>(value_);
    }

  private:
    const X509V3_EXT_METHOD* method_;
    void* value_;
};

std::string BitNames(const ASN1_BIT_STRING* bits,
                     const std::vector<std::pair<int, const char*>>& names) {
    std::vector<std::string> out;
    // The output follows the order of the names table. A bit beyond the end of the string reads as
    // 0, so short bit strings need no length check.
    for (const auto& [bit, name] : names) {
        if (ASN1_BIT_STRING_get_bit(bits, bit) != 0) {
            out.emplace_back(name);
        }
    }
    return Join(out, ", ");
}

std::string KeyUsageText(const ASN1_BIT_STRING* bits) {
    // Bit 0 is the top bit of the first byte: a content byte of C0 sets bits 0 and 1 and gives the
    // first two names. Bit 8 therefore lies in the second byte.
    return BitNames(bits, {{0, "Digital signature"},
                           {1, "Non-repudation"},
                           {2, "Key encipherment"},
                           {3, "Data encipherment"},
                           {4, "Key agreement"},
                           {5, "Certificate signing"},
                           {6, "CRL signing"},
                           {7, "Encipher only"},
                           {8, "Decipher only"}});
}

std::string NetscapeCertTypeText(const ASN1_BIT_STRING* bits) {
    // Bit 4 has no name here, so a certificate that sets it alone yields empty text and is listed
    // as raw hex.
    return BitNames(bits, {{0, "SSL Client"},
                           {1, "SSL Server"},
                           {2, "S/MIME"},
                           {3, "Object Signing"},
                           {5, "SSL CA"},
                           {6, "S/MIME CA"},
                           {7, "Object Signing CA"}});
}

std::string ExtendedKeyUsageText(const EXTENDED_KEY_USAGE* eku) {
    static constexpr std::array<std::pair<int, const char*>, 5> known = {{
        {NID_server_auth, "Server authentication"},
        {NID_client_auth, "Client authentication"},
        {NID_code_sign, "Code signing"},
        {NID_email_protect, "E-mail protection"},
        {NID_time_stamp, "Time stamping"},
    }};
    std::vector<std::string> items;
    // The outer loop runs over the known usages, so they appear in table order whatever the
    // certificate's order, and the break lists a repeated usage once.
    for (const auto& [nid, name] : known) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)) == nid) {
                items.emplace_back(name);
                break;
            }
        }
    }
    // The second pass collects the usages outside the known table, in certificate order and with
    // repeats kept. They are shown as the OID's encoded content bytes, not in dotted form.
    std::vector<std::string> custom;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        const ASN1_OBJECT* obj = sk_ASN1_OBJECT_value(eku, i);
        const int nid = OBJ_obj2nid(obj);
        if (std::none_of(known.begin(), known.end(),
                         [nid](const auto& k) { return k.first == nid; })) {
            custom.push_back(SpacedHex(std::string_view(
                reinterpret_cast<const char*>(OBJ_get0_data(obj)), OBJ_length(obj))));
        }
    }
    // The count precedes the values as an item of its own. Client authentication plus 2.5.29.37.0
    // gives "Client authentication, Custom Usage : 1, 55 1D 25 00 ".
    if (!custom.empty()) {
        items.push_back("Custom Usage : " + std::to_string(custom.size()));
        items.insert(items.end(), custom.begin(), custom.end());
    }
    return Join(items, ", ");
}

std::string BasicConstraintsText(const BASIC_CONSTRAINTS* bc) {
    // A certificate that is not a CA gives empty text, so DescribeCertificate lists the extension
    // as raw hex.
    if (bc->ca == 0) {
        return {};
    }
    // A path length of 0 is a real limit and prints as "0"; only an absent one prints as "None".
    return "Subject Type=CA, Path length constraint=" +
           (bc->pathlen != nullptr ? IntegerText(bc->pathlen) : std::string("None"));
}

std::string AuthorityKeyIdText(const AUTHORITY_KEYID* aki) {
    std::vector<std::string> items;
    // All three parts of this extension are optional. An extension with none of them gives empty
    // text.
    if (aki->serial != nullptr) {
        items.push_back("Authority Cert Serial=" + SpacedHex(Bytes(aki->serial)));
    }
    if (aki->keyid != nullptr) {
        items.push_back("Key Identifier=" + SpacedHex(Bytes(aki->keyid)));
    }
    AddGeneralNames(aki->issuer, "Authority Cert Issuer.", items);
    return Join(items, ", ");
}

std::string AuthorityInfoAccessText(const AUTHORITY_INFO_ACCESS* aia) {
    std::vector<std::string> items;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
        const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
        // Each description adds its method as a dotted OID and then its location, so the pairs can
        // be read off by position: "Access Method=1.3.6.1.5.5.7.48.1, Access Location.URI=...".
        items.push_back("Access Method=" + OidText(ad->method));
        std::vector<KindValue> kv;
        AddGeneralName(ad->location, kv);
        for (const auto& [kind, value] : kv) {
            items.push_back("Access Location." + kind + "=" + value);
        }
    }
    return Join(items, ", ");
}

std::string CRLDistributionPointsText(const CRL_DIST_POINTS* points) {
    std::vector<std::string> items;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* dp = sk_DIST_POINT_value(points, i);
        if (dp->distpoint != nullptr) {
            // Type 0 means that the union holds a list of full names; otherwise it holds a name
            // relative to the CRL issuer. A relative name is only marked as "(relative)", its
            // content is not printed.
            if (dp->distpoint->type == 0) {
                AddGeneralNames(dp->distpoint->name.fullname, "Name.", items);
            } else {
                items.push_back(
                    "Name.Directory Name=" +
                    std::string(dp->distpoint->name.relativename != nullptr ? "(relative)" : ""));
            }
        }
        if (dp->reasons != nullptr) {
            // Reasons are a bit string, so several can be joined in one item: bits 1 and 4 give
            // "Reason=Key Compromise, Superseded".
            items.push_back("Reason=" + BitNames(dp->reasons, {{0, "Unspecified"},
                                                               {1, "Key Compromise"},
                                                               {2, "CA Compromise"},
                                                               {3, "Affiliation Changed"},
                                                               {4, "Superseded"},
                                                               {5, "Cessation Of Operation"},
                                                               {6, "Certificate Hold"},
                                                               {7, "Privilege Withdrawn"},
                                                               {8, "AA Compromise"}}));
        }
        // CRLissuer is optional and may be null, which AddGeneralNames accepts. Items of all
        // points go into one flat list without a mark between points.
        AddGeneralNames(dp->CRLissuer, "CRL Issuer.", items);
    }
    return Join(items, ", ");
}

std::string CertificatePoliciesText(const CERTIFICATEPOLICIES* policies) {
    std::vector<std::string> items;
    for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
        const POLICYINFO* pi = sk_POLICYINFO_value(policies, i);
        items.push_back("Policy Identifier=" + OidText(pi->policyid));
        // A policy without qualifiers has a null stack, for which OpenSSL reports a count of -1,
        // so the loop body does not run.
        for (int q = 0; q < sk_POLICYQUALINFO_num(pi->qualifiers); ++q) {
            const POLICYQUALINFO* qi = sk_POLICYQUALINFO_value(pi->qualifiers, q);
            // The qualifier's OID decides which member of the union d is valid. Other qualifier
            // kinds are passed over, and only the policy identifier shows.
            switch (OBJ_obj2nid(qi->pqualid)) {
                case NID_id_qt_cps:
                    items.push_back("CPS URI=" + StringText(qi->d.cpsuri));
                    break;
                case NID_id_qt_unotice: {
                    const USERNOTICE* un = qi->d.usernotice;
                    if (un->noticeref != nullptr) {
                        items.push_back("Organization=" + StringText(un->noticeref->organization));
                        std::vector<std::string> numbers;
                        for (int n = 0; n < sk_ASN1_INTEGER_num(un->noticeref->noticenos); ++n) {
                            // Notice numbers are shown as the hex of their bytes, not in decimal:
                            // 12 becomes "0C". They are separated by spaces because ", " already
                            // separates items.
                            numbers.push_back(PlainHex(
                                Bytes(sk_ASN1_INTEGER_value(un->noticeref->noticenos, n))));
                        }
                        items.push_back("Notice Numbers=" + Join(numbers, " "));
                    }
                    if (un->exptext != nullptr) {
                        items.push_back("Explicit Text=" + StringText(un->exptext));
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }
    return Join(items, ", ");
}

std::string NameConstraintsText(const NAME_CONSTRAINTS* nc) {
    std::vector<std::string> items;
    // Builds one item per section. An absent or empty subtree list adds nothing, so no heading
    // appears without content.
    const auto section = [&items](const char* head, const STACK_OF(GENERAL_SUBTREE) * trees) {
        if (trees == nullptr || sk_GENERAL_SUBTREE_num(trees) == 0) {
            return;
        }
        std::vector<std::string> parts;
        for (int i = 0; i < sk_GENERAL_SUBTREE_num(trees); ++i) {
            const GENERAL_SUBTREE* t = sk_GENERAL_SUBTREE_value(trees, i);
            std::vector<KindValue> kv;
            AddGeneralName(t->base, kv);
            for (const auto& [kind, value] : kv) {
                parts.push_back(kind + "=" + value);
            }
            // The minimum defaults to 0 in the ASN.1 definition and is left out of the encoding
            // then, so a missing one is printed as "0". The maximum has no default and appears
            // only if present.
            parts.push_back("Minimum=" +
                            (t->minimum != nullptr ? IntegerText(t->minimum) : std::string("0")));
            if (t->maximum != nullptr) {
                parts.push_back("Maximum=" + IntegerText(t->maximum));
            }
        }
        // The parts of a section are joined into a single item behind its heading, such as
        // "Permitted : DNS Name=host, Minimum=0".
        items.push_back(head + Join(parts, ", "));
    };
    section("Excluded : ", nc->excludedSubtrees);
    section("Permitted : ", nc->permittedSubtrees);
    return Join(items, ", ");
}

std::string PolicyConstraintsText(const POLICY_CONSTRAINTS* pc) {
    std::vector<std::string> items;
    // Either field may be missing. A value of 0 is meaningful, so presence is tested by pointer
    // and not by value.
    if (pc->requireExplicitPolicy != nullptr) {
        items.push_back("Require Explicit Policy=" + IntegerText(pc->requireExplicitPolicy));
    }
    if (pc->inhibitPolicyMapping != nullptr) {
        items.push_back("Inhibit Policy Mapping=" + IntegerText(pc->inhibitPolicyMapping));
    }
    return Join(items, ", ");
}

std::string PolicyMappingsText(const POLICY_MAPPINGS* pm) {
    std::vector<std::string> items;
    for (int i = 0; i < sk_POLICY_MAPPING_num(pm); ++i) {
        const POLICY_MAPPING* m = sk_POLICY_MAPPING_value(pm, i);
        // Each mapping adds two items, issuer policy first, and a reader has to pair them by
        // position.
        items.push_back("Issuer Domain Policy=" + OidText(m->issuerDomainPolicy));
        items.push_back("Subject Domain Policy=" + OidText(m->subjectDomainPolicy));
    }
    return Join(items, ", ");
}

std::string PrivateKeyUsagePeriodText(const PKEY_USAGE_PERIOD* p) {
    std::vector<std::string> items;
    // Both ends of the period are optional, and the end is listed before the start. They are
    // GeneralizedTime values, which the ASN1_TIME overload of DateText accepts.
    if (p->notAfter != nullptr) {
        items.push_back("Not after=" + DateText(p->notAfter));
    }
    if (p->notBefore != nullptr) {
        items.push_back("Not before=" + DateText(p->notBefore));
    }
    return Join(items, ", ");
}

// Extensions whose whole content is one string: the text unchanged.
std::string StringExtensionText(const ASN1_OCTET_STRING* content) {
    // d2i_ASN1_TYPE advances the pointer it is given, so it works on a local copy and the
    // extension's own data stays untouched.
    const unsigned char* p = ASN1_STRING_get0_data(content);
    ASN1_TYPE* t = d2i_ASN1_TYPE(nullptr, &p, ASN1_STRING_length(content));
    if (t == nullptr) {
        ERR_clear_error();
        return {};
    }
    std::string text;
    // These types do not hold their value as a plain string, so they give empty text and the
    // caller falls back to hex.
    if (t->type != V_ASN1_BOOLEAN && t->type != V_ASN1_NULL && t->type != V_ASN1_OBJECT &&
        t->type != V_ASN1_SEQUENCE && t->type != V_ASN1_SET) {
        text = StringText(t->value.asn1_string);
    }
    ASN1_TYPE_free(t);
    return text;
}

// Selects the structure an extension is decoded into and the formatter for it. Extensions with the
// same structure share a value: Names serves both alternative-name extensions, Text the ones that
// hold a single string.
enum class ExtKind {
    InfoAccess,
    AuthorityKeyId,
    BasicConstraints,
    Policies,
    Text,
    CRLPoints,
    ExtKeyUsage,
    Names,
    KeyUsage,
    NameConstraints,
    NetscapeType,
    PolicyConstraints,
    PolicyMappings,
    KeyUsagePeriod,
    KeyId,
};

// One row of the listing: the label printed, the dotted OID that OidText output is compared with,
// and the kind. The kind has to fit the structure OpenSSL decodes for that OID, because
// DecodedExtension::As does not check it.
struct ListedExtension {
    const char* label;
    const char* oid;
    ExtKind kind;
};

// The extensions the listing names, in the listing's order.
constexpr std::array<ListedExtension, 23> kListedExtensions = {{
    {"AuthorityInformationAccess", "1.3.6.1.5.5.7.1.1", ExtKind::InfoAccess},
    {"Authority Key Identifier", "2.5.29.35", ExtKind::AuthorityKeyId},
    {"Basic constraints", "2.5.29.19", ExtKind::BasicConstraints},
    {"CertificatePolicies", "2.5.29.32", ExtKind::Policies},
    {"CommonName", "2.5.4.3", ExtKind::Text},
    {"CRLDistributionPoints", "2.5.29.31", ExtKind::CRLPoints},
    {"Extended key usage", "2.5.29.37", ExtKind::ExtKeyUsage},
    {"IssuerAlternativeName", "2.5.29.18", ExtKind::Names},
    {"Key usage", "2.5.29.15", ExtKind::KeyUsage},
    {"NameConstraints", "2.5.29.30", ExtKind::NameConstraints},
    {"NetscapeBaseURL", "2.16.840.1.113730.1.2", ExtKind::Text},
    {"NetscapeCAPolicy", "2.16.840.1.113730.1.8", ExtKind::Text},
    {"NetscapeCARevokeURL", "2.16.840.1.113730.1.4", ExtKind::Text},
    {"NetscapeCertType", "2.16.840.1.113730.1.1", ExtKind::NetscapeType},
    {"NetscapeComment", "2.16.840.1.113730.1.13", ExtKind::Text},
    {"NetscapeRenewalURL", "2.16.840.1.113730.1.7", ExtKind::Text},
    {"NetscapeRevokeURL", "2.16.840.1.113730.1.3", ExtKind::Text},
    {"NetscapeServerName", "2.16.840.1.113730.1.12", ExtKind::Text},
    {"PolicyConstraints", "2.5.29.36", ExtKind::PolicyConstraints},
    {"PolicyMappings", "2.5.29.33", ExtKind::PolicyMappings},
    {"PrivateKeyUsagePeriod", "2.5.29.16", ExtKind::KeyUsagePeriod},
    {"SubjectAlternativeName", "2.5.29.17", ExtKind::Names},
    {"SubjectKeyIdentifier", "2.5.29.14", ExtKind::KeyId},
}};

std::string ExtensionText(X509_EXTENSION* ext, ExtKind kind) {
    const ASN1_OCTET_STRING* content = X509_EXTENSION_get_data(ext);
    // Plain string extensions are parsed directly as one ASN.1 value and do not need an OpenSSL
    // decoder for their OID.
    if (kind == ExtKind::Text) {
        return StringExtensionText(content);
    }
    // d owns the decoded structure until the function returns. The formatters copy what they need
    // into strings, so nothing points into it afterwards. Where decoding failed, the branches
    // below end in empty text.
    DecodedExtension d(ext);
    switch (kind) {
        case ExtKind::InfoAccess:
            return d.As<AUTHORITY_INFO_ACCESS>()
                       ? AuthorityInfoAccessText(d.As<AUTHORITY_INFO_ACCESS>())
                       : "";
        case ExtKind::AuthorityKeyId:
            return d.As<AUTHORITY_KEYID>() ? AuthorityKeyIdText(d.As<AUTHORITY_KEYID>()) : "";
        case ExtKind::BasicConstraints:
            return d.As<BASIC_CONSTRAINTS>() ? BasicConstraintsText(d.As<BASIC_CONSTRAINTS>()) : "";
        case ExtKind::Policies:
            return d.As<CERTIFICATEPOLICIES>()
                       ? CertificatePoliciesText(d.As<CERTIFICATEPOLICIES>())
                       : "";
        case ExtKind::CRLPoints:
            return d.As<CRL_DIST_POINTS>() ? CRLDistributionPointsText(d.As<CRL_DIST_POINTS>())
                                           : "";
        case ExtKind::ExtKeyUsage:
            return d.As<EXTENDED_KEY_USAGE>() ? ExtendedKeyUsageText(d.As<EXTENDED_KEY_USAGE>())
                                              : "";
        case ExtKind::Names: {
            std::vector<std::string> items;
            // As() may be null here without a test, since AddGeneralNames ignores a null list.
            AddGeneralNames(d.As<GENERAL_NAMES>(), "", items);
            return Join(items, ", ");
        }
        case ExtKind::KeyUsage:
            return d.As<ASN1_BIT_STRING>() ? KeyUsageText(d.As<ASN1_BIT_STRING>()) : "";
        case ExtKind::NameConstraints:
            return d.As<NAME_CONSTRAINTS>() ? NameConstraintsText(d.As<NAME_CONSTRAINTS>()) : "";
        case ExtKind::NetscapeType:
            return d.As<ASN1_BIT_STRING>() ? NetscapeCertTypeText(d.As<ASN1_BIT_STRING>()) : "";
        case ExtKind::PolicyConstraints:
            return d.As<POLICY_CONSTRAINTS>() ? PolicyConstraintsText(d.As<POLICY_CONSTRAINTS>())
                                              : "";
        case ExtKind::PolicyMappings:
            return d.As<POLICY_MAPPINGS>() ? PolicyMappingsText(d.As<POLICY_MAPPINGS>()) : "";
        case ExtKind::KeyUsagePeriod:
            return d.As<PKEY_USAGE_PERIOD>() ? PrivateKeyUsagePeriodText(d.As<PKEY_USAGE_PERIOD>())
                                             : "";
        case ExtKind::KeyId:
            return d.As<ASN1_OCTET_STRING>() ? SpacedHex(Bytes(d.As<ASN1_OCTET_STRING>())) : "";
        // Already handled above; it is listed so that the switch names each enumerator.
        case ExtKind::Text:
            break;
    }
    return {};
}

// ---- public key ----

// SEC 2 name of a curve OID, empty when it is not one of them.
std::string SecCurveName(const std::string& oid) {
    // Names must keep the shape of four letters, the bit size and two final characters, because
    // CurveText takes the size, the K or R and the field type from those positions.
    static constexpr std::array<std::pair<const char*, const char*>, 33> curves = {{
        {"1.3.132.0.6", "SECP112R1"},         {"1.3.132.0.7", "SECP112R2"},
        {"1.3.132.0.28", "SECP128R1"},        {"1.3.132.0.29", "SECP128R2"},
        {"1.3.132.0.9", "SECP160K1"},         {"1.3.132.0.8", "SECP160R1"},
        {"1.3.132.0.30", "SECP160R2"},        {"1.3.132.0.31", "SECP192K1"},
        {"1.2.840.10045.3.1.1", "SECP192R1"}, {"1.3.132.0.32", "SECP224K1"},
        {"1.3.132.0.33", "SECP224R1"},        {"1.3.132.0.10", "SECP256K1"},
        {"1.2.840.10045.3.1.7", "SECP256R1"}, {"1.3.132.0.34", "SECP384R1"},
        {"1.3.132.0.35", "SECP521R1"},        {"1.3.132.0.4", "SECT113R1"},
        {"1.3.132.0.5", "SECT113R2"},         {"1.3.132.0.22", "SECT131R1"},
        {"1.3.132.0.23", "SECT131R2"},        {"1.3.132.0.1", "SECT163K1"},
        {"1.3.132.0.2", "SECT163R1"},         {"1.3.132.0.15", "SECT163R2"},
        {"1.3.132.0.24", "SECT193R1"},        {"1.3.132.0.25", "SECT193R2"},
        {"1.3.132.0.26", "SECT233K1"},        {"1.3.132.0.27", "SECT233R1"},
        {"1.3.132.0.3", "SECT239K1"},         {"1.3.132.0.16", "SECT283K1"},
        {"1.3.132.0.17", "SECT283R1"},        {"1.3.132.0.36", "SECT409K1"},
        {"1.3.132.0.37", "SECT409R1"},        {"1.3.132.0.38", "SECT571K1"},
        {"1.3.132.0.39", "SECT571R1"},
    }};
    for (const auto& [o, name] : curves) {
        if (oid == o) {
            return name;
        }
    }
    return {};
}

std::string CurveText(const X509_ALGOR* alg) {
    int ptype = V_ASN1_UNDEF;
    const void* pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    // A named curve is given by an OID parameter. When the parameters are absent or have another
    // type, there is no name to look up and this fixed text is returned.
    if (ptype != V_ASN1_OBJECT || pval == nullptr) {
        return "(curve is specified implicitly)";
    }
    const std::string oid = OidText(static_cast<const ASN1_OBJECT*>(pval));
    const std::string name = SecCurveName(oid);
    // A curve outside the table is shown by its dotted OID alone.
    if (name.empty()) {
        return oid;
    }
    // Drops the four letters in front and the two characters at the end: "SECP256R1" has 9
    // characters, so substr(4, 3) gives "256".
    const std::string digits = name.substr(4, name.size() - 6);
    // "SECP256R1" becomes "SECP256R1 (256 bit, prime field)" and "SECT163K1" becomes "SECT163K1
    // (163 bit, koblitz curve, binary field)".
    return name + " (" + digits + " bit, " +
           (name.back() == '1' && name[name.size() - 2] == 'K' ? "koblitz curve, " : "") +
           (name.compare(0, 4, "SECP") == 0 ? "prime field" : "binary field") + ")";
}

// Public key bits as an OCTET STRING's content when they are one (GOST), else as they are.
std::string InnerOctets(const std::string& keyBits) {
    // The decoder moves p, not the string's own data. Bits that do not parse as an OCTET STRING
    // are returned whole, so the caller gets something to print either way.
    const auto* p = reinterpret_cast<const unsigned char*>(keyBits.data());
    ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(keyBits.size()));
    if (os == nullptr) {
        ERR_clear_error();
        return keyBits;
    }
    std::string out = Bytes(os);
    ASN1_OCTET_STRING_free(os);
    return out;
}

// First OID of a SEQUENCE parameter (GOST parameter set).
std::string FirstParamOid(const X509_ALGOR* alg) {
    int ptype = V_ASN1_UNDEF;
    const void* pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    if (ptype != V_ASN1_SEQUENCE || pval == nullptr) {
        return {};
    }
    // For a SEQUENCE parameter OpenSSL keeps the encoded bytes, header included, in an
    // ASN1_STRING, so they have to be parsed a second time to reach the elements.
    const auto* seq = static_cast<const ASN1_STRING*>(pval);
    const unsigned char* p = ASN1_STRING_get0_data(seq);
    ASN1_SEQUENCE_ANY* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(seq));
    if (items == nullptr) {
        ERR_clear_error();
        return {};
    }
    std::string oid;
    // The count is tested before element 0 is read, and the type before its object member is used.
    // The text is copied into oid, so the elements can be freed afterwards.
    if (sk_ASN1_TYPE_num(items) > 0 && sk_ASN1_TYPE_value(items, 0)->type == V_ASN1_OBJECT) {
        oid = OidText(sk_ASN1_TYPE_value(items, 0)->value.object);
    }
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return oid;
}

// Modulus and exponent of an RSAPublicKey SEQUENCE (keys OpenSSL does not load, RSA-OAEP).
std::pair<std::string, std::string> RsaNumbers(const std::string& keyBits) {
    const auto* p = reinterpret_cast<const unsigned char*>(keyBits.data());
    ASN1_SEQUENCE_ANY* items =
        d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(keyBits.size()));
    if (items == nullptr) {
        ERR_clear_error();
        return {};
    }
    std::pair<std::string, std::string> out;
    // Both of the first two elements must be INTEGERs; otherwise the pair stays empty. Element 0
    // is the modulus and element 1 the exponent.
    if (sk_ASN1_TYPE_num(items) >= 2 && sk_ASN1_TYPE_value(items, 0)->type == V_ASN1_INTEGER &&
        sk_ASN1_TYPE_value(items, 1)->type == V_ASN1_INTEGER) {
        // The conversion through BIGNUM removes the leading 00 that DER puts before a modulus
        // whose top bit is set, so the byte count gives the true size.
        BnPtr n(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(items, 0)->value.integer, nullptr));
        BnPtr e(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(items, 1)->value.integer, nullptr));
        out = {BnBytes(n.get()), BnBytes(e.get())};
    }
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return out;
}

// Returns the value and detail parts of the "Public key" line. The algorithm OID picks the layout.
// The key's numbers come from the loaded EVP_PKEY where there is one, and RSA alone can fall back
// to parsing the raw key bits.
std::pair<std::string, std::string> PublicKeyTexts(const TX509Certificate& cert) {
    X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert.Handle());
    ASN1_OBJECT* algOid = nullptr;
    const unsigned char* pk = nullptr;
    int pkLen = 0;
    X509_ALGOR* alg = nullptr;
    // The get0 call hands out pointers into the certificate, so nothing here is freed and the
    // certificate has to outlive their use.
    if (spki == nullptr || X509_PUBKEY_get0_param(&algOid, &pk, &pkLen, &alg, spki) != 1) {
        ERR_clear_error();
        return {"Unknown", ""};
    }
    const std::string keyBits(reinterpret_cast<const char*>(pk), static_cast<std::size_t>(pkLen));
    // Null when OpenSSL cannot load the key. The raw bits and the OID are still available then, so
    // the function goes on with a size of 0 instead of giving up.
    const EVP_PKEY* key = X509_get0_pubkey(cert.Handle());
    if (key == nullptr) {
        ERR_clear_error();
    }
    const int bits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
    const std::string oid = OidText(algOid);

    // Shared by the three RSA identifiers, which differ only in the heading.
    const auto rsa = [&](const std::string& head) -> std::pair<std::string, std::string> {
        std::string n;
        std::string e;
        if (key != nullptr) {
            n = BnBytes(KeyParam(key, OSSL_PKEY_PARAM_RSA_N).get());
            e = BnBytes(KeyParam(key, OSSL_PKEY_PARAM_RSA_E).get());
        } else {
            std::tie(n, e) = RsaNumbers(keyBits);
        }
        // Without a loaded key the size is worked out from the modulus: 256 bytes give 2048.
        const int size = key != nullptr ? bits : static_cast<int>(n.size() * 8);
        return {head + " (" + std::to_string(size) + ")",
                "RSAModulus = " + SpacedHex(n) + "\r\nRSAPublicKey = " + SpacedHex(e)};
    };
    // A parameter the key does not have prints as nothing after its label, because KeyParam gives
    // null and BnBytes turns that into an empty string.
    const auto param = [&](const char* name) {
        return SpacedHex(BnBytes(KeyParam(key, name).get()));
    };

    if (oid == "1.2.840.113549.1.1.1") {
        return rsa("RSA");
    }
    if (oid == "1.2.840.113549.1.1.7") {
        return rsa("RSA-OAEP");
    }
    if (oid == "1.2.840.113549.1.1.10") {
        return rsa("RSA-PSS");
    }
    if (oid == "1.2.840.10040.4.1") {
        return {"DSA (" + std::to_string(bits) + ")",
                "DSSP = " + param(OSSL_PKEY_PARAM_FFC_P) + "\r\nDSSQ = " +
                    param(OSSL_PKEY_PARAM_FFC_Q) + "\r\nDSSG = " + param(OSSL_PKEY_PARAM_FFC_G) +
                    "\r\nDSSY = " + param(OSSL_PKEY_PARAM_PUB_KEY)};
    }
    // Two OIDs are in use for Diffie-Hellman keys, X9.42 and PKCS#3, and both get the same layout.
    if (oid == "1.2.840.10046.2.1" || oid == "1.2.840.113549.1.3.1") {
        const std::string y = BnBytes(KeyParam(key, OSSL_PKEY_PARAM_PUB_KEY).get());
        // The size shown is derived from the public value's bytes: 256 bytes give 2048.
        return {"DH (" + std::to_string(8 * y.size()) + ")",
                "DHP = " + param(OSSL_PKEY_PARAM_FFC_P) +
                    "\r\nDHG = " + param(OSSL_PKEY_PARAM_FFC_G) + "\r\nDHY = " + SpacedHex(y)};
    }
    // The point is printed as it is encoded in the certificate, so this branch shows it even when
    // the key could not be loaded.
    if (oid == "1.2.840.10045.2.1") {
        return {"EC ( " + std::to_string(bits) + " bits)",
                SpacedHex(keyBits) + "\r\nCurve : " + CurveText(alg)};
    }
    if (oid == "1.2.643.2.2.20" || oid == "1.2.643.2.2.19") {
        const bool is94 = oid == "1.2.643.2.2.20";
        const std::string inner = InnerOctets(keyBits);
        // The 1994 key is one number, so 128 bytes give 1024 bits. The 2001 key is a curve point
        // of two coordinates and is sized by one of them: 64 bytes give 64 * 4 = 256 bits.
        const std::size_t gostBits = is94 ? inner.size() * 8 : inner.size() * 4;
        return {std::string(is94 ? "GOST R34.10-1994" : "GOST R34.10-2001") + " ( " +
                    std::to_string(gostBits) + " bits)",
                SpacedHex(inner) + "\r\nParamset : " + FirstParamOid(alg)};
    }
    // An algorithm without a branch of its own still has its key bits listed.
    return {"Unknown", "Key blob = " + SpacedHex(keyBits)};
}

// ---- listing ----

void AddLine(std::vector<std::string>& list, const std::string& label, const std::string& value,
             const std::string& detail) {
    // A line with neither value nor detail is left out of the listing, so optional items need no
    // test at the call.
    if (Trim(value).empty() && Trim(detail).empty()) {
        return;
    }
    // Both separators are written even if a part is empty: "Version : 3 : " or "Subject :  :
    // CommonName = ...". ExtractSubjectFields takes the label as the text before the first " : ".
    list.push_back(label + " : " + value + " : " + detail);
}

// Name entries with the common name first, then the organization seen before it, then the rest
// in stored order.
std::string NameLineText(const std::vector<TNameEntry>& entries) {
    std::vector<std::string> front;  // kept in reverse: each goes before those already there
    std::vector<std::string> back;
    bool commonNameSeen = false;
    for (const TNameEntry& e : entries) {
        const std::string label = OIDToFieldLabel(e.oid);
        const std::string upper = UpperASCII(label);
        if (upper == "COMMONNAME") {
            // Set before the test below, so the common name itself already counts as seen, while
            // an organization that comes later goes to the back.
            commonNameSeen = true;
        }
        // The " = " here and the "\r\n" in the final Join are what ExtractSubjectFields splits on.
        std::string text = label + " = " + NameEntryText(e);
        if ((commonNameSeen && upper == "COMMONNAME") ||
            (!commonNameSeen && upper == "ORGANIZATION")) {
            front.push_back(std::move(text));
        } else {
            back.push_back(std::move(text));
        }
    }
    // For Country, Organization, CommonName in the certificate, front holds organization then
    // common name and back holds the country; reading front in reverse gives CommonName,
    // Organization, Country. With two common names the later one comes first.
    std::vector<std::string> all(front.rbegin(), front.rend());
    all.insert(all.end(), back.begin(), back.end());
    return Join(all, "\r\n");
}

std::string UniqueIdText(const ASN1_BIT_STRING* id) {
    return id != nullptr ? SpacedHex(Bytes(id)) : std::string();
}

// Gives the text quoted and escaped as a JSON string. Non-ASCII characters stay as UTF-8, and
// bytes that are not valid UTF-8 become the replacement character, where the default handler would
// throw.
std::string JsonString(const std::string& s) {
    // Slashes stay as they are: the batch finds the "SignDate" placeholder by position.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ClassNameOf(const std::exception& e) {
    // ESecurityError supplies its own class name. For other exceptions typeid on the reference
    // gives the dynamic type, demangled to a form such as "std::runtime_error".
    if (const auto* se = dynamic_cast<const ESecurityError*>(&e)) {
        return se->ClassName();
    }
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name != nullptr ? name : typeid(e).name();
    // __cxa_demangle allocates with malloc, so the name goes back through free, which accepts the
    // null left by a failed call.
    std::free(name);
    return out;
}

}  // namespace

std::string NameEntryText(const TNameEntry& entry) {
    // Rebuilds an ASN.1 string from the stored tag and bytes, so that StringText can decode by
    // type: a BMPString with bytes 00 41 becomes "A". If the rebuilding fails, the stored bytes
    // are returned unchanged.
    ASN1_STRING* s = ASN1_STRING_type_new(entry.tag);
    if (s == nullptr) {
        ERR_clear_error();
        return entry.value;
    }
    std::string out = entry.value;
    if (ASN1_STRING_set(s, entry.value.data(), static_cast<int>(entry.value.size())) == 1) {
        out = StringText(s);
    } else {
        ERR_clear_error();
    }
    ASN1_STRING_free(s);
    return out;
}

std::string OIDToFieldLabel(const std::string& oid) {
    static constexpr std::array<std::pair<const char*, const char*>, 12> labels = {{
        {"2.5.4.3", "CommonName"},
        {"2.5.4.6", "Country"},
        {"2.5.4.7", "Locality"},
        {"2.5.4.8", "StateOrProvince"},
        {"2.5.4.10", "Organization"},
        {"2.5.4.11", "OrganizationUnit"},
        {"1.2.840.113549.1.9.1", "Email"},
        {"2.5.4.5", "CF"},
        {"2.5.4.46", "DNQualifier"},
        {"2.5.4.4", "Surname"},
        {"2.5.4.42", "Name"},
        {"2.5.4.12", "Title"},
    }};
    for (const auto& [o, label] : labels) {
        if (oid == o) {
            return label;
        }
    }
    // All unlisted attributes share this label, so it does not identify an attribute.
    return "UnknownField";
}

std::string SignatureAlgorithmName(const std::string& oid) {
    static constexpr std::array<std::pair<const char*, const char*>, 24> names = {{
        {"1.2.840.113549.1.1.1", "RSA"},
        {"1.2.840.113549.1.1.2", "MD2 with RSA"},
        {"1.2.840.113549.1.1.4", "MD5 with RSA"},
        {"1.2.840.113549.1.1.5", "SHA1 with RSA"},
        {"1.2.840.10040.4.1", "DSA"},
        {"1.2.840.10040.4.3", "DSA with SHA1"},
        {"1.2.840.10046.2.1", "DH"},
        {"1.2.840.113549.1.1.14", "SHA224 with RSA"},
        {"1.2.840.113549.1.1.11", "SHA256 with RSA"},
        {"1.2.840.113549.1.1.12", "SHA384 with RSA"},
        {"1.2.840.113549.1.1.13", "SHA512 with RSA"},
        {"1.2.840.113549.1.1.10", "RSA-PSS"},
        {"1.2.840.113549.1.1.7", "RSA-OAEP"},
        {"1.2.840.10045.4.1", "ECDSA with SHA1"},
        {"1.2.840.10045.4.3.1", "ECDSA with SHA224"},
        {"1.2.840.10045.4.3.2", "ECDSA with SHA256"},
        {"1.2.840.10045.4.3.3", "ECDSA with SHA384"},
        {"1.2.840.10045.4.3.4", "ECDSA with SHA512"},
        {"1.2.840.10045.2.1", "EC"},
        {"1.2.840.10045.4.3", "ECDSA with specified"},
        {"1.2.643.2.2.20", "GOST R34.10-1994"},
        {"1.2.643.2.2.19", "GOST R34.10-2001"},
        {"1.2.643.2.2.4", "GOST R34.10-1994 with R34.11-1994"},
        {"1.2.643.2.2.3", "GOST R34.10-2001 with R34.11-1994"},
    }};
    for (const auto& [o, name] : names) {
        if (oid == o) {
            return name;
        }
    }
    // Known to the certificate parser but not one the program names.
    const int nid = OBJ_txt2nid(oid.c_str());
    // A failed lookup may leave entries in the error queue, hence the clearing whatever the
    // outcome.
    ERR_clear_error();
    return nid == NID_undef ? "Unknown" : "";
}

std::string GetSubjectFieldByLabel(const std::string& label, const std::vector<TNameEntry>& name) {
    // The label is compared without regard to ASCII case. If an attribute occurs more than once,
    // the first in stored order is returned; if it is missing, the result is empty.
    const std::string wanted = UpperASCII(label);
    for (const TNameEntry& e : name) {
        if (UpperASCII(OIDToFieldLabel(e.oid)) == wanted) {
            return NameEntryText(e);
        }
    }
    return {};
}

void DescribeCertificate(const TX509Certificate& cert, std::vector<std::string>& list) {
    // The handle and the pointers taken from it below are borrowed from cert and are not freed
    // here.
    X509* x = cert.Handle();
    // Lines are gathered here and appended to list at the end, so an exception on the way leaves
    // the caller's list as it was. Existing entries are kept.
    std::vector<std::string> lines;
    AddLine(lines, "Version", std::to_string(cert.Version()), "");
    AddLine(lines, "Serial number", SpacedHex(cert.SerialNumber()), "");
    const std::string algorithm = SignatureAlgorithmName(cert.SignatureAlgorithmOID());
    AddLine(lines, "Signature algorithm", algorithm, "");
    AddLine(lines, "Issuer", "", NameLineText(cert.IssuerEntries()));
    const ASN1_BIT_STRING* issuerUid = nullptr;
    const ASN1_BIT_STRING* subjectUid = nullptr;
    X509_get0_uids(x, &issuerUid, &subjectUid);
    AddLine(lines, "IssuerUniqueID", UniqueIdText(issuerUid), "");
    AddLine(lines, "Subject", "", NameLineText(cert.SubjectEntries()));
    AddLine(lines, "SubjectUniqueID", UniqueIdText(subjectUid), "");
    AddLine(lines, "Size", std::to_string(cert.CertificateSize()), "");
    AddLine(lines, "Signature", SpacedHex(cert.SignatureValue()), "");
    // Compares names only. The "Validate" line further down checks the signature, and the two can
    // disagree for a certificate that names itself as issuer but was signed with another key.
    const bool selfIssued = X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) == 0;
    AddLine(lines, "Self-signed", selfIssued ? "True" : "False", "");
    const auto [keyValue, keyDetail] = PublicKeyTexts(cert);
    AddLine(lines, "Public key", keyValue, keyDetail);
    std::string privateKey = "Not Available";
    // PrivateKey() is dereferenced only after HasPrivateKey() has confirmed that there is one.
    if (cert.HasPrivateKey()) {
        privateKey =
            cert.PrivateKey()->Exportable() ? "Available, Exportable" : "Available, Not Exportable";
    }
    AddLine(lines, "Private Key", privateKey, "");

    // Listed extensions in the listing's order, then the others in the certificate's order.
    const int extCount = X509_get_ext_count(x);
    // Marks the extensions printed by the first pass, so that the second prints exactly the rest
    // and none appears twice.
    std::vector<bool> listed(static_cast<std::size_t>(std::max(extCount, 0)), false);
    for (const ListedExtension& le : kListedExtensions) {
        for (int i = 0; i < extCount; ++i) {
            X509_EXTENSION* ext = X509_get_ext(x, i);
            // The OID is compared in dotted form. After the first hit the inner loop ends, so a
            // repeated extension is left for the second pass, which lists it as hex under its OID.
            if (listed[static_cast<std::size_t>(i)] ||
                OidText(X509_EXTENSION_get_object(ext)) != le.oid) {
                continue;
            }
            listed[static_cast<std::size_t>(i)] = true;
            const std::string text = ExtensionText(ext, le.kind);
            if (!text.empty()) {
                // Decoded text fills both the value and the detail part. Content without text goes
                // into the value part as hex, with an empty detail.
                AddLine(lines, le.label, text, text);
            } else {
                AddLine(lines, le.label, SpacedHex(Bytes(X509_EXTENSION_get_data(ext))), "");
            }
            break;
        }
    }
    for (int i = 0; i < extCount; ++i) {
        if (listed[static_cast<std::size_t>(i)]) {
            continue;
        }
        X509_EXTENSION* ext = X509_get_ext(x, i);
        AddLine(lines, OidText(X509_EXTENSION_get_object(ext)),
                SpacedHex(Bytes(X509_EXTENSION_get_data(ext))), "");
    }

    if (EVP_PKEY* key = X509_get0_pubkey(x)) {
        // The certificate's signature is checked with its own key: 1 means that it fits, 0 that it
        // does not. A negative result means the check could not be carried out, and then no line
        // is written.
        const int rc = X509_verify(x, key);
        if (rc == 1) {
            AddLine(lines, "Validate", "Certificate is self signed", "");
        } else if (rc == 0) {
            AddLine(lines, "Validate", "Certificate is not self signed", "");
        }
    }
    ERR_clear_error();
    AddLine(lines, "PrivateKeyExists",
            cert.HasPrivateKey() ? "Private Key exists" : "Private Key does not exist", "");
    list.insert(list.end(), lines.begin(), lines.end());
}

void ExtractSubjectFields(const std::vector<std::string>& list) {
    // The Subject line is found by its label: an issuer whose name holds the word "subject"
    // must not lend its fields to the signer.
    const std::string* line = nullptr;
    for (const std::string& l : list) {
        const std::size_t sep = l.find(" : ");
        // The first label containing "SUBJECT" wins. DescribeCertificate writes the Subject line
        // ahead of "SubjectUniqueID" and the extension lines, so that order must be kept.
        if (UpperASCII(l.substr(0, sep)).find("SUBJECT") != std::string::npos) {
            line = &l;
            break;
        }
    }
    if (line == nullptr) {
        return;
    }
    // Ties the text searched for to the global it fills.
    struct Marker {
        const char* text;
        std::string* field;
    };
    // Texts are in upper case because they are searched for in the upper-case copy. The " = " is
    // part of the match, so "OrganizationUnit = x" is not mistaken for an organization.
    const std::array<Marker, 5> markers = {{
        {"COMMONNAME = ", &CertCommonName},
        {"CF = ", &CertCF},
        {"ORGANIZATION = ", &CertOrganization},
        {"COUNTRY = ", &CertCountry},
        {"TITLE = ", &CertTitle},
    }};
    std::size_t start = 0;
    // Walks the "\r\n" separated parts. At the last part end is the line's size, so start becomes
    // size + 2 and the loop stops.
    while (start <= line->size()) {
        std::size_t end = line->find("\r\n", start);
        if (end == std::string::npos) {
            end = line->size();
        }
        const std::string part = line->substr(start, end - start);
        start = end + 2;
        if (part.empty()) {
            continue;
        }
        const std::string upper = UpperASCII(part);
        for (const Marker& m : markers) {
            // The marker may stand anywhere in the part, because the first part still carries the
            // line's own head. In "Subject :  : CommonName = Abc" it is found at 13, and 13 more
            // characters lead to "Abc". The position is valid in part as well, since UpperASCII
            // keeps offsets.
            const std::size_t pos = upper.find(m.text);
            if (pos == std::string::npos) {
                continue;
            }
            *m.field =
                Trim(std::string_view(part).substr(pos + std::char_traits<char>::length(m.text)));
            // This text in the organization field is a filler meaning "not present" and is stored
            // as an empty organization.
            if (m.field == &CertOrganization && CertOrganization == "NON PRESENTE") {
                CertOrganization.clear();
            }
            // A part fills at most one field, the first marker in table order that it contains.
            break;
        }
    }
}

std::string CertificateToJSON(const TX509Certificate& cert) {
    const auto& subject = cert.SubjectEntries();
    const auto& issuer = cert.IssuerEntries();
    // Looks an attribute up by OID, so these members do not depend on the label table. The first
    // entry wins, and a missing one gives an empty string while its key stays in the output.
    const auto field = [](const std::vector<TNameEntry>& name, const char* oid) {
        for (const TNameEntry& e : name) {
            if (e.oid == oid) {
                return NameEntryText(e);
            }
        }
        return std::string();
    };
    const std::string serial = cert.SerialNumber();
    // Built member by member: the order and the repeated "Version" key are part of the format.
    const std::array<std::pair<const char*, std::string>, 15> members = {{
        {"Subject", field(subject, "2.5.4.3")},
        {"CF", GetSubjectFieldByLabel("CF", subject)},
        {"Organization", field(subject, "2.5.4.10")},
        {"OrganizationUnit", field(subject, "2.5.4.11")},
        {"Country", field(subject, "2.5.4.6")},
        {"SerialNumber", PlainHex(serial)},
        {"SignDate", "yyyy/mm/dd hh:nn:ss"},
        {"Valid From", DateText(cert.ValidFrom())},
        {"Valid To", DateText(cert.ValidTo())},
        {"Issuer", field(issuer, "2.5.4.10")},
        {"IssuerCommonName", field(issuer, "2.5.4.3")},
        {"IssuerCountry", field(issuer, "2.5.4.6")},
        {"Version", std::to_string(cert.Version())},
        {"Version", SpacedHex(serial)},
        {"Signature algorithm", SignatureAlgorithmName(cert.SignatureAlgorithmOID())},
    }};
    // A JSON object type that keeps one value per key would lose the first "Version", so the text
    // is put together by hand. The result has no blanks between members, and all values are
    // strings, the version number included.
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += JsonString(members[i].first);
        out += ':';
        out += JsonString(members[i].second);
    }
    out += '}';
    return out;
}

int AcquisisciDatiCertificato(const std::string& driver) {
    // Without a driver name nothing is opened and no message is shown.
    if (driver.empty()) {
        return ZS_CERTDATA_NO_DRIVER;
    }
    // Private to this call and released on every path.
    auto storage = std::make_unique<TPKCS11CertStorage>();
    try {
        storage->Close();
        storage->SetDLLName(driver);
        // The driver's dependencies are found by the dynamic loader's own search path, so
        // the current directory is left alone.
        storage->Open();
        TPKCS11Module* module = storage->Module();
        // Tested before a slot is used, since slot 0 is the default choice below and would not
        // exist.
        if (module->SlotCount() == 0) {
            MessageDlg(
                "Lettore di Smart card non trovato.\r\nPer continuare collegare il lettore e "
                "riprovare.",
                mtWarning, mbOK, 0);
            storage->Close();
            return ZS_CERTDATA_NO_SLOT;
        }
        // The first slot is used unless a description equals the configured one; if several do,
        // the last of them wins.
        std::size_t chosen = 0;
        for (std::size_t i = 0; i < module->SlotCount(); ++i) {
            const TPKCS11SlotInfo& slot = module->Slot(i);
            // The test applies to each slot visited, not only to the configured one: a single slot
            // without a token ends the call with a message.
            if (!slot.TokenPresent) {
                MessageDlg(
                    "Smart card non presente\r\nPer continuare inserire la Smart Card e "
                    "riprovare.",
                    mtWarning, mbOK, 0);
                storage->Close();
                return ZS_CERTDATA_NO_TOKEN;
            }
            if (slot.SlotDescription == GD_Config.SC_Slot) {
                chosen = i;
            }
        }
        // Without a session no certificate is read and the globals keep their values, but the
        // result code is still ZS_CERTDATA_OK, so that code does not prove that fields were
        // filled.
        if (storage->OpenSession(chosen, module->Slot(chosen).ReadOnly) == nullptr) {
            return ZS_CERTDATA_OK;
        }
        const std::size_t count = storage->Count();
        for (std::size_t i = 0; i < count; ++i) {
            // A fresh list per certificate is needed because DescribeCertificate appends and
            // ExtractSubjectFields takes the first Subject line; with a shared list the first
            // certificate would be read again each time.
            std::vector<std::string> lines;
            DescribeCertificate(*storage->Certificates(i), lines);
            // With several certificates the later ones overwrite the globals field by field, in
            // storage order.
            ExtractSubjectFields(lines);
        }
        storage->Close();
        return ZS_CERTDATA_OK;
    } catch (const std::exception& e) {
        // The exception goes no further: its class and message are logged, and the caller learns
        // of the failure only through the result code.
        WriteLog(1, kUnit, "AcquisisciDatiCertificato", ExceptionLogText(ClassNameOf(e), e.what()));
        storage->Close();
        return ZS_CERTDATA_EXCEPTION;
    }
}
