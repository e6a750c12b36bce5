// Remote signing against the project's local remote signing service over real HTTPS: the bytes
// the client sends (captured by the service), the session's start, signatures and end, the
// credentials check, TLS refusal, unusable replies from a misbehaving service, and the
// command-line signer's remote mode with outputs checked by pdfsig, qpdf and openssl.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliSign.h"
#include "LocalService.h"
#include "SignedPdfCheck.h"
#include "TestDigest.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "net/HTTPSClient.h"
#include "signing/ArubaSignService11.h"
#include "signing/RemoteCredentialsPrompt.h"
#include "signing/uFirmaRemotaAruba.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace fs = std::filesystem;
using namespace signcheck;

namespace {

const std::string kUser = "mario.rossi";
// The space and the five markup characters make the password change when it is escaped for XML.
// Tests that search logs and captures therefore look for "Pass word", the part that escaping
// leaves as it is.
const std::string kPassword = "Pass word<&>\"'";
const std::string kOTP = "48151623";

std::string CmsData(const std::string& name) {
    return std::string(ZS_TEST_DATA_DIR) + "/pdf/cms/" + name;
}

// PKCS#1 v1.5 signature of a SHA-256 digest checked with the certificate's public key.
bool VerifiesWith(const TX509Certificate& cert, const std::string& digest,
                  const std::string& signature) {
    // The key is borrowed from the certificate and must not be freed here; the context made from
    // it is owned and freed by the unique_ptr.
    EVP_PKEY* key = X509_get0_pubkey(cert.Handle());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // EVP_PKEY_verify takes the finished digest and does no hashing itself, so the digest type has
    // to be set first for the padding check. These calls return 0 or a negative number on failure,
    // hence the comparison with 1: a plain truth test would take -1 for success.
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size()) == 1;
}

// Answers the session's questions the way a user at the dialog would, and records them.
class TTestPrompts final : public TUserPrompts, public TRemoteCredentialsPrompt {
  public:
    // Platform tells which of the two message calls was used, since the tests also check the kind
    // of dialog a failure shows.
    struct TMessage {
        std::string Text;
        TMsgDlgType Type;
        bool Platform;
    };
    // The answers start out as the credentials the service accepts. A test changes them before it
    // starts a session to provoke a refusal, or sets Result to mrCancel to close the dialog.
    std::string User = kUser;
    std::string Password = kPassword;
    std::string OTP = kOTP;
    int Result = mrOk;
    std::vector<std::string> Modes;
    std::vector<std::string> PresetUsers;
    std::vector<TMessage> Messages;

    // Registers this object as the process-wide handler of both kinds of question. The destructor
    // has to clear both again, or a later question would go to a destroyed object.
    TTestPrompts() {
        SetUserPrompts(this);
        SetRemoteCredentialsPrompt(this);
    }
    ~TTestPrompts() override {
        SetUserPrompts(nullptr);
        SetRemoteCredentialsPrompt(nullptr);
    }
    // Records the mode and the preset user, then fills in the answers even when Result is
    // mrCancel, so a cancelled start must be stopped by the return value and not by empty fields.
    // In the check mode the placeholder goes in where the one-time password would.
    int AskRemoteCredentials(const std::string& mode, int, const std::string& user,
                             TRemoteCredentials& credentials) override {
        Modes.push_back(mode);
        PresetUsers.push_back(user);
        credentials.User = User;
        credentials.Password = Password;
        credentials.OTP = mode == FR_ModeVerifica ? FR_OTPPlaceholder : OTP;
        return Result;
    }
    int MessageDlg(const std::string& m, TMsgDlgType t, TMsgDlgButtons, int,
                   TMsgDlgButtons) override {
        Messages.push_back({m, t, false});
        return mrOk;
    }
    int PlatformMessageDlg(const std::string& m, TMsgDlgType t, TMsgDlgButtons,
                           TMsgDlgButtons) override {
        Messages.push_back({m, t, true});
        return mrOk;
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>&) override {
        return false;
    }
    bool OpenDocument(const std::string&) override { return false; }
    // Must not return, as its declaration promises; aborting turns an unexpected request to end
    // the program into a visible crash of the test run.
    [[noreturn]] void EndProgram(int) override { std::abort(); }
};

// Fixture for the session, reply and command-line tests. The two services, their files and the log
// are started once and shared by the suite, while prompts, certificate storage and handler are new
// for each test. Because captures and service logs pile up across tests, a test notes their size
// first and looks only at what was added.
class RemoteSign : public ::testing::Test {
  protected:
    // The order matters: the temporary folder comes first because the rest lives in it, and the
    // user is registered in the data folder before the service is started on that folder. The key
    // and certificate registered here are the ones the tests later verify signatures against.
    static void SetUpTestSuite() {
        root_ = std::make_unique<TTempDir>();
        const std::string data = root_->File("service");
        WriteFile(root_->File("password"), kPassword + "\n");
        WriteFile(root_->File("otp"), kOTP + "\n");
        const auto added = signcheck::Run(
            Quote(ZS_REMOTE_SIGN_SERVICE) + " add-user --data " + Quote(data) + " --user " + kUser +
            " --password-file " + Quote(root_->File("password")) + " --otp-file " +
            Quote(root_->File("otp")) + " --cert " + Quote(CmsData("signer.pem")) + " --key " +
            Quote(CmsData("signer.key")) + " --cert-id ROSSI-1");
        ASSERT_EQ(added.Status, 0) << added.Output;
        service_ = std::make_unique<TLocalService>(
            ZS_REMOTE_SIGN_SERVICE, data,
            std::vector<std::string>{"--capture", root_->File("capture")});
        bad_ = std::make_unique<TLocalService>(
            ZS_BAD_SOAP_SERVICE, root_->File("bad"),
            std::vector<std::string>{"--cert", CmsData("signer.der")});
        // Settings go to a folder of the test's own.
        ::setenv("XDG_CONFIG_HOME", root_->File("config").c_str(), 1);
        // Has to run after XDG_CONFIG_HOME is set and before GlobalIniDir is used, otherwise the
        // settings folder would be that of the user running the tests.
        InitGlobalDefinitions();
        fs::create_directories(GlobalIniDir);
        // The log is written below root_, where the test on secrets reads it back.
        StartLogWriter(root_->File("log"));
    }
    // Stops the log writer and both services before the temporary folder is released, because
    // their files lie inside it.
    static void TearDownTestSuite() {
        ShutdownLogWriter();
        service_.reset();
        bad_.reset();
        root_.reset();
    }
    void SetUp() override {
        TRemoteSignTransport& t = RemoteSignTransport();
        // The transport settings and the certificate data below are globals that outlive a test.
        // Assigning a fresh object first drops whatever an earlier test set, such as the
        // two-second timeouts or the other service's CA, and then the suite's own values go in.
        t = TRemoteSignTransport{};
        t.Endpoint = Endpoint();
        t.ExtraCAFile = service_->CAFile();
        t.TotalTimeoutSeconds = 20;
        CertDataJSON.clear();
        CertCommonName.clear();
        CertCF.clear();
    }

