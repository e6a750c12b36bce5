// Certificate data: the property listing, the signer strings parsed back from it, the signer-data
// JSON, and reading a real SoftHSM2 token without a PIN. Certificates are made here with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SoftHsmToken.h"
#include "app/GestioneIniFile.h"
#include "app/LoggerProConfig.h"
#include "app/UserPrompts.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {

// Hands out one owned reference to a key per call. The kind is "rsa", "issuer", "ed25519", or
// otherwise a curve name passed straight to OpenSSL.
EvpPkeyPtr NewKey(const char* kind) {
    EvpPkeyPtr key;
    if (std::string(kind) == "rsa") {
        // One RSA key serves every certificate: making them is slow and the tests do not care.
        static EvpPkeyPtr rsa(EVP_RSA_gen(2048));
        // The static pointer and the returned one each free their own reference. Without this
        // extra count the first certificate destroyed would free the key that later calls still
        // hand out.
        EVP_PKEY_up_ref(rsa.get());
        key.reset(rsa.get());
    } else if (std::string(kind) == "issuer") {
        // A second RSA key, distinct from the subject key above, so a certificate signed with it
        // does not verify under its own public key.
        static EvpPkeyPtr rsa(EVP_RSA_gen(2048));
        EVP_PKEY_up_ref(rsa.get());
        key.reset(rsa.get());
    } else if (std::string(kind) == "ed25519") {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    } else {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind));  // kind = curve name
    }
    // An unknown curve name makes the key generator return null. Throwing here names the kind in
    // the test output, where MakeCert would otherwise go on with a null key.
    if (!key) {
        throw std::runtime_error(std::string("key generation failed: ") + kind);
    }
    return key;
}

// Everything MakeCert needs, with defaults, so that a test sets only the parts it is about. An
// empty issuer does two things: the subject name is used as issuer, and the certificate is signed
// with its own key.
struct CertRecipe {
    // Subject attributes in stored order: short name (or dotted OID) and value.
    std::vector<std::pair<std::string, std::string>> subject;
    std::vector<std::pair<std::string, std::string>> issuer;  // empty: self-issued
    std::vector<std::pair<int, std::string>> extensions;      // NID and OpenSSL config text
    // Passed to NewKey; the value "ed25519" also makes MakeCert sign without a digest.
    const char* keyKind = "rsa";
    long serial = 0x1234;
    // Times are YYYYMMDDHHMMSSZ in UTC: this one is 2 January 2024, 03:04:05. The parts all
    // differ, so a swapped day and month or hour and minute would show in the JSON test.
    const char* notBefore = "20240102030405Z";
    const char* notAfter = "20341231235958Z";
};

// The caller owns the returned name and must free it. The arguments -1 and 0 append each entry as
// a separate element, so the stored order is the order of the vector, which the name-order tests
// depend on.
X509_NAME* MakeName(const std::vector<std::pair<std::string, std::string>>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& [field, value] : entries) {
        // The length is passed explicitly, so a value with an embedded NUL is stored whole instead
        // of ending at the NUL.
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    }
    return name;
}

