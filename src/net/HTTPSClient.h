#pragma once
// HTTPS requests of the service clients (archive service, remote signing service, software
// list): libcurl over OpenSSL. Server certificates and host names are always verified against
// the system store, plus an optional extra CA bundle (the local test and demo services); there
// is no way to turn verification off. Plain C++, no Qt: usable from any thread, one request at
// a time per client object.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A request that got no HTTP answer: name resolution, connection, TLS handshake or
// certificate verification, time-out, an answer larger than allowed, or a transfer the caller
// aborted. The message names the host and the reason, and never carries the request's
// address path or body (they may hold credentials).
class EHTTPSError : public std::runtime_error {
  public:
    EHTTPSError(const std::string& message, int curlCode, std::string host)
        : std::runtime_error(message), curlCode_(curlCode), host_(std::move(host)) {}
    const char* ClassName() const noexcept { return "EHTTPSError"; }
    // The libcurl result code (CURLcode).
    int CurlCode() const noexcept { return curlCode_; }
    const std::string& Host() const noexcept { return host_; }
    // The server's certificate was not accepted.
    bool CertificateRejected() const noexcept;
    // The caller's progress callback asked to stop.
    bool Aborted() const noexcept;

  private:
    int curlCode_;
    std::string host_;
};

using THTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// A body produced while it is sent, so large uploads never sit whole in memory. `Read` fills
// at most `max` bytes and returns how many it wrote, 0 at the end; it may throw to abort.
struct THTTPSBodySource {
    std::uint64_t Size = 0;  // exact number of bytes Read will produce in total
    std::function<std::size_t(char* buffer, std::size_t max)> Read;
};

struct THTTPSRequest {
    std::string Method = "GET";   // "GET" or "POST"
    std::string Url;              // https://host[:port]/path — http:// is refused
    THTTPHeaders Headers;         // sent as given, after the client's own (User-Agent)
    std::string Body;             // POST body held in memory ...
    THTTPSBodySource BodySource;  // ... or streamed (used when BodySource.Read is set)
    // Upload progress; return false to abort the transfer (EHTTPSError with Aborted()).
    std::function<bool(std::uint64_t sent, std::uint64_t total)> OnProgress;
};

struct THTTPSResponse {
    long Status = 0;       // HTTP status code of the final answer
    std::string Body;      // the answer's body bytes
    THTTPHeaders Headers;  // the final answer's headers, names as received
    // Value of the first header with that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
};

class THTTPSClient {
  public:
    THTTPSClient();
    ~THTTPSClient();
    THTTPSClient(const THTTPSClient&) = delete;
    THTTPSClient& operator=(const THTTPSClient&) = delete;

    // PEM file of CA certificates trusted besides the system store; empty for none. The
    // default is the build setting ZS_EXTRA_CA_BUNDLE.
    void SetExtraCABundle(std::string pemPath);
    const std::string& ExtraCABundle() const noexcept { return extraCA_; }
    void SetUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
    // Seconds allowed to connect, and for the whole exchange (0 = no overall limit; a stalled
    // transfer still ends after `stallSeconds` without progress).
    void SetTimeouts(long connectSeconds, long totalSeconds, long stallSeconds = 30);
    // Largest answer body accepted; a larger one ends the request with EHTTPSError.
    void SetMaxResponseBytes(std::uint64_t bytes) { maxResponse_ = bytes; }

    // Sends the request and returns the final answer, whatever its HTTP status (4xx and 5xx
    // are answers, not errors). No proxy is used; the connection is closed afterwards.
    // Throws EHTTPSError when no answer came.
    THTTPSResponse Execute(const THTTPSRequest& request);

  private:
    std::string extraCA_;
    std::string userAgent_;
    long connectTimeout_ = 15;
    long totalTimeout_ = 120;
    long stallTimeout_ = 30;
    std::uint64_t maxResponse_ = 16u * 1024u * 1024u;
};