    static std::string Endpoint() {
        return service_->BaseUrl() + "/ArubaSignService/ArubaSignService";
    }
    // zeltasign-cli's "sign" arguments for this service and its user, the one-time password read
    // from `otp` (a file, or "-" for standard input), followed by `rest`.
    static std::vector<std::string> RemoteCliArgs(const std::string& otp,
                                                  const std::vector<std::string>& rest) {
        std::vector<std::string> args = {"sign",
                                         "--remote",
                                         Endpoint(),
                                         "--user",
                                         kUser,
                                         "--password-file",
                                         root_->File("password"),
                                         "--otp-file",
                                         otp,
                                         "--ca-file",
                                         service_->CAFile()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    // Captured request bodies, in arrival order.
    static std::vector<std::string> Captured() {
        std::vector<std::string> bodies;
        const fs::path dir = root_->File("capture");
        // The folder may not exist as long as nothing was captured; that counts as no requests, so
        // a test can take its starting count at any time.
        if (!fs::exists(dir)) {
            return bodies;
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().string());
        }
        // The directory iterator gives no order. Sorting by path gives arrival order as long as
        // the file names rise with each request, which the tests that index the captures rely on.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            bodies.push_back(ReadFile(n));
        }
        return bodies;
    }
    // Returns the requests that came after a count taken earlier. With 7 noted and 11 captured
    // now, it gives the last 4. The min keeps the start inside the vector, so a count that is too
    // large gives an empty list.
    static std::vector<std::string> CapturedSince(std::size_t before) {
        auto all = Captured();
        return {all.begin() + static_cast<long>(std::min(before, all.size())), all.end()};
    }
    // The service's log, whose lines name each operation and its outcome.
    static std::string ServiceLog() { return service_->Log(); }

    TTestPrompts prompts;
    // Sessions take storage and handler by reference, and a start leaves the handler pointing at
    // the storage. Members are destroyed in reverse order, so the handler declared after the
    // storage goes first and never outlives what it points to.
    TMemoryCertStorage storage;
    TPDFAdvancedPublicKeySecurityHandler handler;

    static inline std::unique_ptr<TTempDir> root_;
    static inline std::unique_ptr<TLocalService> service_;
    static inline std::unique_ptr<TLocalService> bad_;
};

// ---- what goes on the wire ----

TEST_F(RemoteSign, EnvelopesCarryTheMembersInOrderAndOnlyThoseAssigned) {
    // The members are assigned in another order than the one expected below, so the order on the
    // wire has to come from the code that writes the envelope. The password "p&<" must arrive
    // escaped as "p&amp;&lt;".
    auth2 identity;
    identity.typeHSM = "COSIGN";
    identity.typeOtpAuth = "firma";
    identity.user = "u";
    identity.userPWD = "p&<";
    identity.otpPwd = "123";
    const std::string list = arubasoap::ListCertEnvelope(identity);
    EXPECT_NE(list.find("<Identity><otpPwd>123</otpPwd><typeHSM>COSIGN</typeHSM><typeOtpAuth>"
                        "firma</typeOtpAuth><user>u</user><userPWD>p&amp;&lt;</userPWD>"
                        "</Identity></arss:listCert>"),
              std::string::npos)
        << list;
    // A member that was not assigned is left out altogether, not sent as an empty element.
    EXPECT_EQ(list.find("delegated"), std::string::npos);
    EXPECT_NE(list.find("xmlns:arss=\"http://arubasignservice.arubapec.it/\""), std::string::npos);

    // Here requirecert is written as false although nothing assigned it, while the unassigned
    // certID, hash and identity are absent: in the expected text requirecert directly follows the
    // opening tag.
    signHashRequest request;
    request.session_id = "S1";
    const std::string sign = arubasoap::SignHashEnvelope(request);
    EXPECT_NE(sign.find("<SignHashRequest><requirecert>false</requirecert><session_id>S1"
                        "</session_id></SignHashRequest>"),
              std::string::npos)
        << sign;
}

TEST_F(RemoteSign, SessionSendsWhatTheServiceExpectsAndSignsWithItsKey) {
    // Taken before the start, because other tests of the suite may have left captures already.
    const std::size_t before = Captured().size();
    TFRARUBA session(storage, handler);
    // The start asks for the credentials, lists the certificates, opens the session and puts the
    // certificate into the storage. No message may appear on success.
    ASSERT_TRUE(session.AttivaFirmaRemotaARUBA());
    EXPECT_TRUE(prompts.Messages.empty());
    EXPECT_EQ(prompts.Modes, std::vector<std::string>{"Firma"});
    EXPECT_EQ(session.CertId(), "ROSSI-1");
    EXPECT_EQ(session.SessionId().rfind("SID-", 0), 0u);
    ASSERT_EQ(storage.Count(), 1u);
    EXPECT_EQ(storage.Certificates(0)->DER(), ReadFile(CmsData("signer.der")));
    EXPECT_EQ(handler.CertStorage, &storage);
    // The stamp's signer data come from the service's certificate.
    EXPECT_EQ(CertCommonName, "ROSSI MARIO");
    EXPECT_EQ(CertCF, "TINIT-RSSMRA80A01H501U");
    // SignDate holds the literal date pattern here, not a time, so the whole text can be compared
    // without depending on the clock.
    EXPECT_EQ(CertDataJSON,
              "{\"Subject\":\"ROSSI MARIO\",\"Organization\":\"NON PRESENTE\","
              "\"OrganizationUnit\":\"\",\"Country\":\"IT\","
              "\"SerialNumber\":\"7254FF5F0DEE7401322BC7D6BDAF69F4\","
              "\"SignDate\":\"yyyy/mm/dd hh:nn:ss\",\"Valid From\":\"2026/12/14 13:06:21\","
              "\"Valid To\":\"2126/11/20 13:06:21\",\"Issuer\":\"ZeltaSign Test CA\","
              "\"IssuerCommonName\":\"ZeltaSign Test Qualified CA\",\"IssuerCountry\":\"IT\"}");

    const std::string digest = Sha256("document");
    std::string signedHash;
    // The result comes back in two ways: the signature in signedHash, and success or refusal in
    // the flag read next. The signature is then verified against the certificate the service
    // listed, which shows that certificate and key belong together.
    session.EseguiFirmaRemota(&handler, digest, signedHash);
    EXPECT_FALSE(session.ErroreFirmaRemota());
    EXPECT_TRUE(VerifiesWith(*storage.Certificates(0), digest, signedHash));
    session.ChiudiSessione();

    const auto sent = CapturedSince(before);
    // One request each for the certificate list, the opening, the signature and the closing. The
    // session has to be closed before the captures are read, or the fourth would not be there; the
    // ASSERT guards the indexing below.
    ASSERT_EQ(sent.size(), 4u);
    // Secrets are masked with asterisks in the captures. The 8 fit the digits of the OTP, and the
    // 24 fit the escaped password: 9 plain characters, 4 + 5 + 4 for the escaped <, & and >, and 2
    // for the quotes.
    const std::string identity =
        "<otpPwd>********</otpPwd><typeHSM>COSIGN</typeHSM><typeOtpAuth>firma</typeOtpAuth>"
        "<user>mario.rossi</user><userPWD>" +
        std::string(24, '*') + "</userPWD>";
    EXPECT_NE(sent[0].find("<arss:listCert><Identity>" + identity + "</Identity>"),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[1].find("<arss:opensession><Identity>" + identity + "</Identity>"),
              std::string::npos)
        << sent[1];
    // Base64 turns 32 bytes into 44 characters, and EVP_EncodeBlock writes a terminating NUL after
    // them, hence room for 45. It returns 44, and the resize drops the NUL, which would otherwise
    // spoil the search text.
    std::string hash64(45, '\0');
    hash64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(hash64.data()),
                                  reinterpret_cast<const unsigned char*>(digest.data()), 32));
    EXPECT_NE(sent[2].find("<arss:signhash><SignHashRequest><certID>ROSSI-1</certID><hash>" +
                           hash64 + "</hash><hashtype>SHA256</hashtype><identity>" + identity +
                           "</identity><requirecert>false</requirecert><session_id>" +
                           session.SessionId()),
              std::string::npos)
        << sent[2];
    EXPECT_NE(
        sent[3].find("<arss:closesession><Identity>" + identity + "</Identity><sessionid>SID-"),
        std::string::npos)
        << sent[3];
    // Closing clears the session id in the object.
    EXPECT_EQ(session.SessionId(), "");
}