// A certificate signed by its own key (self-issued) or by a throw-away issuer key.
TX509CertificatePtr MakeCert(const CertRecipe& recipe) {
    // The order of the steps matters: the public key is set before the extensions, because the
    // "hash" key identifier is computed from it, and signing comes last, because the signature
    // covers everything set before.
    EvpPkeyPtr key = NewKey(recipe.keyKind);
    EvpPkeyPtr issuerKey = recipe.issuer.empty() ? nullptr : NewKey("issuer");
    X509Ptr x(X509_new());
    // X.509 versions count from zero, so 2 means version 3, which the listing prints as "3".
    // Extensions are only allowed in version 3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), recipe.serial);
    ASN1_TIME_set_string(X509_getm_notBefore(x.get()), recipe.notBefore);
    ASN1_TIME_set_string(X509_getm_notAfter(x.get()), recipe.notAfter);
    X509_NAME* subject = MakeName(recipe.subject);
    X509_NAME* issuer = recipe.issuer.empty() ? MakeName(recipe.subject) : MakeName(recipe.issuer);
    // The certificate takes copies of both names, which is why the originals are freed right
    // after.
    X509_set_subject_name(x.get(), subject);
    X509_set_issuer_name(x.get(), issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_set_pubkey(x.get(), key.get());
    X509V3_CTX ctx;
    // The certificate serves as both issuer and subject of the context. That is enough here
    // because no recipe asks for an extension derived from the issuer, such as an authority key
    // identifier.
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    // Sections the policy extension refers to.
    static const char kConf[] =
        "[pol]\npolicyIdentifier = 1.3.6.1.4.1.99999.1\nCPS.1 = \"http://ca.example.it/cps\"\n"
        "userNotice.1 = @notice\n[notice]\nexplicitText = \"Uso esclusivo\"\n"
        "organization = \"Test Trust\"\nnoticeNumbers = 1, 10\n";
    std::unique_ptr<CONF, decltype(&NCONF_free)> conf(NCONF_new(nullptr), NCONF_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(kConf, -1), BIO_free);
    NCONF_load_bio(conf.get(), bio.get(), nullptr);
    // Lets "@pol" in a policy value be looked up as a section of the text above, which in turn
    // refers to the notice section. Without a configuration attached, the policies extension
    // cannot be built.
    X509V3_set_nconf(&ctx, conf.get());
    for (const auto& [nid, value] : recipe.extensions) {
        // Null means OpenSSL rejected the text of the extension. The exception stops the test
        // there, so that a listing is not compared against a certificate lacking that extension.
        X509_EXTENSION* ext = X509V3_EXT_nconf_nid(conf.get(), &ctx, nid, value.c_str());
        if (ext == nullptr) {
            throw std::runtime_error("bad extension " + value);
        }
        // Appends a copy at the end, so the extension is still ours to free. The stored order is
        // therefore the order in the recipe.
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    EVP_PKEY* signer = issuerKey ? issuerKey.get() : key.get();
    // Ed25519 hashes internally and refuses a separate digest, so it gets null. The ed25519
    // recipes here are self-issued, so the signing key is then the Ed25519 key itself.
    const EVP_MD* md = std::string(recipe.keyKind) == "ed25519" ? nullptr : EVP_sha256();
    if (X509_sign(x.get(), signer, md) <= 0) {
        throw std::runtime_error("signing failed");
    }
    return std::make_shared<TX509Certificate>(std::move(x));
}

// Stored with the country first, while the listing is expected to start with the common name. The
// organization text is the one that ExtractSubjectFields turns into an empty string, while the
// JSON keeps it as it stands.
const std::vector<std::pair<std::string, std::string>> kItalianSubject = {
    {"C", "IT"},           {"O", "NON PRESENTE"},
    {"CN", "ROSSI MARIO"}, {"serialNumber", "TINIT-RSSMRA80A01H501U"},
    {"title", "Avvocato"},
};
const std::vector<std::pair<std::string, std::string>> kCAName = {
    {"C", "IT"},
    {"O", "Test Trust S.p.A."},
    {"OU", "Qualified Certification Authority"},
    {"CN", "Test Qualified CA 1"},
};

// Each line has the form "label : value : detail". An empty value or detail still keeps its
// separators, as in "Version : 3 : " or "Subject :  : CommonName = ...".
std::vector<std::string> Describe(const TX509Certificate& cert) {
    std::vector<std::string> lines;
    DescribeCertificate(cert, lines);
    return lines;
}

// Cuts at the first separator, so separators inside a value or detail do no harm. A line without
// one is returned whole, since substr then takes everything.
std::string Label(const std::string& line) {
    return line.substr(0, line.find(" : "));
}

std::vector<std::string> Labels(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(Label(l));
    }
    return out;
}

// The line of a label ("" when absent).
std::string LineOf(const std::vector<std::string>& lines, const std::string& label) {
    // The first line with the label wins. The whole label has to be equal, so "Signature" does not
    // find "Signature algorithm".
    for (const auto& l : lines) {
        if (Label(l) == label) {
            return l;
        }
    }
    return {};
}

// The signer strings are globals shared by all tests. Filling the five with one marker beforehand
// shows afterwards which were written, which were emptied and which were left alone.
void ResetSignerData(const std::string& value = "") {
    CertCommonName = CertOrganization = CertCountry = CertCF = CertTitle = value;
}

// A qualified signature certificate as Italian CAs issue them, signed by a CA.
CertRecipe QualifiedRecipe() {
    CertRecipe s;
    s.subject = kItalianSubject;
    s.issuer = kCAName;
    // Four bytes with a leading 0A, so the tests show that the zero digit is kept: "0A BC DE F1 "
    // in the listing and "0ABCDEF1" in the JSON.
    s.serial = 0x0ABCDEF1;
    // The stored order differs on purpose from the order the listing uses, and the e-mail name
    // comes before the DNS name. "DER:" stores the bytes as given, so the listing can be checked
    // for the same bytes.
    s.extensions = {
        {NID_key_usage, "critical,nonRepudiation"},
        {NID_basic_constraints, "CA:FALSE"},
        {NID_ext_key_usage, "emailProtection,1.3.6.1.4.1.311.10.3.12"},
        {NID_subject_key_identifier, "hash"},
        {NID_crl_distribution_points, "URI:http://crl.example.it/qc.crl"},
        {NID_info_access, "OCSP;URI:http://ocsp.example.it"},
        {NID_certificate_policies, "1.3.76.16.6,@pol"},
        {NID_subject_alt_name, "email:mario.rossi@example.it,DNS:example.it"},
        {NID_netscape_comment, "Certificato di firma"},
        {NID_qcStatements, "DER:30:08:30:06:06:04:04:00:8E:46"},
    };
    return s;
}

TEST(CertificateListing, QualifiedCertificateLinesInOrder) {
    const auto cert = MakeCert(QualifiedRecipe());
    const auto lines = Describe(*cert);
    // The same text is expected as value and as detail. The notice numbers 1 and 10 of the
    // configuration come out as the bytes 01 0A, and the organization precedes the explicit text
    // although it is configured after it.
    const std::string kPolicies =
        "Policy Identifier=1.3.76.16.6, Policy Identifier=1.3.6.1.4.1.99999.1, CPS "
        "URI=http://ca.example.it/cps, Organization=Test Trust, Notice Numbers=01 0A, Explicit "
        "Text=Uso esclusivo";
    // Known extensions follow a fixed order of the listing: key usage is stored first in the
    // recipe but appears sixth here. The extension without a label comes after them under its OID,
    // and two closing lines end the list.
    const std::vector<std::string> expectedLabels = {
        "Version",
        "Serial number",
        "Signature algorithm",
        "Issuer",
        "Subject",
        "Size",
        "Signature",
        "Self-signed",
        "Public key",
        "Private Key",
        "AuthorityInformationAccess",
        "Basic constraints",
        "CertificatePolicies",
        "CRLDistributionPoints",
        "Extended key usage",
        "Key usage",
        "NetscapeComment",
        "SubjectAlternativeName",
        "SubjectKeyIdentifier",
        "1.3.6.1.5.5.7.1.3",  // qcStatements: not a listed extension
        "Validate",
        "PrivateKeyExists",
    };
    EXPECT_EQ(Labels(lines), expectedLabels);

    EXPECT_EQ(lines[0], "Version : 3 : ");
    // Every byte is followed by a space, the last one too, which accounts for the two spaces
    // before the colon.
    EXPECT_EQ(lines[1], "Serial number : 0A BC DE F1  : ");
    EXPECT_EQ(lines[2], "Signature algorithm : SHA256 with RSA : ");
    // Stored as country, organization, unit, common name. The organization moves ahead of the
    // country, the unit stays behind it, and the common name goes to the very front.
    EXPECT_EQ(lines[3],
              "Issuer :  : CommonName = Test Qualified CA 1\r\nOrganization = Test Trust "
              "S.p.A.\r\nCountry = IT\r\nOrganizationUnit = Qualified Certification Authority");
    EXPECT_EQ(lines[4],
              "Subject :  : CommonName = ROSSI MARIO\r\nOrganization = NON PRESENTE\r\nCountry = "
              "IT\r\nCF = TINIT-RSSMRA80A01H501U\r\nTitle = Avvocato");
    EXPECT_EQ(lines[5], "Size : " + std::to_string(cert->DER().size()) + " : ");
    // A 2048-bit RSA signature has 256 bytes, printed as two digits and a space each: 768
    // characters, between the 12 of "Signature : " and the 3 of the closing separator, 783 in all.
    EXPECT_EQ(lines[6].size(), std::string("Signature : ").size() + 256 * 3 + 3);
    EXPECT_EQ(lines[7], "Self-signed : False : ");
    // Only the beginning is compared, because the modulus is new in every run. The public exponent
    // checked next is fixed: 65537 is 01 00 01.
    EXPECT_EQ(lines[8].rfind("Public key : RSA (2048) : RSAModulus = ", 0), 0u) << lines[8];
    EXPECT_NE(lines[8].find(" \r\nRSAPublicKey = 01 00 01 "), std::string::npos);
    EXPECT_EQ(lines[9], "Private Key : Not Available : ");
    EXPECT_EQ(LineOf(lines, "AuthorityInformationAccess"),
              "AuthorityInformationAccess : Access Method=1.3.6.1.5.5.7.48.1, Access "
              "Location.URI=http://ocsp.example.it : Access Method=1.3.6.1.5.5.7.48.1, Access "
              "Location.URI=http://ocsp.example.it");
    // CA:FALSE has no text: the raw content stands as the value.
    EXPECT_EQ(LineOf(lines, "Basic constraints"), "Basic constraints : 30 00  : ");
    EXPECT_EQ(LineOf(lines, "CertificatePolicies"),
              "CertificatePolicies : " + kPolicies + " : " + kPolicies);
    EXPECT_EQ(LineOf(lines, "CRLDistributionPoints"),
              "CRLDistributionPoints : Name.URI=http://crl.example.it/qc.crl : "
              "Name.URI=http://crl.example.it/qc.crl");
    // The purpose without a name is printed as its encoded OID: 1.3 becomes 40 + 3 = 43 = 2B, and
    // 311 becomes 82 37, since 2 * 128 + 55 = 311. This value contains a separator itself, so the
    // full line is compared.
    EXPECT_EQ(LineOf(lines, "Extended key usage"),
              "Extended key usage : E-mail protection, Custom Usage : 1, 2B 06 01 04 01 82 37 0A "
              "03 0C  : E-mail protection, Custom Usage : 1, 2B 06 01 04 01 82 37 0A 03 0C ");
    EXPECT_EQ(LineOf(lines, "Key usage"), "Key usage : Non-repudation : Non-repudation");
    EXPECT_EQ(LineOf(lines, "NetscapeComment"),
              "NetscapeComment : Certificato di firma : Certificato di firma");
    // Sorted by kind.
    EXPECT_EQ(LineOf(lines, "SubjectAlternativeName"),
              "SubjectAlternativeName : DNS Name=example.it, RFC822 "
              "Name=mario.rossi@example.it : DNS Name=example.it, RFC822 "
              "Name=mario.rossi@example.it");
    // 20 bytes in spaced hex, as value and as detail.
    EXPECT_EQ(LineOf(lines, "SubjectKeyIdentifier").size(),
              std::string("SubjectKeyIdentifier :  : ").size() + 2 * 20 * 3);
    // The ten bytes given in the recipe come back unchanged as the value, and the detail stays
    // empty.
    EXPECT_EQ(LineOf(lines, "1.3.6.1.5.5.7.1.3"),
              "1.3.6.1.5.5.7.1.3 : 30 08 30 06 06 04 04 00 8E 46  : ");
    EXPECT_EQ(LineOf(lines, "Validate"), "Validate : Certificate is not self signed : ");
    EXPECT_EQ(lines.back(), "PrivateKeyExists : Private Key does not exist : ");
}

// Runs the same self-issued CA certificate through four key kinds. Only the algorithm line and the
// key line depend on the kind; the expectations at the end of the loop hold for all of them.
TEST(CertificateListing, KeysCurvesAndSelfSignedCertificates) {
    struct Case {
        const char* keyKind;
        const char* algorithmLine;  // nullptr: the line is left out
        const char* keyValue;
        const char* keyDetailTail;
    };
    // A curve the program has a name for is shown with its description, while the Brainpool curve
    // falls back to its OID. Only the tail of the key detail is listed, because the point before
    // it differs in every run.
    const Case cases[] = {
        {"P-256", "Signature algorithm : ECDSA with SHA256 : ", "EC ( 256 bits)",
         "\r\nCurve : SECP256R1 (256 bit, prime field)"},
        {"secp256k1", "Signature algorithm : ECDSA with SHA256 : ", "EC ( 256 bits)",
         "\r\nCurve : SECP256K1 (256 bit, koblitz curve, prime field)"},
        {"brainpoolP256r1", "Signature algorithm : ECDSA with SHA256 : ", "EC ( 256 bits)",
         "\r\nCurve : 1.3.36.3.3.2.8.1.1.7"},
        // Known to OpenSSL, not in the program's names: no algorithm line.
        {"ed25519", nullptr, "Unknown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyKind);
        CertRecipe recipe;
        recipe.keyKind = c.keyKind;
        recipe.subject = {{"CN", "Root"}, {"O", "Org"}, {"C", "IT"}};
        // A path length of 0 is a real limit and must be printed, not treated as absent. The
        // usages are given out of order: they are bits of one value, so the listing shows them in
        // bit order, digital signature first.
        recipe.extensions = {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                             {NID_key_usage, "keyCertSign,cRLSign,digitalSignature"}};
        const auto cert = MakeCert(recipe);
        const auto lines = Describe(*cert);
        if (c.algorithmLine != nullptr) {
            // Checked by position, so the line must also stand third. For the kind without an
            // algorithm name, the search by label proves that the line is missing altogether.
            EXPECT_EQ(lines[2], c.algorithmLine);
        } else {
            EXPECT_EQ(LineOf(lines, "Signature algorithm"), "");
        }
        EXPECT_EQ(LineOf(lines, "Subject"),
                  "Subject :  : CommonName = Root\r\nOrganization = Org\r\nCountry = IT");
        EXPECT_EQ(LineOf(lines, "Self-signed"), "Self-signed : True : ");
        const std::string key = LineOf(lines, "Public key");
        EXPECT_EQ(key.rfind(std::string("Public key : ") + c.keyValue + " : ", 0), 0u) << key;
        if (std::string(c.keyValue) == "Unknown") {
            EXPECT_NE(key.find(" : Key blob = "), std::string::npos) << key;
        } else {
            // Guards the subtraction below: with a key line shorter than the tail, the unsigned
            // difference would wrap around and substr would throw instead of giving a readable
            // failure.
            ASSERT_GE(key.size(), std::string(c.keyDetailTail).size());
            EXPECT_EQ(key.substr(key.size() - std::string(c.keyDetailTail).size()),
                      c.keyDetailTail);
            // The uncompressed point follows the value.
            EXPECT_NE(key.find(" bits) : 04 "), std::string::npos) << key;
        }
        EXPECT_EQ(LineOf(lines, "Basic constraints"),
                  "Basic constraints : Subject Type=CA, Path length constraint=0 : Subject "
                  "Type=CA, Path length constraint=0");
        EXPECT_EQ(LineOf(lines, "Key usage"),
                  "Key usage : Digital signature, Certificate signing, CRL signing : Digital "
                  "signature, Certificate signing, CRL signing");
        EXPECT_EQ(LineOf(lines, "Validate"), "Validate : Certificate is self signed : ");
    }
}

TEST(CertificateListing, PrivateKeyLinesFollowTheAttachedKey) {
    // A key that only answers what kind it is and whether it can be exported. Its SignHash returns
    // nothing, which is enough because MakeCert has already signed the certificate with a real
    // key.
    struct FixedKey : TPrivateKey {
        explicit FixedKey(bool exportable) : exportable_(exportable) {}
        int Algorithm() const override { return ZS_ALGORITHM_PK_RSA; }
        std::string SignHash(int, std::string_view) override { return {}; }
        bool Exportable() const override { return exportable_; }
        bool exportable_;
    };
    CertRecipe recipe;
    recipe.subject = {{"CN", "K"}};
    const auto cert = MakeCert(recipe);
    for (const bool exportable : {false, true}) {
        // The second pass replaces the key on the same certificate, so the listing must be built
        // from the key attached at that moment and not from an earlier result.
        cert->SetPrivateKey(std::make_shared<FixedKey>(exportable));
        const auto lines = Describe(*cert);
        EXPECT_EQ(LineOf(lines, "Private Key"), exportable
                                                    ? "Private Key : Available, Exportable : "
                                                    : "Private Key : Available, Not Exportable : ");
        EXPECT_EQ(lines.back(), "PrivateKeyExists : Private Key exists : ");
    }
}

TEST(CertificateListing, NameOrderAndLabels) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> subject;
        std::string entries;
    };
    // The third case in steps: A; One goes to the front, giving One, A; B comes after a common
    // name and is appended, giving One, A, B; Two goes to the front, giving Two, One, A, B. In the
    // first case the organization has no common name before it yet and so passes the country.
    const Case cases[] = {
        {{{"C", "IT"}, {"O", "Org"}, {"CN", "Name"}},
         "CommonName = Name\r\nOrganization = Org\r\nCountry = IT"},
        {{{"CN", "Name"}, {"O", "Org"}, {"C", "IT"}},
         "CommonName = Name\r\nOrganization = Org\r\nCountry = IT"},
        // An organization after the common name stays in place; a second common name goes
        // to the front, before the first.
        {{{"O", "A"}, {"CN", "One"}, {"O", "B"}, {"CN", "Two"}},
         "CommonName = Two\r\nCommonName = One\r\nOrganization = A\r\nOrganization = B"},
        {{{"L", "Roma"},
          {"ST", "RM"},
          {"emailAddress", "a@b.it"},
          {"dnQualifier", "Q1"},
          {"SN", "ROSSI"},
          {"GN", "MARIO"},
          {"pseudonym", "X"}},
         "Locality = Roma\r\nStateOrProvince = RM\r\nEmail = a@b.it\r\nDNQualifier = "
         "Q1\r\nSurname = ROSSI\r\nName = MARIO\r\nUnknownField = X"},
        // UTF-8 values come out as the same text.
        {{{"CN", "NICOLÒ BIANCHI"}}, "CommonName = NICOLÒ BIANCHI"},
    };
    for (const Case& c : cases) {
        CertRecipe recipe;
        recipe.subject = c.subject;
        // The temporary certificate lives until the end of the full expression, so the reference
        // given to Describe stays valid while the lines are built.
        EXPECT_EQ(LineOf(Describe(*MakeCert(recipe)), "Subject"), "Subject :  : " + c.entries);
    }
}

