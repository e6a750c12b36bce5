/*
 * Signs document hashes through a remote signing service. AttivaFirmaRemotaARUBA asks for the
 * credentials, fetches the user's certificate and opens a session; EseguiFirmaRemota then has one
 * hash signed per call, using the identity, certificate id and session id kept in the object.
 * ChiudiSessione comes last, since it needs the session id and the identity that it then clears.
 * AttivaFirmaRemota2ARUBA is a separate check of the configured user: it reads the certificate but
 * opens no session.
 */
#include "signing/uFirmaRemotaAruba.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/GestioneIniFile.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "net/HTTPSClient.h"
#include "signing/RemoteCredentialsPrompt.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {

constexpr const char* kUnit = "uFirmaRemotaAruba";

// Two digits per byte, high half first, so leading zeros survive: the bytes 0x0A 0xF3 give "0AF3".
std::string HexUpper(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// std::tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 and tm_mday 9
// starts the text with "2025/01/09".
std::string FormatDate(const std::tm& t) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// The first entry wins when a name repeats an attribute. A missing one gives an empty string, so
// the JSON built below keeps all its keys.
std::string FirstEntry(const std::vector<TNameEntry>& name, const char* oid) {
    for (const auto& e : name) {
        if (e.oid == oid) {
            return NameEntryText(e);
        }
    }
    return {};
}

// The signature value the service returned verifies with the session certificate's public key
// over the digest (RSA PKCS#1 v1.5 or ECDSA, SHA-256): anything else would be written into
// the document as a signature no validator accepts.
bool SignatureMatches(const TX509Certificate& cert, const std::string& digest,
                      const std::string& signature) {
    // The key is borrowed from the certificate and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert.Handle());
    if (key == nullptr || signature.empty()) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // EVP_PKEY_verify takes the finished digest as raw bytes and does not hash it again. It
    // returns 1 for a match, 0 for a mismatch and may return a negative value on error, so only a
    // comparison with 1 is a valid test.
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size()) == 1;
}

constexpr const char* kOidCommonName = "2.5.4.3";
constexpr const char* kOidCountry = "2.5.4.6";
constexpr const char* kOidOrganization = "2.5.4.10";
constexpr const char* kOidOrganizationUnit = "2.5.4.11";

}  // namespace