// Replies read as sent by a hostile or broken service: entities are never expanded (no DTD is
// read), and a reply in another namespace or with a member twice is refused rather than
// guessed at.
TEST_F(RemoteSign, RepliesAreReadStrictly) {
    const std::string soap11 = "http://schemas.xmlsoap.org/soap/envelope/";
    const std::string arss = "http://arubasignservice.arubapec.it/";
    // The result goes into the return element without escaping. That lets a case write its own
    // markup, even close the element and open a second one, as "return twice" does.
    auto reply = [](const std::string& envNs, const std::string& opNs, const std::string& op,
                    const std::string& result, const std::string& prolog = "") {
        return prolog + "<S:Envelope xmlns:S=\"" + envNs + "\"><S:Body><ns2:" + op +
               "Response xmlns:ns2=\"" + opNs + "\"><return>" + result + "</return></ns2:" + op +
               "Response></S:Body></S:Envelope>";
    };
    // Expanded, a is 10 characters, b is 10 times a = 100, and c is 8 times b = 800. The x entity
    // names a local file. The limit of 100 characters below would catch the expansion of c, and
    // the search for "root" the contents of the file.
    const std::string entities =
        "<!DOCTYPE S:Envelope [<!ENTITY ok \"OK\"><!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY x SYSTEM \"file:///etc/passwd\">]>";
    // AAEC is Base64 for the bytes 0, 1 and 2. The expected value is built with an explicit length
    // of 3, because a C string would end at the leading zero byte.
    const std::string signature = "<signature>AAEC</signature>";

    // Entities stay text: no "OK" made out of a DTD, nothing expanded or read from disk.
    const signHashReturn viaEntity = arubasoap::ReadSignHashReply(
        reply(soap11, arss, "signhash", signature + "<status>&ok;</status>", entities));
    EXPECT_NE(viaEntity.status, "OK");
    const signHashReturn bomb = arubasoap::ReadSignHashReply(
        reply(soap11, arss, "signhash",
              signature + "<description>&c;&x;</description><status>KO-1</status>", entities));
    EXPECT_LT(bomb.description.size(), 100u) << bomb.description;
    EXPECT_EQ(bomb.description.find("root"), std::string::npos);
    // The well-formed reply the cases below spoil.
    EXPECT_EQ(arubasoap::ReadSignHashReply(
                  reply(soap11, arss, "signhash", signature + "<status>OK</status>"))
                  .signature,
              std::string("\x00\x01\x02", 3));

    // Contains is a phrase from the expected error, so that a reply refused for some unrelated
    // reason does not pass as this case.
    struct TCase {
        const char* Name;
        std::string Body;
        const char* Contains;
    };
    // Each body differs from the accepted reply in one point. In "status twice" the two values
    // contradict each other, so taking the first would mean a refusal and taking the last a
    // success; neither may be picked.
    const TCase cases[] = {
        {"SOAP 1.2 envelope",
         reply("http://www.w3.org/2003/05/soap-envelope", arss, "signhash",
               signature + "<status>OK</status>"),
         "namespace"},
        {"operation of another service",
         reply(soap11, "urn:another", "signhash", signature + "<status>OK</status>"), "namespace"},
        {"status twice",
         reply(soap11, arss, "signhash", signature + "<status>KO-0001</status><status>OK</status>"),
         "more than one status"},
        {"signature twice",
         reply(soap11, arss, "signhash", signature + signature + "<status>OK</status>"),
         "more than one signature"},
        {"return twice",
         reply(soap11, arss, "signhash",
               signature + "<status>OK</status></return><return><status>KO-1</status>"),
         "more than one return"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A try block and not EXPECT_THROW, because the message has to be examined. An exception
        // of another type is not caught and fails the test.
        try {
            arubasoap::ReadSignHashReply(c.Body);
            ADD_FAILURE() << "accepted";
        } catch (const ESOAPError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Contains), std::string::npos) << e.what();
        }
    }
}

// ---- session start failures ----

TEST_F(RemoteSign, WrongCredentialsStopTheStartWithTheirMessage) {
    struct TCase {
        const char* Name;
        std::string Password;
        std::string OTP;
        const char* Message;
    };
    // Each case spoils one of the two secrets and keeps the other valid, so the message shows
    // which of them the service refused.
    const TCase cases[] = {
        {"password", "wrong", kOTP, FR_MsgPasswordErrata},
        {"otp", kPassword, "00000000", FR_MsgOTPErrata},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same prompts object serves both rounds; without the reset the second round would
        // count two messages.
        prompts.Messages.clear();
        prompts.Password = c.Password;
        prompts.OTP = c.OTP;
        TFRARUBA session(storage, handler);
        EXPECT_FALSE(session.AttivaFirmaRemotaARUBA());
        ASSERT_EQ(prompts.Messages.size(), 1u);
        EXPECT_EQ(prompts.Messages[0].Text, c.Message);
        EXPECT_EQ(prompts.Messages[0].Type, mtError);
        EXPECT_TRUE(prompts.Messages[0].Platform);
        // A failed start must leave nothing behind: no open session, no password in the identity
        // and no certificate in the storage.
        EXPECT_FALSE(session.SessionOpen());
        EXPECT_FALSE(session.Identity().userPWD.has_value());
        EXPECT_EQ(storage.Count(), 0u);
    }
    // Nothing of the secrets reaches the service's log.
    EXPECT_EQ(ServiceLog().find(kOTP), std::string::npos);
    // "wrong" was sent as the password in the first case, so the log had the chance to contain it.
    EXPECT_EQ(ServiceLog().find("wrong"), std::string::npos);
}

TEST_F(RemoteSign, CancelledDialogStartsNothing) {
    const std::size_t before = Captured().size();
    // The prompts still hand over valid credentials, so it is the dialog's result alone that stops
    // both entry points. The unchanged capture count shows that no request was made.
    prompts.Result = mrCancel;
    TFRARUBA session(storage, handler);
    EXPECT_FALSE(session.AttivaFirmaRemotaARUBA());
    EXPECT_FALSE(session.AttivaFirmaRemota2ARUBA(1, kUser));
    EXPECT_EQ(Captured().size(), before);
}

