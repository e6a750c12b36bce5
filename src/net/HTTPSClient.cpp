/*
 * Sends each HTTPS request through a fresh libcurl easy handle and either returns the answer or
 * throws EHTTPSError. Execute checks the address and method, puts the client's settings on the
 * handle, and blocks in curl_easy_perform while libcurl calls back into the helper functions.
 * These callbacks share one Transfer object on Execute's stack: they fill the response, supply the
 * body and note why they stopped. Execute reads those notes afterwards, because the libcurl result
 * code alone does not tell the cases apart. Settings take effect only for requests started after
 * they are made.
 */
#include "net/HTTPSClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "BuildConfig.h"

namespace {

// libcurl's global state must be set up once before any thread uses it.
void GlobalInitOnce() {
    // The flag is shared by all client objects; threads that construct clients at the same moment
    // wait here until the first one has finished the set-up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets a unique_ptr own the handle, so that every throw in Execute still releases it.
struct CurlDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SListDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// The length test comes first because std::equal takes b's length on trust. The casts matter too:
// std::tolower is undefined for negative char values, which bytes above 127 can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a narrower view of the same bytes, so the result lives only as long as the caller's
// buffer. The line end that libcurl leaves on each header is cut off here.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Host (and port) of an address, for messages that must not show the path (it may carry
// credentials as path segments).
std::string HostOf(const std::string& url) {
    std::string_view v(url);
    auto scheme = v.find("://");
    if (scheme != std::string_view::npos)
        v.remove_prefix(scheme + 3);
    auto end = v.find_first_of("/?#");
    if (end != std::string_view::npos)
        v = v.substr(0, end);
    // User name and password end at the last '@'. The path is cut off before this search, so an
    // '@' in the path cannot be taken for that separator.
    auto at = v.rfind('@');
    if (at != std::string_view::npos)
        v.remove_prefix(at + 1);
    return std::string(v);
}

// State of one Execute call, reached by the callbacks through their user pointer. The request and
// response pointers are borrowed and must stay valid until curl_easy_perform returns. A callback
// can only hand libcurl a number, so the flags and texts carry the actual reason for a stop.
struct Transfer {
    const THTTPSRequest* request = nullptr;
    THTTPSResponse* response = nullptr;
    std::uint64_t maxResponse = 0;
    bool tooLarge = false;
    bool aborted = false;
    bool sourceFailed = false;
    std::string sourceError;
    // Running total of body bytes handed to libcurl, compared with the announced Size.
    std::uint64_t produced = 0;
    std::string extraCA;
    std::string caError;
};

// The limit is tested before appending, so Body never grows past maxResponse. With a limit of 100
// and 90 bytes held, a block of 10 is accepted and one of 11 stops the transfer.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->response->Body.size() + n > t->maxResponse) {
        t->tooLarge = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    t->response->Body.append(data, n);
    return n;
}

// Called once per header line. It has to return the full byte count, even for lines it ignores
// such as the blank one at the end, since any other number makes libcurl fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (100) or redirected answer's headers are dropped.
        t->response->Headers.clear();
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response->Headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                          std::string(Trim(line.substr(colon + 1))));
    }
    return n;
}

// Passes the streamed body on and holds the source to its announced Size, which has already been
// sent as the content length. With Size 10, a source that gives 6 bytes and then 0 has ended
// early, and one that gives 6 and then 5 is too long; both abort.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto& source = t->request->BodySource;
    const size_t max = size * count;
    try {
        size_t n = source.Read(buffer, max);
        if (n > max)
            n = max;
        t->produced += n;
        if (t->produced > source.Size) {
            t->sourceFailed = true;
            t->sourceError = "the request body is longer than announced";
            return CURL_READFUNC_ABORT;
        }
        // Zero is the normal end only once exactly Size bytes have been produced.
        if (n == 0 && t->produced < source.Size) {
            t->sourceFailed = true;
            t->sourceError = "the request body ended early";
            return CURL_READFUNC_ABORT;
        }
        // The exception is caught below and turned into an abort code because it must not travel
        // through libcurl's C frames. Its text is kept for the error Execute throws.
        return n;
    } catch (const std::exception& e) {
        t->sourceFailed = true;
        t->sourceError = e.what();
        return CURL_READFUNC_ABORT;
    }
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->request->OnProgress)
        return 0;
    std::uint64_t total = ultotal > 0 ? static_cast<std::uint64_t>(ultotal) : 0;
    // libcurl reports 0 while it does not know the upload size; the total then comes from the
    // request, so the caller sees a usable figure from the first call.
    if (total == 0) {
        total = t->request->BodySource.Read ? t->request->BodySource.Size : t->request->Body.size();
    }
    if (!t->request->OnProgress(static_cast<std::uint64_t>(ulnow), total)) {
        t->aborted = true;
        // Any nonzero result makes libcurl end the transfer; the flag lets Execute report it as
        // the caller's own stop.
        return 1;
    }
    return 0;
}