TEST(SignerData, ExtractedFromTheListing) {
    // Starting from "old" separates two outcomes: the placeholder organization must be overwritten
    // with an empty string, not skipped, which would leave "old" standing.
    ResetSignerData("old");
    const auto cert = MakeCert(QualifiedRecipe());
    ExtractSubjectFields(Describe(*cert));
    EXPECT_EQ(CertCommonName, "ROSSI MARIO");
    EXPECT_EQ(CertOrganization, "");  // "NON PRESENTE"
    EXPECT_EQ(CertCountry, "IT");
    EXPECT_EQ(CertCF, "TINIT-RSSMRA80A01H501U");
    EXPECT_EQ(CertTitle, "Avvocato");

    // Fields the certificate lacks keep their values; other cases of the words are kept.
    ResetSignerData("old");
    CertRecipe recipe;
    // Neither a common name nor a country or title is present, so these three must stay "old". The
    // tax code is taken with its prefix, whichever form that has.
    recipe.subject = {{"O", "Non Presente"}, {"serialNumber", "IT:RSSMRA80A01H501U"}};
    ExtractSubjectFields(Describe(*MakeCert(recipe)));
    EXPECT_EQ(CertCommonName, "old");
    EXPECT_EQ(CertOrganization, "Non Presente");
    EXPECT_EQ(CertCF, "IT:RSSMRA80A01H501U");
    EXPECT_EQ(CertCountry, "old");
    EXPECT_EQ(CertTitle, "old");
}