std::string RemoteSessionCertJSON(const TX509Certificate& cert) {
    const auto& subject = cert.SubjectEntries();
    const auto& issuer = cert.IssuerEntries();
    // The ordered variant writes the keys in the order they are assigned here; the plain json type
    // would sort them by name.
    nlohmann::ordered_json j;
    j["Subject"] = FirstEntry(subject, kOidCommonName);
    j["Organization"] = FirstEntry(subject, kOidOrganization);
    j["OrganizationUnit"] = FirstEntry(subject, kOidOrganizationUnit);
    j["Country"] = FirstEntry(subject, kOidCountry);
    j["SerialNumber"] = HexUpper(cert.SerialNumber());
    j["SignDate"] = "yyyy/mm/dd hh:nn:ss";
    j["Valid From"] = FormatDate(cert.ValidFrom());
    j["Valid To"] = FormatDate(cert.ValidTo());
    j["Issuer"] = FirstEntry(issuer, kOidOrganization);
    j["IssuerCommonName"] = FirstEntry(issuer, kOidCommonName);
    j["IssuerCountry"] = FirstEntry(issuer, kOidCountry);
    // Invalid UTF-8 in a certificate must not stop the session: such bytes become
    // U+FFFD.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Both objects are kept by reference and belong to the caller, so they must outlive this one.
TFRARUBA::TFRARUBA(TMemoryCertStorage& CertStorage,
                   TPDFAdvancedPublicKeySecurityHandler& AdvancedPublicKeySecurityHandler)
    : certStorage_(CertStorage), handler_(AdvancedPublicKeySecurityHandler) {}

// Makes no call to the service: a session still open there has to be ended with ChiudiSessione
// beforehand.
TFRARUBA::~TFRARUBA() = default;

// Brings the object back to "no session" and also empties the caller's certificate store. It sends
// nothing to the service, so it does not replace ChiudiSessione.
void TFRARUBA::ResetSession() {
    identity_.Wipe();
    identity_ = auth2{};
    user_.clear();
    certId_.clear();
    sessionId_.clear();
    certificate_.reset();
    certStorage_.Clear();
}

void TFRARUBA::FillIdentity(const std::string& user, const std::string& password,
                            const std::string& otp) {
    identity_.Wipe();
    identity_.typeHSM = "COSIGN";
    identity_.typeOtpAuth = "firma";
    identity_.user = user;
    identity_.userPWD = password;
    identity_.otpPwd = otp;
    user_ = user;
}

// Keeps the first certificate of the list and ignores the others. certId_ is set only after the
// certificate has been parsed, so on success both describe the same entry; the id later tells the
// service which certificate to sign with.
bool TFRARUBA::TakeFirstCertificate(const userCertList& list) {
    if (!list.app1 || list.app1->empty()) {
        WriteLog(1, kUnit, "TFRARUBA.TakeFirstCertificate",
                 "The remote signing service returned no certificate");
        return false;
    }
    const cert& first = list.app1->front();
    try {
        certificate_ = TX509Certificate::LoadFromBuffer(first.value);
    } catch (const std::exception& e) {
        WriteLog(1, kUnit, "TFRARUBA.TakeFirstCertificate",
                 "The certificate of the remote signing service cannot be read: " +
                     std::string(e.what()));
        certificate_.reset();
        return false;
    }
    certId_ = first.id;
    return true;
}

// Needs certificate_ to be set, so both callers run it only after TakeFirstCertificate has
// succeeded.
void TFRARUBA::DeriveSignerData() {
    std::vector<std::string> lines;
    DescribeCertificate(*certificate_, lines);
    ExtractSubjectFields(lines);
}

bool TFRARUBA::AttivaFirmaRemotaARUBA() {
    WriteLog(1, kUnit, "TFRARUBA.AttivaFirmaRemotaARUBA", "");
    try {
        return StartSigningSession();
    } catch (...) {
        // The error goes on to the batch; no half-started session keeps the
        // credentials.
        ResetSession();
        throw;
    }
}

// Works in two steps that tell the user which secret was wrong: listCert fails on the password,
// opensession on the one-time password. A false return leaves no identity or session id behind,
// because the paths after FillIdentity call ResetSession and a cancelled prompt comes before
// anything is stored.
bool TFRARUBA::StartSigningSession() {
    ResetSession();
    dialogMode_ = FR_ModeFirma;

    TRemoteCredentials credentials;
    TRemoteCredentialsPrompt* prompt = RemoteCredentialsPrompt();
    // Without an installed prompt the request counts as cancelled.
    if (prompt == nullptr ||
        prompt->AskRemoteCredentials(dialogMode_, FR_ProviderAruba, GD_Config.FR_UserName,
                                     credentials) != mrOk) {
        return false;
    }
    FillIdentity(credentials.User, credentials.Password, credentials.OTP);
    // identity_ now holds what the calls need, so this second copy of the secrets is wiped before
    // the network calls instead of at the end of the function.
    credentials.Clear();

    auto port = ApriPortaFirmaRemota(false, {}, nullptr);
    const userCertList list = port->listCert(identity_);
    // A refusal is recognised by "KO-" anywhere in the status; any other status goes on to the
    // certificate check.
    if (list.status.find("KO-") != std::string::npos) {
        WriteLog(1, kUnit, "TFRARUBA.AttivaFirmaRemotaARUBA", "listCert status " + list.status);
        UserPrompts().PlatformMessageDlg(FR_MsgPasswordErrata, mtError, mbOK, mbOK);
        ResetSession();
        return false;
    }
    if (!TakeFirstCertificate(list)) {
        ResetSession();
        return false;
    }
    CertDataJSON = RemoteSessionCertJSON(*certificate_);

    // The store must hold this one certificate only, so it is emptied before the add, and the
    // handler is then pointed at it.
    certStorage_.Clear();
    certStorage_.Add(*certificate_);
    handler_.CertStorage = &certStorage_;
    DeriveSignerData();

    const std::string session = ApriPortaFirmaRemota(false, {}, nullptr)->opensession(identity_);
    // opensession answers with a single string, either the session id or an error text, and "KO-"
    // is what tells them apart.
    if (session.find("KO-") != std::string::npos) {
        WriteLog(1, kUnit, "TFRARUBA.AttivaFirmaRemotaARUBA", "opensession result " + session);
        UserPrompts().PlatformMessageDlg(FR_MsgOTPErrata, mtError, mbOK, mbOK);
        ResetSession();
        return false;
    }
    sessionId_ = session;
    return true;
}

bool TFRARUBA::AttivaFirmaRemota2ARUBA(int ServizioConf, const std::string& UtenteConf) {
    WriteLog(1, kUnit, "TFRARUBA.AttivaFirmaRemota2ARUBA", "");
    try {
        return CheckCredentials(ServizioConf, UtenteConf);
    } catch (...) {
        // Only the credentials are dropped here; the error itself goes on to the caller.
        identity_.Wipe();
        throw;
    }
}

// Uses the configured user name throughout, not the one returned by the dialog. Unlike
// StartSigningSession it leaves handler_ alone, and it wipes the identity as soon as listCert has
// answered.
bool TFRARUBA::CheckCredentials(int ServizioConf, const std::string& UtenteConf) {
    ResetSession();
    dialogMode_ = FR_ModeVerifica;
    user_ = UtenteConf;
    // The name is saved before the dialog appears, so it stays in the settings even if the user
    // cancels. An unchanged name causes no write.
    if (GD_Config.FR_UserName != UtenteConf) {
        GD_Config.FR_UserName = UtenteConf;
        WriteSettings();
    }

    TRemoteCredentials credentials;
    TRemoteCredentialsPrompt* prompt = RemoteCredentialsPrompt();
    if (prompt == nullptr ||
        prompt->AskRemoteCredentials(dialogMode_, ServizioConf, UtenteConf, credentials) != mrOk) {
        return false;
    }
    FillIdentity(UtenteConf, credentials.Password, credentials.OTP);
    credentials.Clear();

    // FR_ProviderAruba (1) is the only provider handled. With index 0, for example, the user gets
    // the message and no call is made to the service.
    if (ServizioConf != FR_ProviderAruba) {
        MessageDlg(FR_MsgServizioNonGestito, mtError, mbOK, 0);
        identity_.Wipe();
        return false;
    }
    const userCertList list = ApriPortaFirmaRemota(false, {}, nullptr)->listCert(identity_);
    // The check needs neither the password nor the OTP any more.
    identity_.Wipe();
    // Stricter than the signing path: anything but exactly "OK" fails the check, and the status
    // goes to the log only.
    if (list.status != "OK") {
        WriteLog(1, kUnit, "TFRARUBA.AttivaFirmaRemota2ARUBA", "listCert status " + list.status);
        return false;
    }
    if (!TakeFirstCertificate(list)) {
        return false;
    }
    CertDataJSON = CertificateToJSON(*certificate_);
    certStorage_.Clear();
    certStorage_.Add(*certificate_);
    DeriveSignerData();
    return true;
}

// Reports failure through remoteError_ and lastRefusal_ instead of a return value. SignedHash is
// written only on success, so after a refusal it still holds what the caller passed in.
void TFRARUBA::EseguiFirmaRemota(TPDFSecurityHandler* Sender, const std::string& Hash,
                                 std::string& SignedHash) {
    (void)Sender;
    // Assumes failure until the signature has been verified, so an exception from the call below
    // also leaves the error flag set.
    remoteError_ = true;
    lastRefusal_.clear();
    signHashRequest request;
    request.certID = certId_;
    request.hash = Hash;
    request.hashtype = "SHA256";
    request.identity = identity_;
    request.session_id = sessionId_;
    request.requirecert = false;
    const signHashReturn reply = ApriPortaFirmaRemota(false, {}, nullptr)->signhash(request);
    if (reply.status == "OK") {
        // An "OK" from the service is not enough: the signature must also match the certificate
        // chosen at activation, over the same hash that was sent.
        if (certificate_ && SignatureMatches(*certificate_, Hash, reply.signature)) {
            SignedHash = reply.signature;
            remoteError_ = false;
            return;
        }
        // A failed verification can leave entries in OpenSSL's error queue for this thread, where
        // a later, unrelated check could pick them up.
        ERR_clear_error();
        lastRefusal_ = "the signature returned does not verify with the session certificate";
    } else {
        lastRefusal_ = reply.status;
        if (!reply.description.empty()) {
            lastRefusal_ += " " + reply.description;
        }
    }
    WriteLog(1, kUnit, "TFRARUBA.EseguiFirmaRemota", "signhash refused: " + lastRefusal_);
}

// Can be called again or without an open session: with an empty session id it skips the service
// and only clears the local data.
void TFRARUBA::ChiudiSessione() {
    if (!sessionId_.empty()) {
        try {
            ApriPortaFirmaRemota(false, {}, nullptr)->closesession(identity_, sessionId_);
        } catch (const EHTTPSError& e) {
            WriteLog(1, kUnit, "TFRARUBA.ChiudiSessione",
                     ExceptionLogText(e.ClassName(), e.what()));
        } catch (const ESOAPError& e) {
            WriteLog(1, kUnit, "TFRARUBA.ChiudiSessione",
                     ExceptionLogText(e.ClassName(), e.what()));
        }
    }
    // Comes after the call because closesession needs both values.
    sessionId_.clear();
    identity_.Wipe();
}