// Adds the extra CA bundle to the store libcurl has already filled from the system's, so both
// are trusted (CURLOPT_CAINFO would replace the system store instead).
CURLcode OnSslContext(CURL*, void* sslctx, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (store == nullptr || X509_STORE_load_file(store, t->extraCA.c_str()) != 1) {
        // The text is kept in the Transfer because the returned code cannot name the file that
        // failed to load.
        t->caError = "cannot load the CA file " + t->extraCA;
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

// Also true when a CA file could not be loaded, since OnSslContext ends the handshake with
// CURLE_SSL_CACERT_BADFILE.
bool EHTTPSError::CertificateRejected() const noexcept {
    return curlCode_ == CURLE_PEER_FAILED_VERIFICATION || curlCode_ == CURLE_SSL_CACERT_BADFILE ||
           curlCode_ == CURLE_SSL_CERTPROBLEM;
}

// Execute gives this code for a stop by the progress callback and recodes a failed body source as
// CURLE_READ_ERROR, so the two stay distinct.
bool EHTTPSError::Aborted() const noexcept {
    return curlCode_ == CURLE_ABORTED_BY_CALLBACK;
}

std::string THTTPSResponse::Header(const std::string& name) const {
    for (const auto& [key, value] : Headers) {
        if (EqualsNoCase(key, name))
            return value;
    }
    return {};
}

THTTPSClient::THTTPSClient() : extraCA_(ZS_EXTRA_CA_BUNDLE) {
    GlobalInitOnce();
}

THTTPSClient::~THTTPSClient() = default;

void THTTPSClient::SetExtraCABundle(std::string pemPath) {
    extraCA_ = std::move(pemPath);
}

void THTTPSClient::SetTimeouts(long connectSeconds, long totalSeconds, long stallSeconds) {
    connectTimeout_ = connectSeconds;
    totalTimeout_ = totalSeconds;
    stallTimeout_ = stallSeconds;
}

THTTPSResponse THTTPSClient::Execute(const THTTPSRequest& request) {
    const std::string host = HostOf(request.Url);
    // The comparison is case-sensitive and runs before a handle exists, so nothing is sent for a
    // refused address.
    if (request.Url.rfind("https://", 0) != 0) {
        throw EHTTPSError("Only https addresses are allowed (host " + host + ")",
                          CURLE_UNSUPPORTED_PROTOCOL, host);
    }
    if (request.Method != "GET" && request.Method != "POST") {
        throw EHTTPSError("Unsupported request method " + request.Method,
                          CURLE_BAD_FUNCTION_ARGUMENT, host);
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EHTTPSError("Cannot create an HTTPS transfer", CURLE_FAILED_INIT, host);
    CURL* h = curl.get();

    THTTPSResponse response;
    Transfer t;
    t.request = &request;
    t.response = &response;
    t.maxResponse = maxResponse_;
    t.extraCA = extraCA_;

    std::unique_ptr<curl_slist, SListDeleter> headers;
    // curl_slist_append returns the head of the whole list, or null with the old list intact. The
    // old pointer is released before the reset because the new list still contains it; a plain
    // reset would free the nodes just extended.
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr)
            throw std::bad_alloc();
        headers.release();
        headers.reset(next);
    };
    for (const auto& [name, value] : request.Headers)
        addHeader(name + ": " + value);
    const bool post = request.Method == "POST";
    const bool streamed = static_cast<bool>(request.BodySource.Read);
    // No "Expect: 100-continue" round trip: the services answer only after the whole body.
    if (post)
        addHeader("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects are not followed: a 3xx answer goes back to the caller with its Location header.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Both options are needed to keep proxy settings from the environment out of the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // Without this libcurl may use signals for its time-outs, which does not work in a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, totalTimeout_);
    // Together with the next option: less than 1 byte per second for stallTimeout_ seconds ends
    // the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallTimeout_);
    if (!userAgent_.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    if (maxResponse_ > 0) {
        // Lets libcurl refuse an answer by its announced length; OnWrite counts the bytes that
        // really arrive, which covers answers without one.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxResponse_));
    }
    if (!extraCA_.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // libcurl calls OnProgress only when this option is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, request.OnProgress ? 0L : 1L);
    if (post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (streamed) {
            curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.BodySource.Size));
        } else {
            // libcurl keeps this pointer without copying, so the request must stay unchanged until
            // the transfer ends. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.Body.size()));
        }
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    // Blocks until the exchange ends; the callbacks run inside this call.
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        std::string reason;
        CURLcode code = rc;
        // The callbacks' own reasons are tested before libcurl's code. A too large answer arrives
        // as CURLE_WRITE_ERROR and a failed source as CURLE_ABORTED_BY_CALLBACK, so both get a
        // code that says what happened.
        if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            code = CURLE_FILESIZE_EXCEEDED;
            reason = "the answer is larger than " + std::to_string(maxResponse_) + " bytes";
        } else if (t.aborted) {
            code = CURLE_ABORTED_BY_CALLBACK;
            reason = "the transfer was stopped";
        } else if (t.sourceFailed) {
            code = CURLE_READ_ERROR;
            reason = "reading the request body failed: " + t.sourceError;
        } else if (!t.caError.empty()) {
            reason = t.caError;
        } else {
            // The error buffer often holds more detail than the generic text, but it may stay
            // empty.
            reason = errorText[0] != 0 ? errorText : curl_easy_strerror(rc);
        }
        std::string what = "HTTPS request to " + host + " failed: " + reason;
        if (code == CURLE_PEER_FAILED_VERIFICATION) {
            what = "The server certificate of " + host + " was not accepted: " + reason;
        }
        throw EHTTPSError(what, code, host);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.Status);
    return response;
}
