#pragma once
// Client of the archive service: login, sign-up, upload of one signed and encrypted document,
// software list download. Requests are HTTPS GETs with their parameters as path segments under
// "/zeltaclient", and one POST of a JSON text; answers are read by ParseZeltaAnswer.
//
// Login, sign-up and the software list treat a transport failure (no answer, refused
// certificate, time-out) as fatal: the user is told and the program ends through the installed
// user prompts. The upload never ends the program; it reports through its return code.
//
// No Qt: the upload may run on a worker thread (one request at a time per object; progress is
// called on the thread that runs the request).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/HTTPSClient.h"

// Return codes of the upload beside the service's own "error_code" values.
inline constexpr int kZeltaUploadOk = 0;
inline constexpr int kZeltaUploadHttpBase = 10000;   // + HTTP status of any answer but 201
inline constexpr int kZeltaUploadTransport = 11000;  // no usable answer (or a local failure)

// Upload progress: bytes of the request sent so far and in total; false stops the upload
// (it then ends with kZeltaUploadTransport).
using TZeltaProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

class TZeltaServer {
  public:
    // ServerZelta: the services base address ("https://host[:port]", no trailing slash).
    explicit TZeltaServer(std::string ServerZelta);
    TZeltaServer(const TZeltaServer&) = delete;
    TZeltaServer& operator=(const TZeltaServer&) = delete;

    THTTPSClient& HTTPSClient() { return *FHTTPSClient; }
    const std::string& URLServerZelta() const { return FURLServerZelta; }

    // Login. Without an OTP (empty text) the password-only request is sent. On success
    // MsgErr is false and MsgMsg holds the token.
    void GetRegisterUser(const std::string& NomeServerZelta, const std::string& Userid,
                         const std::string& Password, const std::string& OTP, bool& MsgErr,
                         int& MsgHTTPCode, std::string& MsgMsg, std::string& MsgErrCode);

    // Sign-up, to the base address of the settings (NomeServerZelta). MsgErrCode is the
    // service's "error_code" in decimal, empty when the answer carried none.
    void GetRegisterNewUser(const std::string& username, const std::string& password,
                            const std::string& email, bool& MsgErr, int& MsgHTTPCode,
                            std::string& MsgMsg, std::string& MsgErrCode);

    // Upload of one document: the file FullFileNameCoded is streamed from disk as Base64 inside
    // the JSON body (never held whole in memory). RetCode: 0 success, the service's
    // "error_code" when it refused the file, 10000 + HTTP status for any status but 201,
    // 11000 when no usable answer came (transport failure, unreadable answer, unreadable file,
    // stopped through `progress`).
    void CaricaSuZeltaServer3(const std::string& NomeServerZelta, const std::string& UserId,
                              const std::string& TockenId, const std::string& FileName,
                              const std::string& FileNameSHA, const std::string& FullFileNameCoded,
                              const std::string& DatiFirmatario,
                              const std::string& FormattedDateTime,
                              const std::string& SHASignedFile, int& RetCode,
                              const TZeltaProgress& progress = {});

    // Downloads the software list to DestFile (replaced whole, never half-written); true on
    // HTTP 200.
    bool GetFileNew_software_list(const std::string& URLSourceFile, const std::string& DestFile);

    // Fields the service never fills.
    bool GetMsgErr() const { return false; }
    int GetHttpStatusCode() const { return 0; }
    std::string GetHttpCodeComment() const { return {}; }

    // Why the last request got no usable answer (host and reason); empty after a success.
    const std::string& LastTransportError() const { return FLastTransportError; }

    // Seconds to connect, for a whole exchange (uploads get one more second per 32 KiB of
    // body) and without any progress. Defaults 15, 60 and 30.
    void SetTimeouts(long connectSeconds, long totalSeconds, long stallSeconds);

    // Clock of the sign-up check text (tests move it across midnight).
    void SetClock(std::function<std::chrono::system_clock::time_point()> clock);

    // ---- request building, exposed for the service and the tests ----
    // The text's UTF-8 bytes, two upper-case hex digits each.
    static std::string PasswordHex(const std::string& password);
    // Percent-encoding of one path segment (everything but A-Z a-z 0-9 - . _ ~).
    static std::string PathSegment(const std::string& value);
    // Upper-case hex SHA-256 of the local date "yyyymmdd" at `now` followed by `guid`.
    static std::string SignUpCheckText(std::chrono::system_clock::time_point now,
                                       const std::string& guid);
    // The GUID of the build.
    static std::string SignUpGuid();
    // "ZeltaSign-" + version.
    static std::string UserAgent();

  private:
    std::string Base(const std::string& given) const;
    std::string SendGet(const std::string& routine, const std::string& url, THTTPHeaders headers,
                        long& status);
    [[noreturn]] void Fatal(const std::string& routine, const std::exception& e,
                            const char* className);

    std::string FURLServerZelta;
    std::unique_ptr<THTTPSClient> FHTTPSClient;
    std::string HttpFileName;
    std::string FLastTransportError;
    std::function<std::chrono::system_clock::time_point()> FClock;
    long FConnectTimeout = 15;
    long FTotalTimeout = 60;
    long FStallTimeout = 30;
};

// The program's one archive client (created at start-up); nullptr before that.
TZeltaServer* ArchiveClient();
// The program's archive client, made with the built-in services base address when none exists.
TZeltaServer& RequireArchiveClient();
// Replaces it (tests install one bound to their local service).
void SetArchiveClient(std::unique_ptr<TZeltaServer> client);