// Feeds hand-written listings to the parser, so line forms that DescribeCertificate would not
// produce can be tried as well. "keep" in an expectation means the field was not touched.
TEST(SignerData, ParsingRules) {
    struct Case {
        const char* name;
        std::vector<std::string> list;
        std::string commonName, organization, cf;
    };
    // In the overwriting case B replaces A. Together with the listing, which puts a later common
    // name in front, this means a certificate storing One and then Two is listed as Two, One and
    // ends up with One. The last case requires the subject line to be found by its label, not by
    // the word occurring somewhere in a line.
    const Case cases[] = {
        {"no subject line leaves everything",
         {"Version : 3 : ", "Issuer :  : CommonName = CA"},
         "keep",
         "keep",
         "keep"},
        {"markers in any case, values trimmed and as written",
         {"Subject :  : commonname =   Anna Verdi  \r\n\r\nORGANIZATION = ACME srl"},
         "Anna Verdi",
         "ACME srl",
         "keep"},
        {"a later part overwrites",
         {"Subject :  : CommonName = A\r\nCommonName = B"},
         "B",
         "keep",
         "keep"},
        {"OrganizationUnit is not the organization",
         {"Subject :  : OrganizationUnit = Sales\r\nCF = X1"},
         "keep",
         "keep",
         "X1"},
        {"an issuer naming the word subject lends nothing",
         {"Issuer :  : CommonName = Subject CA", "Subject :  : CommonName = Signer"},
         "Signer",
         "keep",
         "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSignerData("keep");
        ExtractSubjectFields(c.list);
        EXPECT_EQ(CertCommonName, c.commonName);
        EXPECT_EQ(CertOrganization, c.organization);
        EXPECT_EQ(CertCF, c.cf);
    }
}

TEST(SignerDataJSON, MembersInOrderWithTheSecondVersion) {
    const auto cert = MakeCert(QualifiedRecipe());
    const std::string json = CertificateToJSON(*cert);
    // Compared as raw text because a JSON parser would hide what matters here: the order of the
    // members and the "Version" key written twice, the second time with the serial number in
    // spaced hex.
    EXPECT_EQ(json,
              "{\"Subject\":\"ROSSI MARIO\",\"CF\":\"TINIT-RSSMRA80A01H501U\","
              "\"Organization\":\"NON PRESENTE\",\"OrganizationUnit\":\"\",\"Country\":\"IT\","
              "\"SerialNumber\":\"0ABCDEF1\",\"SignDate\":\"yyyy/mm/dd hh:nn:ss\","
              "\"Valid From\":\"2024/01/02 03:04:05\",\"Valid To\":\"2034/12/31 23:59:58\","
              "\"Issuer\":\"Test Trust S.p.A.\",\"IssuerCommonName\":\"Test Qualified CA 1\","
              "\"IssuerCountry\":\"IT\",\"Version\":\"3\",\"Version\":\"0A BC DE F1 \","
              "\"Signature algorithm\":\"SHA256 with RSA\"}");
    // The search finds the opening quote, and adding 1 gives the S of the key. From there, 8
    // letters and the 3 characters between key and value make 11, and the placeholder is 10 + 1 +
    // 8 = 19 characters long.
    const std::size_t key = json.find("\"SignDate\"") + 1;
    EXPECT_EQ(json.substr(key + 11, 19), "yyyy/mm/dd hh:nn:ss");
}

TEST(SignerDataJSON, AbsentFieldsAreEmptyAndTextIsEscaped) {
    CertRecipe recipe;
    // Chosen because the program has no name for this signature algorithm, so that member must be
    // present but empty.
    recipe.keyKind = "ed25519";
    recipe.subject = {{"O", "Studio \"Legale\" \\ Roma"}, {"serialNumber", "TINIT-ABC"}};
    recipe.serial = 0x80;  // a leading zero byte keeps the INTEGER positive
    const std::string json = CertificateToJSON(*MakeCert(recipe));
    const auto parsed = nlohmann::json::parse(json);  // the duplicate key is kept last
    // Fifteen members are written, but "Version" occurs twice, so the parsed object has 14 and its
    // "Version" holds the serial number.
    EXPECT_EQ(parsed.size(), 14u);
    EXPECT_EQ(parsed["Subject"], "");
    // The quotes and the backslash must come back exactly through a parser, which proves that they
    // were escaped when written.
    EXPECT_EQ(parsed["Organization"], "Studio \"Legale\" \\ Roma");
    EXPECT_EQ(parsed["CF"], "TINIT-ABC");
    EXPECT_EQ(parsed["SerialNumber"], "0080");
    EXPECT_EQ(parsed["Version"], "00 80 ");
    EXPECT_EQ(parsed["Signature algorithm"], "");
    EXPECT_NE(json.find("\"Version\":\"3\",\"Version\":\"00 80 \""), std::string::npos);
}

TEST(SignerDataJSON, OddSubjectsStayValidJSON) {
    // Control characters, an embedded NUL, UTF-8, an empty subject and a very long attribute.
    static constexpr char kOdd[] = "Zo\xC3\xAB \"Q\"\t\x01\0end\r\nCF = FAKE";
    // Subtracting 1 drops only the terminator; building the string from the pointer alone would
    // stop at the embedded NUL. The value ends with a line break and text shaped like a listing
    // entry, and "Subject" must still return all of it.
    const std::string odd(kOdd, sizeof kOdd - 1);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> subject;
        std::string commonName;
    };
    // The long value sits under an OID for which OpenSSL has no size limit. As a common name it
    // would be refused, since that is limited to 64 characters.
    const Case cases[] = {
        {"control characters and NUL", {{"CN", odd}, {"C", "IT"}}, odd},
        {"empty subject", {}, ""},
        {"very long attribute", {{"CN", "X"}, {"1.2.3.4", std::string(20000, 'a')}}, "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertRecipe recipe;
        recipe.subject = c.subject;
        // A separate issuer keeps the issuer name filled even in the case with an empty subject.
        recipe.issuer = {{"CN", "Issuer"}};
        const auto cert = MakeCert(recipe);
        const std::string json = CertificateToJSON(*cert);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
        EXPECT_EQ(parsed["Subject"], c.commonName);
        // The NUL has to appear as an escape. A raw one would cut the text short wherever it is
        // read as a C string.
        EXPECT_EQ(json.find('\0'), std::string::npos);
        const std::size_t key = json.find("\"SignDate\"") + 1;
        EXPECT_EQ(json.substr(key + 11, 19), "yyyy/mm/dd hh:nn:ss");
        // The listing is built from the same odd names, so it too has to get through them and
        // return lines.
        std::vector<std::string> lines;
        DescribeCertificate(*cert, lines);
        EXPECT_FALSE(lines.empty());
    }
}

// Two results look alike but differ: an empty string for an algorithm OpenSSL knows but the
// program has no name for, and "Unknown" for an OID that is not known at all.
TEST(CertificateNames, AlgorithmNamesAndLabels) {
    EXPECT_EQ(SignatureAlgorithmName("1.2.840.113549.1.1.11"), "SHA256 with RSA");
    EXPECT_EQ(SignatureAlgorithmName("1.2.643.2.2.3"), "GOST R34.10-2001 with R34.11-1994");
    EXPECT_EQ(SignatureAlgorithmName("1.2.840.113549.1.1.1"), "RSA");
    EXPECT_EQ(SignatureAlgorithmName("2.16.840.1.101.3.4.3.10"), "");  // ECDSA with SHA3-256
    EXPECT_EQ(SignatureAlgorithmName("1.2.3.4.5.6.7"), "Unknown");
    EXPECT_EQ(OIDToFieldLabel("2.5.4.5"), "CF");
    EXPECT_EQ(OIDToFieldLabel("2.5.4.97"), "UnknownField");
    const std::vector<TNameEntry> name = {{"2.5.4.3", "A", V_ASN1_UTF8STRING, 0},
                                          {"2.5.4.5", "X", V_ASN1_PRINTABLESTRING, 1},
                                          {"2.5.4.5", "Y", V_ASN1_PRINTABLESTRING, 2}};
    // The label is matched in any case, and the first matching entry wins: "X", not "Y".
    // ExtractSubjectFields does the opposite and lets the last one stand.
    EXPECT_EQ(GetSubjectFieldByLabel("cf", name), "X");
    EXPECT_EQ(GetSubjectFieldByLabel("Title", name), "");
}

// Answers nothing, records what would have been shown.
class RecordingPrompts final : public TUserPrompts {
  public:
    int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons, int,
                   TMsgDlgButtons) override {
        messages.push_back(message);
        types.push_back(type);
        return mrOk;
    }
    int PlatformMessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons b,
                           TMsgDlgButtons d) override {
        // Passes on to the other dialog method, so a message shown either way ends up in the same
        // record and an empty record means neither was used.
        return MessageDlg(message, type, b, 0, d);
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>&) override {
        return false;
    }
    bool OpenDocument(const std::string&) override { return false; }
    // The method is declared never to return, so it cannot just record the call. Aborting makes an
    // unexpected program end impossible to overlook.
    [[noreturn]] void EndProgram(int) override { std::abort(); }
    std::vector<std::string> messages;
    std::vector<TMsgDlgType> types;
};