// ---- signatures ----

TEST_F(RemoteSign, RefusedSignatureKeepsTheFlagAndTheOldBytesAndClosedSessionRefuses) {
    TFRARUBA session(storage, handler);
    ASSERT_TRUE(session.AttivaFirmaRemotaARUBA());
    // A recognisable old value, to show that a refusal leaves the caller's buffer as it was.
    std::string signedHash = "previous";
    // A digest of the wrong length is refused by the service.
    session.EseguiFirmaRemota(&handler, std::string(20, 'x'), signedHash);
    EXPECT_TRUE(session.ErroreFirmaRemota());
    EXPECT_EQ(signedHash, "previous");
    EXPECT_EQ(session.LastSignRefusal().rfind("KO-0005", 0), 0u) << session.LastSignRefusal();

    // A refusal does not end the session: the next valid digest is signed and the flag is reset.
    session.EseguiFirmaRemota(&handler, Sha256("a"), signedHash);
    EXPECT_FALSE(session.ErroreFirmaRemota());

    // After closesession the service no longer knows the session.
    const auth2 identity = session.Identity();
    // Identity and id are copied before the close, which clears them in the session object.
    const std::string id = session.SessionId();
    session.ChiudiSessione();
    // The request is built by hand and sent straight through the port, since the session object no
    // longer holds what it needs. The refusal arrives as a normal reply with a KO- status and an
    // empty signature, not as an exception.
    signHashRequest request;
    request.certID = "ROSSI-1";
    request.hash = Sha256("b");
    request.hashtype = "SHA256";
    request.identity = identity;
    request.session_id = id;
    const signHashReturn reply = ApriPortaFirmaRemota()->signhash(request);
    EXPECT_EQ(reply.status, "KO-0004");
    EXPECT_TRUE(reply.signature.empty());
}

