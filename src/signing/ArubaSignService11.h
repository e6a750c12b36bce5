#pragma once
// Client side of the remote signing service "ArubaSignService": the records the program fills
// and reads, and the port with the four operations it calls. Hand-built SOAP 1.1
// document/literal envelopes (pugixml) travel over THTTPSClient, so the server's certificate is
// always verified. No Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class THTTPSClient;
struct THTTPSResponse;

// The service's target namespace, as its service description publishes it.
inline constexpr const char* ArubaSignServiceNamespace = "http://arubasignservice.arubapec.it/";
// Path of the service on its host.
inline constexpr const char* ArubaSignServicePath = "/ArubaSignService/ArubaSignService";

// A reply that cannot be used: not a SOAP envelope, a member missing, bad Base64, an HTTP
// error without a SOAP fault. The message never carries the request (it holds credentials).
class ESOAPError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const noexcept { return "ESOAPError"; }
};

// The service answered with a SOAP fault.
class ERemotableException : public ESOAPError {
  public:
    ERemotableException(const std::string& faultCode, const std::string& faultString)
        : ESOAPError("Remote signing service fault " + faultCode + ": " + faultString),
          faultCode_(faultCode),
          faultString_(faultString) {}
    const char* ClassName() const noexcept override { return "ERemotableException"; }
    const std::string& FaultCode() const noexcept { return faultCode_; }
    const std::string& FaultString() const noexcept { return faultString_; }

  private:
    std::string faultCode_;
    std::string faultString_;
};

enum class credentialsType { SMS, ARUBACALL, CNS2, PAPERTOKEN };

// The identity (wire type "auth"). Optional members travel only when assigned. The password
// and one-time password are wiped when the record goes.
struct auth2 {
    std::optional<std::string> delegated_domain;
    std::optional<std::string> delegated_password;
    std::optional<std::string> delegated_user;
    std::optional<std::string> ext_auth_blobvalue;  // bytes
    std::optional<std::string> ext_auth_value;
    std::optional<credentialsType> ext_authtype;
    std::optional<std::string> otpPwd;
    std::optional<std::string> typeHSM;
    std::optional<std::string> typeOtpAuth;
    std::optional<std::string> user;
    std::optional<std::string> userPWD;

    auth2() = default;
    auth2(const auth2&) = default;
    auth2& operator=(const auth2&) = default;
    ~auth2() { Wipe(); }
    // Overwrites and drops every secret member.
    void Wipe() noexcept;
};

struct cert {
    std::string id;
    std::string value;  // DER
};

struct userCertList {
    std::optional<std::vector<cert>> app1;
    std::optional<std::vector<cert>> app2;
    std::string description;
    std::string status;
};

struct signHashRequest {
    std::optional<std::string> certID;
    std::optional<std::string> hash;  // raw digest bytes
    std::optional<std::string> hashtype;
    std::optional<auth2> identity;
    bool requirecert = false;  // always sent
    std::optional<std::string> session_id;
};

struct signHashReturn {
    std::string cert;  // DER
    std::string certID;
    std::string description;
    std::string return_code;
    std::string signature;  // raw signature value
    std::string status;
};

// Where and how the port talks to the service. The endpoint defaults to the build setting; tests
// and the demo point it at the local service and add its CA.
struct TRemoteSignTransport {
    std::string Endpoint;  // https://host[:port]/ArubaSignService/ArubaSignService
    std::string ExtraCAFile;
    long ConnectTimeoutSeconds = 15;
    long TotalTimeoutSeconds = 60;
    long StallTimeoutSeconds = 30;
    std::uint64_t MaxReplyBytes = 1024u * 1024u;
};
TRemoteSignTransport& RemoteSignTransport();

// The port "ArubaSignService" (the four operations the program calls). Transport errors
// (EHTTPSError) and unusable replies or faults (ESOAPError) reach the caller.
class ArubaSignService {
  public:
    // `client` may be null: the port then uses a client of its own.
    ArubaSignService(std::string endpoint, THTTPSClient* client);
    ~ArubaSignService();
    ArubaSignService(const ArubaSignService&) = delete;
    ArubaSignService& operator=(const ArubaSignService&) = delete;

    userCertList listCert(const auth2& Identity);
    std::string opensession(const auth2& Identity);
    signHashReturn signhash(const signHashRequest& SignHashRequest);
    std::string closesession(const auth2& Identity, const std::string& sessionid);

    const std::string& Endpoint() const noexcept { return endpoint_; }

  private:
    THTTPSResponse Call(std::string envelope);

    std::string endpoint_;
    std::unique_ptr<THTTPSClient> ownClient_;
    THTTPSClient* client_ = nullptr;
};

// A port on the direct endpoint: `Addr` when given, else the configured one. The service
// description is never read (its only port is that same endpoint), so `UseWSDL` changes nothing.
std::unique_ptr<ArubaSignService> ApriPortaFirmaRemota(bool UseWSDL = false,
                                                       const std::string& Addr = {},
                                                       THTTPSClient* HTTPRIO = nullptr);

// The request envelopes exactly as sent, for tests of the serialisation.
namespace arubasoap {
std::string ListCertEnvelope(const auth2& identity);
std::string OpenSessionEnvelope(const auth2& identity);
std::string SignHashEnvelope(const signHashRequest& request);
std::string CloseSessionEnvelope(const auth2& identity, const std::string& sessionId);
// Reads the result element "return" of an operation's reply; raises ERemotableException for
// a SOAP fault and ESOAPError for anything unusable.
userCertList ReadListCertReply(const std::string& body, long httpStatus = 200);
std::string ReadStringReply(const char* operation, const std::string& body, long httpStatus = 200);
signHashReturn ReadSignHashReply(const std::string& body, long httpStatus = 200);
}  // namespace arubasoap