// Gives each test a log folder of its own, recorded prompts and known signer strings. The slot
// setting, the prompts and the strings are globals, so they are set again before every test.
class TokenCertificateData : public ::testing::Test {
  protected:
    void SetUp() override {
        SetUserPrompts(&prompts_);
        logDir_ =
            std::filesystem::temp_directory_path() / ("zs-certdata-" + std::to_string(::getpid()));
        std::filesystem::create_directories(logDir_);
        ASSERT_TRUE(StartLogWriter(logDir_.string()));
        // Drops a slot configured by an earlier test; those that need the token set its
        // description themselves.
        GD_Config.SC_Slot.clear();
        ResetSignerData("old");
    }
    void TearDown() override {
        // The writer is stopped before its folder is deleted. The prompts are detached here
        // because the object is a member of the fixture, and the global pointer would otherwise
        // outlive it.
        ShutdownLogWriter();
        SetUserPrompts(nullptr);
        std::filesystem::remove_all(logDir_);
    }
    std::string ErrorLog() {
        // Log lines may still be waiting in the writer, so they are flushed before the file is
        // read. If no error log exists, the result is an empty string.
        FlushLogWriter();
        std::ifstream in(logDir_ / "ZeltaSign.00.ERROR.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    RecordingPrompts prompts_;
    std::filesystem::path logDir_;
};

TEST_F(TokenCertificateData, ReadsEveryCertificateOfTheConfiguredSlotWithoutPin) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    // Selects the token by its slot description. No PIN is given anywhere in this test, so the
    // certificates have to be readable without a login.
    GD_Config.SC_Slot = t.SlotDescription();
    EXPECT_EQ(AcquisisciDatiCertificato(t.ModulePath()), ZS_CERTDATA_OK);
    // The token holds ROSSI MARIO and VERDI LUCA. SoftHSM2 does not keep its objects in a
    // fixed order, so which one comes last varies; the fields must come from one of them.
    const std::map<std::string, std::string> cfOf = {{"ROSSI MARIO", "TINIT-RSSMRA80A01H501U"},
                                                     {"VERDI LUCA", "TINIT-VRDLCU75D12L219Y"}};
    // Has to hold before the lookup below, which would throw for an unknown name. Comparing the
    // tax code with the one for that name catches a mix of fields from both certificates.
    ASSERT_EQ(cfOf.count(CertCommonName), 1u) << CertCommonName;
    EXPECT_EQ(CertCF, cfOf.at(CertCommonName));
    EXPECT_EQ(CertOrganization, "");
    EXPECT_EQ(CertCountry, "IT");
    // Still the preset value, since reading these certificates supplies no title, whereas the
    // organization was overwritten with an empty string.
    EXPECT_EQ(CertTitle, "old");
    EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(TokenCertificateData, EmptyDriverAndUnusableDriver) {
    EXPECT_EQ(AcquisisciDatiCertificato(""), ZS_CERTDATA_NO_DRIVER);
    // Checked before the failing drivers are tried, because they write to the same log. An empty
    // driver name is reported by the return code alone.
    EXPECT_EQ(ErrorLog().find("AcquisisciDatiCertificato"), std::string::npos);

    // A file that is no PKCS#11 library, and one that does not exist.
    const std::string notAModule = (logDir_ / "driver.so").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is loaded as a driver.
    std::ofstream(notAModule) << "not a library";
    EXPECT_EQ(AcquisisciDatiCertificato(notAModule), ZS_CERTDATA_EXCEPTION);
    EXPECT_EQ(AcquisisciDatiCertificato((logDir_ / "missing.so").string()), ZS_CERTDATA_EXCEPTION);
    // A real shared library that is no PKCS#11 module.
    EXPECT_EQ(AcquisisciDatiCertificato("/usr/lib/x86_64-linux-gnu/libz.so.1"),
              ZS_CERTDATA_EXCEPTION);
    EXPECT_TRUE(prompts_.messages.empty());
    // A driver that fails leaves the signer strings of the previous reading untouched.
    EXPECT_EQ(CertCommonName, "old");
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("AcquisisciDatiCertificato"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception EPKCS11Error error raised, with message : "), std::string::npos)
        << log;
}

TEST_F(TokenCertificateData, UnreadableCertificateObjectIsSkippedWithALogLine) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    GD_Config.SC_Slot = t.SlotDescription();
    // A certificate object whose value is a certificate followed by stray bytes: the token
    // tool accepts it, this program does not, and the readable certificates still count.
    const std::string junk = (logDir_ / "junk.der").string();
    // The commands are chained so that a failure in any of them gives a non-zero status. Four
    // bytes are appended to a valid DER certificate, and the result is stored as an object of its
    // own. Writing to the token needs the login and PIN; the reading under test does not.
    const std::string put = "openssl x509 -in '" + t.ExtraCertPath() + "' -outform DER -out '" +
                            junk + "' && printf JUNK >> '" + junk + "' && pkcs11-tool --module '" +
                            t.ModulePath() + "' --token-label '" + t.Label() + "' --login --pin " +
                            t.Pin() + " --write-object '" + junk +
                            "' --type cert --id 0f --label junk >/dev/null 2>&1";
    ASSERT_EQ(std::system(put.c_str()), 0) << put;
    // One unreadable object does not change the result code and shows no message; the error log is
    // the only trace of it.
    EXPECT_EQ(AcquisisciDatiCertificato(t.ModulePath()), ZS_CERTDATA_OK);
    EXPECT_TRUE(CertCommonName == "ROSSI MARIO" || CertCommonName == "VERDI LUCA")
        << CertCommonName;
    EXPECT_TRUE(prompts_.messages.empty());
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("Certificate object skipped"), std::string::npos) << log;
}

}  // namespace