// A reply "OK" whose signature the certificate does not verify (short, or garbage of the key's
// length) would end as a broken signature in a document reported signed.
TEST_F(RemoteSign, SignatureNotMadeWithTheCertificatesKeyIsRefused) {
    RemoteSignTransport().ExtraCAFile = bad_->CAFile();
    // The last part of the path sets how many bytes the service sends as a signature. Ten bytes
    // are wrong by their length alone, while 256 have the length the key requires and can be told
    // apart only by verifying them.
    for (const char* length : {"10", "256"}) {
        SCOPED_TRACE(length);
        RemoteSignTransport().Endpoint = bad_->BaseUrl() + "/badsig/" + length;
        TFRARUBA session(storage, handler);
        // The start still succeeds, because this service misbehaves only when it comes to the
        // signature.
        ASSERT_TRUE(session.AttivaFirmaRemotaARUBA());
        std::string signedHash = "previous";
        session.EseguiFirmaRemota(&handler, Sha256("document"), signedHash);
        EXPECT_TRUE(session.ErroreFirmaRemota());
        EXPECT_EQ(signedHash, "previous");
        EXPECT_FALSE(session.LastSignRefusal().empty());
    }
    // The same reply seen from the command-line signer: the file must fail, the signer must count
    // as broken, and no signed copy may stay beside the input.
    TTempDir files;
    WriteFile(files.File("a.pdf"),
              ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf"));
    zscli::TRemoteOptions options;
    options.Url = bad_->BaseUrl() + "/badsig/256";
    options.User = kUser;
    options.PasswordFile = root_->File("password");
    options.OTPFile = root_->File("otp");
    options.CAFile = bad_->CAFile();
    zscli::TRemoteSigner signer;
    // Start wants an input stream for the case that the one-time password is read from standard
    // input. Here it comes from a file, so an empty stream will do.
    std::istringstream none;
    signer.Start(options, none);
    zscli::TSignRequest request;
    request.Handler = &signer.Handler();
    const zscli::TFileResult r = zscli::SignOneFile(files.File("a.pdf"), "", request);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(signer.Broken());
    EXPECT_EQ(files.List(), std::vector<std::string>{"a.pdf"});
}

// Two closesession calls for one session at the same moment: the service ends it once, and
// the session's own close afterwards is ignored quietly.
TEST_F(RemoteSign, ConcurrentClosesessionEndsTheSessionOnce) {
    TFRARUBA session(storage, handler);
    ASSERT_TRUE(session.AttivaFirmaRemotaARUBA());
    const auth2 identity = session.Identity();
    const std::string id = session.SessionId();
    // One slot for each thread, so the threads share nothing they write to and need no lock.
    std::string results[2];
    {
        std::vector<std::thread> threads;
        for (auto& result : results) {
            // result is a reference to an array element, so capturing it by reference reaches the
            // element itself and stays valid after the loop step ends. identity, id and results
            // live outside the block and outlast the threads.
            threads.emplace_back([&identity, &id, &result] {
                result = ApriPortaFirmaRemota()->closesession(identity, id);
            });
        }
        for (auto& t : threads) {
            // Needed before the vector goes out of scope, since destroying a thread that can still
            // be joined terminates the program.
            t.join();
        }
    }
    // Either thread may be the one that ends the session. Sorting removes that chance: "KO-0004"
    // comes before "OK".
    std::sort(std::begin(results), std::end(results));
    EXPECT_EQ(results[0], "KO-0004");
    EXPECT_EQ(results[1], "OK");
    // The session object knows nothing of the two direct calls and still believes it is open. Its
    // own close must neither throw nor leave the id or the password behind.
    EXPECT_NO_THROW(session.ChiudiSessione());
    EXPECT_FALSE(session.SessionOpen());
    EXPECT_FALSE(session.Identity().userPWD.has_value());
}

// ---- the credentials check ----

TEST_F(RemoteSign, VerificaFillsTheSignerDataJSONWithoutOpeningASession) {
    const std::size_t before = Captured().size();
    // Three different names are in play: the configured one, the one typed in the dialog and the
    // one passed as argument. The checks below show that the argument wins, both in the
    // configuration and in the request sent.
    GD_Config.FR_UserName = "someone.else";
    prompts.User = "typed in the dialog";
    TFRARUBA session(storage, handler);
    // The first argument selects the provider: 1 is the one handled here, and 0 is refused with a
    // message in the next test.
    ASSERT_TRUE(session.AttivaFirmaRemota2ARUBA(1, kUser));
    EXPECT_EQ(prompts.Modes, std::vector<std::string>{"Verifica"});
    EXPECT_EQ(prompts.PresetUsers, std::vector<std::string>{kUser});
    EXPECT_EQ(GD_Config.FR_UserName, kUser);
    EXPECT_FALSE(session.SessionOpen());
    EXPECT_EQ(CertCommonName, "ROSSI MARIO");
    // The check stores the certificate just as a signing start does, though no session is open.
    ASSERT_EQ(storage.Count(), 1u);
    // The longer JSON of the certificate data, keys in their order, no OU given.
    const std::vector<std::string> keys = {"\"Subject\":\"ROSSI MARIO\"",
                                           "\"CF\":",
                                           "\"Organization\":",
                                           "\"OrganizationUnit\":\"\"",
                                           "\"Country\":",
                                           "\"SerialNumber\":",
                                           "\"SignDate\":",
                                           "\"Valid From\":",
                                           "\"Valid To\":",
                                           "\"Issuer\":",
                                           "\"IssuerCommonName\":",
                                           "\"IssuerCountry\":",
                                           "\"Version\":",
                                           "\"Version\":",
                                           "\"Signature algorithm\":"};
    // The search moves past each key it finds, so the order is checked and not mere presence. For
    // the same reason the two equal "Version" entries need two separate occurrences in the JSON.
    std::size_t at = 0;
    for (const auto& k : keys) {
        const auto found = CertDataJSON.find(k, at);
        ASSERT_NE(found, std::string::npos) << k << " in " << CertDataJSON;
        at = found + k.size();
    }
    // Only listCert was called, with the configured user and the OTP placeholder.
    const auto sent = CapturedSince(before);
    // A single request shows that opensession was not called.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<arss:listCert>"), std::string::npos);
    EXPECT_NE(sent[0].find("<user>mario.rossi</user>"), std::string::npos);
    EXPECT_NE(sent[0].find(std::string("<otpPwd>") + std::string(8, '*')), std::string::npos);
}

TEST_F(RemoteSign, VerificaRefusesOtherProvidersAndWrongPasswordsQuietly) {
    TFRARUBA session(storage, handler);
    // An unknown provider is reported through MessageDlg, not through the platform dialog that the
    // refused signing start uses.
    EXPECT_FALSE(session.AttivaFirmaRemota2ARUBA(0, kUser));
    ASSERT_EQ(prompts.Messages.size(), 1u);
    EXPECT_EQ(prompts.Messages[0].Text, FR_MsgServizioNonGestito);
    EXPECT_FALSE(prompts.Messages[0].Platform);

    prompts.Messages.clear();
    // With wrong credentials the check just returns false and shows nothing, unlike the signing
    // start, which reports the same refusal to the user. A caller has to look at the return value.
    prompts.Password = "wrong";
    EXPECT_FALSE(session.AttivaFirmaRemota2ARUBA(1, kUser));
    EXPECT_TRUE(prompts.Messages.empty());
}

// ---- replies that are not what they should be ----

TEST_F(RemoteSign, ListWithoutCertificatesOrWithEmptyStatus) {
    RemoteSignTransport().ExtraCAFile = bad_->CAFile();
    // No app1: not a certificate to sign with; the start fails without a message.
    RemoteSignTransport().Endpoint = bad_->BaseUrl() + "/noapp1";
    {
        // An empty identity is enough, since this service chooses its answer by the path. The
        // reply itself is read without error and has status "OK"; it is the absent app1 that tells
        // the caller there is nothing to sign with.
        auth2 identity;
        const userCertList list = ApriPortaFirmaRemota()->listCert(identity);
        EXPECT_EQ(list.status, "OK");
        EXPECT_FALSE(list.app1.has_value());
        TFRARUBA session(storage, handler);
        EXPECT_FALSE(session.AttivaFirmaRemotaARUBA());
        EXPECT_FALSE(session.SessionOpen());
        EXPECT_TRUE(prompts.Messages.empty());
    }
    // An empty status is no "KO-": the signing session goes on, the check does not pass.
    RemoteSignTransport().Endpoint = bad_->BaseUrl() + "/emptystatus";
    TFRARUBA session(storage, handler);
    EXPECT_TRUE(session.AttivaFirmaRemotaARUBA());
    EXPECT_EQ(session.SessionId(), "SID-emptystatus");
    EXPECT_FALSE(session.AttivaFirmaRemota2ARUBA(1, kUser));
}

TEST_F(RemoteSign, UnusableRepliesGiveClearErrors) {
    RemoteSignTransport().ExtraCAFile = bad_->CAFile();
    // Short limits, so that the slow reply runs into them quickly. Each round is later required to
    // end within 5 seconds, which leaves 3 seconds of margin over the 2 set here.
    RemoteSignTransport().TotalTimeoutSeconds = 2;
    RemoteSignTransport().StallTimeoutSeconds = 2;
    // Transport failures (EHTTPSError) and unusable replies (ESOAPError).
    struct TCase {
        const char* Path;
        bool Transport;
        const char* Contains;
    };
    // For the two transport failures the expected phrase is the host, which the message has to
    // name. The other four must say what was wrong with the reply.
    const TCase cases[] = {
        {"/notxml", false, "not XML"},
        {"/missing", false, "lacks status"},
        {"/fault", false, "signing back end unavailable"},
        {"/status500", false, "HTTP status 500"},
        {"/huge", true, "127.0.0.1"},
        {"/slow", true, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        RemoteSignTransport().Endpoint = bad_->BaseUrl() + c.Path;
        TFRARUBA session(storage, handler);
        const auto start = std::chrono::steady_clock::now();
        std::string message;
        // Only the first handler sets this, so it records which of the two exception types
        // arrived.
        bool transport = false;
        try {
            // Returning false is for refusals and cancelled dialogs. When no usable answer came,
            // the start throws, and the caller has to handle that too.
            session.AttivaFirmaRemotaARUBA();
            ADD_FAILURE() << "no error";
        } catch (const EHTTPSError& e) {
            transport = true;
            message = e.what();
        } catch (const ESOAPError& e) {
            message = e.what();
        }
        EXPECT_EQ(transport, c.Transport) << message;
        EXPECT_NE(message.find(c.Contains), std::string::npos) << message;
        EXPECT_EQ(message.find(kPassword), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // The exception leaves the start halfway through, and even so the session must be closed
        // and the password gone from the identity.
        EXPECT_FALSE(session.SessionOpen());
        EXPECT_FALSE(session.Identity().userPWD.has_value());
    }
    // A fault carries its code and text.
    RemoteSignTransport().Endpoint = bad_->BaseUrl() + "/fault";
    try {
        // In the loop above the same path was caught as ESOAPError. Here the more specific type is
        // caught, because it gives access to the fault code, with the prefix it had in the reply.
        ApriPortaFirmaRemota()->opensession(auth2{});
        ADD_FAILURE() << "no fault";
    } catch (const ERemotableException& e) {
        EXPECT_EQ(e.FaultCode(), "S:Server");
    }
}

TEST_F(RemoteSign, ServerOfAnotherCAIsRefusedBeforeAnythingIsSent) {
    const std::size_t before = Captured().size();
    // The endpoint stays the suite's own service, but the added CA is now that of the other one,
    // so the server's certificate has no trusted issuer.
    RemoteSignTransport().ExtraCAFile = bad_->CAFile();
    TFRARUBA session(storage, handler);
    try {
        session.AttivaFirmaRemotaARUBA();
        ADD_FAILURE() << "accepted a server of another CA";
    } catch (const EHTTPSError& e) {
        // Tells a refused certificate apart from other transport failures such as a timeout.
        EXPECT_TRUE(e.CertificateRejected()) << e.what();
        EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos);
    }
    // The handshake fails before any request body goes out, so the service has captured nothing
    // new.
    EXPECT_EQ(Captured().size(), before);
    EXPECT_FALSE(session.Identity().userPWD.has_value());
}

// A server certificate from the trusted CA that has expired, or that names another host; the
// same CA's valid certificate for 127.0.0.1 is the control.
TEST_F(RemoteSign, ExpiredOrOtherHostServerCertificateIsRefused) {
    struct TCase {
        const char* Name;
        const char* Days;
        const char* AltName;
        bool Accepted;
    };
    // A validity of -1 days gives a certificate whose end already lies in the past. Each refused
    // case differs from the control in one value, so the refusal can be put down to that value.
    const TCase cases[] = {{"valid", "30", "IP:127.0.0.1", true},
                           {"expired", "-1", "IP:127.0.0.1", false},
                           {"other host", "30", "DNS:other.example", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string tls = dir.File("tls");
        fs::create_directories(tls);
        // The alternative name is given in an extension file at signing time, because openssl x509
        // -req does not take extensions over from the request by default.
        WriteFile(dir.File("ext"), std::string("subjectAltName=") + c.AltName + "\n");
        // The parentheses keep the cd inside a subshell. The && chain stops at the first command
        // that fails, so its status reaches the check below, and 2>&1 puts openssl's error text
        // into the output shown with it.
        const std::string make =
            "(cd " + Quote(tls) +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "ca-key.pem -out ca.pem"
            " -subj /CN=Test-CA -days 30"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "server-key.pem -out server.csr"
            " -subj /CN=127.0.0.1"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial"
            " -out server.pem -days " +
            std::string(c.Days) + " -extfile " + Quote(dir.File("ext")) + ") 2>&1";
        const auto made = signcheck::Run(make);
        ASSERT_EQ(made.Status, 0) << made.Output;
        // The service is started on the folder in which tls was just filled, and each round has
        // its own folder, so no certificate carries over from one case to the next.
        TLocalService server(ZS_BAD_SOAP_SERVICE, dir.Path(),
                             std::vector<std::string>{"--cert", CmsData("signer.der")});
        // This path makes an accepted connection end in a plain false, which cannot be confused
        // with the exception of a refused one.
        RemoteSignTransport().Endpoint = server.BaseUrl() + "/noapp1";
        RemoteSignTransport().ExtraCAFile = server.CAFile();
        TFRARUBA session(storage, handler);
        // Both ways out are checked against Accepted: a normal return means that the server's
        // certificate was taken, and EHTTPSError that it was refused.
        try {
            // The control gets its answer: a list without certificates, so no session.
            EXPECT_FALSE(session.AttivaFirmaRemotaARUBA());
            EXPECT_TRUE(c.Accepted) << "accepted the server";
        } catch (const EHTTPSError& e) {
            EXPECT_FALSE(c.Accepted) << e.what();
            EXPECT_TRUE(e.CertificateRejected()) << e.what();
            EXPECT_EQ(std::string(e.what()).find("Pass word"), std::string::npos);
        }
        EXPECT_FALSE(session.Identity().userPWD.has_value());
    }
}

// ---- the command-line signer's remote mode ----

struct TCliRun {
    // Starts at -1, a value none of the tests expects, so an unset status cannot pass for success.
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the command-line signer inside the test process, with string streams in place of the
// standard ones. The input string is what the program reads when an option such as --otp-file is
// given "-".
TCliRun Cli(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    TCliRun r;
    r.Status = zscli::CliMain(args, in, out, err);
    r.Out = out.str();
    r.Err = err.str();
    return r;
}

TEST_F(RemoteSign, CliSignsThreeFilesInOneSession) {
    TTempDir files;
    // With "-" the one-time password is the first line of the input passed to Cli below.
    std::vector<std::string> args = RemoteCliArgs("-", {});
    const std::string doc = std::string(ZS_TEST_DATA_DIR) + "/pdf/document/";
    const std::vector<std::string> fixtures = {"plain.pdf", "two-pages.pdf", "xref-stream.pdf"};
    for (const auto& f : fixtures) {
        const std::string path = files.File(f);
        WriteFile(path, ReadFile(doc + f));
        args.push_back(path);
    }
    // The service's log covers the whole suite. Keeping its present text lets the test cut off
    // that length afterwards and look at this run alone.
    const std::string log = ServiceLog();
    const TCliRun r = Cli(args, kOTP + "\n");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const std::string signerDer = ReadFile(CmsData("signer.der"));
    for (const auto& f : fixtures) {
        // Drops the four characters of ".pdf": "plain.pdf" becomes "plain", and the copy is
        // expected as "plain_Signed.pdf".
        const std::string base = f.substr(0, f.size() - 4);
        const std::string out = files.File(base + "_Signed.pdf");
        // CheckSignedPdf returns its complaint as text, so an empty string means the copy passed.
        EXPECT_EQ(CheckSignedPdf(out), "") << f;
        const auto sigs = ExtractSignatures(ReadFile(out));
        ASSERT_EQ(sigs.size(), 1u);
        // The certificate's DER bytes must appear whole inside the signature, which ties the copy
        // to the certificate of the service.
        EXPECT_NE(sigs[0].Cms.find(signerDer), std::string::npos) << f;
        // Signing writes a new file; the input must stay as it was, byte for byte.
        EXPECT_EQ(ReadFile(files.File(f)), ReadFile(doc + f));
    }
    // One session for the three files, closed at the end.
    const std::string tail = ServiceLog().substr(log.size());
    // Equal first and last positions mean that the line does not occur twice. A second session
    // would need a second one-time password, and the input holds just one.
    EXPECT_EQ(tail.find("opensession: OK"), tail.rfind("opensession: OK")) << tail;
    EXPECT_NE(tail.find("closesession: OK"), std::string::npos) << tail;
}

// --stamp-auto draws the signer of the service's certificate, which the session brings: it used
// to fail every file after the session (and its one-time password) had been spent.
TEST_F(RemoteSign, CliStampsWithTheServicesCertificate) {
    TTempDir files;
    const std::string input = files.File("plain.pdf");
    WriteFile(input, ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf"));
    // The rectangle is given as left, bottom and width, with no height.
    const TCliRun r =
        Cli(RemoteCliArgs("-", {"--visible", "--stamp-auto", "--rect", "100,100,300", input}),
            kOTP + "\n");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const std::string output = files.File("plain_Signed.pdf");
    EXPECT_EQ(CheckSignedPdf(output), "");
    const std::string signedBytes = ReadFile(output);
    // The left edge 100 plus the width 300 gives the right edge 400. The search text stops there,
    // because the upper edge follows from the height of the stamp.
    EXPECT_NE(signedBytes.find("/Rect [100 100 400 "), std::string::npos);
    const auto sigs = ExtractSignatures(signedBytes);
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_NE(sigs[0].Cms.find(ReadFile(CmsData("signer.der"))), std::string::npos);
}

// The program run as a user runs it: a desktop's QT_QPA_PLATFORM with no display reachable
// (a remote shell, a scheduled job) once made Qt abort the program at the first stamp, with the
// one-time password spent, the service's session left open and no line for any file.
TEST_F(RemoteSign, CliStampsAutoWhereTheDesktopsDisplayIsUnreachable) {
    TTempDir files;
    const std::string doc = std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf";
    WriteFile(files.File("a.pdf"), ReadFile(doc));
    WriteFile(files.File("b.pdf"), ReadFile(doc));
    const std::string log = ServiceLog();
    // Started as a separate process, since the display variables and the platform setting must
    // apply to the program from its beginning and must not touch the test itself. Standard input
    // is /dev/null, as both secrets come from files.
    const auto r = signcheck::Run(
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=" +
        Quote(root_->File("config")) + " " + Quote(ZS_CLI_PATH) + " sign --remote " +
        Quote(Endpoint()) + " --user " + kUser + " --password-file " +
        Quote(root_->File("password")) + " --otp-file " + Quote(root_->File("otp")) +
        " --ca-file " + Quote(service_->CAFile()) + " --visible --stamp-auto --rect 100,100,300 " +
        Quote(files.File("a.pdf")) + " " + Quote(files.File("b.pdf")) + " </dev/null");
    const std::string tail = ServiceLog().substr(log.size());
    // Checked with EXPECT before the ASSERT on the status: if the run failed, the test would
    // otherwise stop without telling whether the session had been closed.
    EXPECT_NE(tail.find("closesession: OK"), std::string::npos) << tail;
    ASSERT_EQ(r.Status, 0) << r.Output;
    for (const char* base : {"a", "b"}) {
        EXPECT_EQ(CheckSignedPdf(files.File(std::string(base) + "_Signed.pdf")), "") << base;
    }
}

// A document that cannot be signed in the middle of a batch fails alone: no partial copy or
// temporary file beside it, and the session goes on with the next one.
TEST_F(RemoteSign, CliBatchGoesOnPastABrokenDocument) {
    TTempDir files;
    const std::string doc = std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf";
    WriteFile(files.File("a.pdf"), ReadFile(doc));
    // The first 200 bytes alone, so the file breaks off long before its end.
    WriteFile(files.File("b.pdf"), ReadFile(doc).substr(0, 200));
    WriteFile(files.File("c.pdf"), ReadFile(doc));
    const TCliRun r =
        Cli(RemoteCliArgs(root_->File("otp"),
                          {files.File("a.pdf"), files.File("b.pdf"), files.File("c.pdf")}),
            "");
    // One failed file is enough for status 1, even though the other two were signed. Which one
    // failed has to be read from the result lines.
    EXPECT_EQ(r.Status, 1) << r.Out;
    EXPECT_NE(r.Out.find("failed: " + files.File("b.pdf")), std::string::npos) << r.Out;
    // No b_Signed.pdf and no other extra name may appear, while c.pdf, which comes after the
    // broken file, has its copy.
    EXPECT_EQ(files.List(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf", "c.pdf",
                                                      "c_Signed.pdf"}));
    EXPECT_EQ(CheckSignedPdf(files.File("c_Signed.pdf")), "");
}

// Result lines that cannot be written (a full disk) end the batch after the file they were for:
// the files after it are not signed for nobody to know, and the session is still closed.
TEST_F(RemoteSign, CliStopsWhenItsResultsCannotBeWritten) {
    struct TFullDisk : std::streambuf {
        // The buffer has no room of its own, so each character written ends up here and is
        // refused. That puts the stream into its error state, as a full disk would.
        int overflow(int) override { return traits_type::eof(); }
    } full;
    TTempDir files;
    const std::string doc = std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf";
    WriteFile(files.File("a.pdf"), ReadFile(doc));
    WriteFile(files.File("b.pdf"), ReadFile(doc));
    const std::string log = ServiceLog();
    std::istringstream in;
    std::ostream out(&full);
    std::ostringstream err;
    // Calls CliMain directly, because Cli supplies an output stream that accepts whatever is
    // written to it.
    const int status = zscli::CliMain(
        RemoteCliArgs(root_->File("otp"), {files.File("a.pdf"), files.File("b.pdf")}), in, out,
        err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("cannot write the results to standard output"), std::string::npos)
        << err.str();
    // The first file is already signed when its result line fails to be written, so its copy stays
    // and must be valid. The second has no copy, which shows that the batch ended there.
    EXPECT_EQ(files.List(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf"}));
    EXPECT_EQ(CheckSignedPdf(files.File("a_Signed.pdf")), "");
    const std::string tail = ServiceLog().substr(log.size());
    EXPECT_NE(tail.find("closesession: OK"), std::string::npos) << tail;
}

TEST_F(RemoteSign, CliReportsARefusedStartAndKeepsSecretsOffTheCommandLine) {
    TTempDir files;
    const std::string input = files.File("a.pdf");
    WriteFile(input, ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf"));
    // Eight digits like the valid password, but not the registered ones, so the refusal comes from
    // the service and not from a check of the form.
    const TCliRun r = Cli(RemoteCliArgs("-", {input}), "11111111\n");
    EXPECT_EQ(r.Status, 1);
    // The service's refusal appears in the result line of the file, in the same wording the dialog
    // would show.
    EXPECT_NE(r.Out.find("failed: " + input + ": OTP errata o scaduta"), std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("11111111"), std::string::npos);
    EXPECT_EQ(files.List(), std::vector<std::string>{"a.pdf"});

    for (const char* opt : {"--password", "--otp"}) {
        const TCliRun u =
            Cli({"sign", "--remote", Endpoint(), "--user", kUser, opt, "secret", input}, "");
        // Status 2 stands for a command line that is not accepted, against status 1 for a run in
        // which a file failed.
        EXPECT_EQ(u.Status, 2);
        EXPECT_NE(u.Err.find("never from the command line"), std::string::npos) << u.Err;
    }
    // Without any source for the password and the OTP the command line is refused as well.
    const TCliRun missing = Cli({"sign", "--remote", Endpoint(), "--user", kUser, input}, "");
    EXPECT_EQ(missing.Status, 2);
}

TEST_F(RemoteSign, CliRefusesUnreadableSecretFilesBeforeCallingTheService) {
    TTempDir files;
    const std::string input = files.File("a.pdf");
    WriteFile(input, ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf"));
    WriteFile(files.File("empty"), "");
    // On Linux a folder can be opened like a file, and the error shows up only on reading, so this
    // case tests more than whether the path exists.
    fs::create_directory(files.File("folder"));
    struct TCase {
        std::string PasswordFile;
        std::string StdIn;  // the OTP
        const char* Reason;
    };
    // Each case spoils one of the two secrets. In the last one the password file is good and
    // standard input is empty, so the OTP is the one reported.
    const TCase cases[] = {
        {files.File("missing"), kOTP + "\n", "cannot read the password file"},
        {files.File("empty"), kOTP + "\n", "the password is empty"},
        {files.File("folder"), kOTP + "\n", "cannot read the password file"},
        {root_->File("password"), "", "the OTP is empty"},
    };
    const std::size_t before = Captured().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.PasswordFile + " / " + c.Reason);
        const TCliRun r =
            Cli({"sign", "--remote", Endpoint(), "--user", kUser, "--password-file", c.PasswordFile,
                 "--otp-file", "-", "--ca-file", service_->CAFile(), input},
                c.StdIn);
        // Unlike a wrong option, an unreadable secret is reported as a failure of the file, with
        // status 1 and the reason in its result line.
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Out.find("failed: " + input + ": " + c.Reason), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find(kOTP), std::string::npos);
    }
    // The secrets are read before the first call, so a mistake here does not cost a one-time
    // password.
    EXPECT_EQ(Captured().size(), before);
    EXPECT_EQ(files.List(), (std::vector<std::string>{"a.pdf", "empty", "folder"}));
}

// The service goes away in the middle of a session: the file being signed fails with no copy
// left, the session stops, and closing it reports nothing.
TEST_F(RemoteSign, ServiceGoneMidSessionFailsTheFileAndClosesQuietly) {
    TTempDir own;
    const std::string data = own.File("service");
    // Works on a copy of the data folder, which brings the registered user along. Stopping this
    // service later leaves the one shared by the suite running for the other tests.
    fs::copy(service_->DataDir(), data, fs::copy_options::recursive);
    // The copied log belongs to the other service; without it the new one starts with a log of its
    // own.
    fs::remove(data + "/service.log");
    TLocalService svc(ZS_REMOTE_SIGN_SERVICE, data);
    TTempDir files;
    const std::string doc = std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf";
    WriteFile(files.File("a.pdf"), ReadFile(doc));
    WriteFile(files.File("b.pdf"), ReadFile(doc));
    zscli::TRemoteOptions options;
    options.Url = svc.BaseUrl() + "/ArubaSignService/ArubaSignService";
    options.User = kUser;
    options.PasswordFile = root_->File("password");
    options.OTPFile = root_->File("otp");
    options.CAFile = svc.CAFile();
    zscli::TRemoteSigner signer;
    std::istringstream none;
    signer.Start(options, none);
    zscli::TSignRequest request;
    request.Handler = &signer.Handler();
    // Signed while the service is up, so the failure of the second file can be put down to the
    // stop and not to the setup.
    EXPECT_TRUE(zscli::SignOneFile(files.File("a.pdf"), "", request).Ok);

    svc.Stop();
    const zscli::TFileResult r = zscli::SignOneFile(files.File("b.pdf"), "", request);
    EXPECT_FALSE(r.Ok);
    // The reason names the host that could not be reached, and must not carry the one-time
    // password along.
    EXPECT_NE(r.Reason.find("127.0.0.1"), std::string::npos) << r.Reason;
    EXPECT_EQ(r.Reason.find(kOTP), std::string::npos) << r.Reason;
    EXPECT_TRUE(signer.Broken());
    EXPECT_EQ(files.List(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf"}));
    // Closing twice (the batch's end, then the destructor) neither throws nor calls again.
    EXPECT_NO_THROW(signer.Close());
    // The object counts as closed although the service could not be told. That is what lets the
    // second Close, and later the destructor, pass without another call.
    EXPECT_FALSE(signer.Session().SessionOpen());
    EXPECT_NO_THROW(signer.Close());
}

// Whatever happens in a session, the password and the OTP reach no log line, no message and no
// capture of the service.
TEST_F(RemoteSign, SecretsReachNoLogMessageOrCapture) {
    {
        TFRARUBA session(storage, handler);
        ASSERT_TRUE(session.AttivaFirmaRemotaARUBA());
        std::string signedHash;
        session.EseguiFirmaRemota(&handler, "short", signedHash);  // refused and logged
        session.EseguiFirmaRemota(&handler, Sha256("x"), signedHash);
        session.ChiudiSessione();
        // Closing a session that is already closed is allowed and must not write a secret to the
        // log either.
        session.ChiudiSessione();
    }
    // The first round has a wrong OTP with the right password, the second the right OTP with a
    // wrong password. That wrong password is "not " plus the real one, so it still contains "Pass
    // word" and the search at the end would find it too.
    for (const std::string& otp : {std::string("00000000"), kOTP}) {
        prompts.OTP = otp;
        prompts.Password = otp == kOTP ? "not " + kPassword : kPassword;
        TFRARUBA session(storage, handler);
        EXPECT_FALSE(session.AttivaFirmaRemotaARUBA());
    }
    // Back to the accepted answers, because the next session has to start.
    prompts.Password = kPassword;
    prompts.OTP = kOTP;
    {
        // A session whose service vanishes before closesession: the error is only logged.
        RemoteSignTransport().Endpoint = bad_->BaseUrl() + "/emptystatus";
        RemoteSignTransport().ExtraCAFile = bad_->CAFile();
        TFRARUBA session(storage, handler);
        ASSERT_TRUE(session.AttivaFirmaRemotaARUBA());
        // Changed after the start, so the close uses it: the transport settings are looked up at
        // the time of the call. Port 1 has no listener, and the connection fails.
        RemoteSignTransport().Endpoint = "https://127.0.0.1:1/ArubaSignService/ArubaSignService";
        EXPECT_NO_THROW(session.ChiudiSessione());
    }
    // Needed before the files are read. Lines not yet written would be absent, and the search for
    // secrets would pass on an incomplete log.
    FlushLogWriter();
    std::string logs;
    for (const auto& e : fs::recursive_directory_iterator(root_->File("log"))) {
        logs += ReadFile(e.path().string());
    }
    // An empty log would contain no secret either, so this makes sure that there was something to
    // search.
    EXPECT_NE(logs.find("uFirmaRemotaAruba"), std::string::npos) << "nothing was logged";
    std::string captures;
    for (const auto& c : Captured()) {
        captures += c;
    }
    std::string messages;
    for (const auto& m : prompts.Messages) {
        messages += m.Text;
    }
    // Both services, the captures, the dialogs and the program's own log are searched alike. "Pass
    // word" stands for the password because the rest of it could appear in escaped form and slip
    // past an exact search.
    for (const std::string& where : {logs, captures, messages, ServiceLog(), bad_->Log()}) {
        for (const std::string& secret : {std::string("Pass word"), kOTP}) {
            EXPECT_EQ(where.find(secret), std::string::npos) << secret << " in:\n" << where;
        }
    }
}

TEST_F(RemoteSign, CliWritesNoCopyWhenTheServiceRefuses) {
    TTempDir files;
    const std::string doc = std::string(ZS_TEST_DATA_DIR) + "/pdf/document/plain.pdf";
    WriteFile(files.File("a.pdf"), ReadFile(doc));
    WriteFile(files.File("b.pdf"), ReadFile(doc));
    zscli::TRemoteOptions options;
    options.Url = Endpoint();
    options.User = kUser;
    options.PasswordFile = root_->File("password");
    options.OTPFile = root_->File("otp");
    options.CAFile = service_->CAFile();
    zscli::TRemoteSigner signer;
    std::istringstream none;
    signer.Start(options, none);
    // The service forgets the session: its next signature is refused.
    const auth2 identity = signer.Session().Identity();
    // Ends the session at the service with the signer's own identity and id, but without going
    // through the signer, which therefore still believes it is open and tries to sign.
    ApriPortaFirmaRemota()->closesession(identity, signer.Session().SessionId());
    zscli::TSignRequest request;
    request.Handler = &signer.Handler();
    const zscli::TFileResult r = zscli::SignOneFile(files.File("a.pdf"), "", request);
    EXPECT_FALSE(r.Ok);
    // The code of the service is passed on in the reason, so the user can see that the session was
    // unknown and not that the document was at fault.
    EXPECT_NE(r.Reason.find("KO-0004"), std::string::npos) << r.Reason;
    EXPECT_TRUE(signer.Broken());
    // The refusal arrives in the middle of signing a.pdf, and still neither a signed copy nor a
    // temporary file may be left in the folder.
    EXPECT_EQ(files.List(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

}  // namespace
