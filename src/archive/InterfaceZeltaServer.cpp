/*
 * Turns login, sign-up, document upload and list download into HTTPS requests and hands the
 * service's answers back to the caller. Login and sign-up build a path of encoded segments, go
 * through SendGet and copy the fields found by ParseZeltaAnswer into the output arguments. The
 * upload draws its body from TUploadBody while the request runs, and the list download saves the
 * body it receives. One HTTPS client object serves all these requests, so user agent, timeouts and
 * size limit are set again before each Execute. Failures take two ways: Fatal ends the program,
 * while the upload turns exceptions into a RetCode.
 */
#include "archive/InterfaceZeltaServer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "BuildConfig.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "archive/JSONZeltaServerType.h"

namespace {

constexpr const char* kUnit = "TZeltaServer";
constexpr std::uint64_t kMaxAnswerBytes = 1024 * 1024;
constexpr std::uint64_t kMaxListBytes = 4 * 1024 * 1024;
// Raw bytes encoded per step of the upload (a multiple of 3, so the pieces join seamlessly).
constexpr std::size_t kUploadChunk = 3 * 16 * 1024;

// The pointer lives inside the function, so it exists from the first call on, whatever the order
// in which other static objects are built. It starts out null.
std::unique_ptr<TZeltaServer>& GlobalClient() {
    static std::unique_ptr<TZeltaServer> client;
    return client;
}

std::string Base64(const unsigned char* data, std::size_t size) {
    // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL that it does not count, and this lands on the
    // string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string Base64(const std::string& text) {
    return Base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Cuts at the last dot only, so "a.pdf.enc" gives "a.pdf". A dot that belongs to a folder does not
// count: in "v1.2/file" the dot stands before the last slash and the name comes back unchanged.
std::string WithoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    const auto slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return name;
    }
    return name.substr(0, dot);
}

// One member of the upload body: "name": "value", the value escaped by the JSON library.
std::string Member(const char* name, const std::string& value) {
    // The value's quotes come from dump(), which also escapes: a"b becomes "a\"b". dump() throws
    // on text that is not valid UTF-8; in the upload that ends as kZeltaUploadTransport. The name
    // is written as it is, so it must need no escaping.
    return std::string("\"") + name + "\": " + nlohmann::json(value).dump();
}

// The upload body as a stream: the members before the file, the file's Base64 read piece by
// piece from disk, the members after it.
class TUploadBody {
  public:
    TUploadBody(std::string head, const std::string& path, std::string tail)
        : head_(std::move(head)), tail_(std::move(tail)), in_(path, std::ios::binary) {
        if (!in_) {
            throw std::runtime_error("cannot open the file to upload");
        }
        struct stat st {};
        // Opening alone is not enough, since a folder can be opened as a stream on some systems.
        // Only a regular file has a size that can be announced before reading.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            throw std::runtime_error("the file to upload is not a regular file");
        }
        fileSize_ = static_cast<std::uint64_t>(st.st_size);
    }

    // Must equal the bytes Read delivers. For a file of 100000 bytes the middle part is 4 * 33334
    // = 133336 characters; the steps give 65536 for each of the two full chunks and 2264 for the
    // last 1696 bytes, the same sum.
    std::uint64_t Size() const { return head_.size() + 4 * ((fileSize_ + 2) / 3) + tail_.size(); }

    // Fills the buffer as far as it can, crossing from one stage to the next within a call if
    // there is room. A result below max means the body has ended; once it is used up, further
    // calls return 0.
    std::size_t Read(char* buffer, std::size_t max) {
        std::size_t written = 0;
        while (written < max) {
            // A refill may succeed and still leave pending_ empty, as at the end of the file. Then
            // n is 0 below and the loop comes back here for the next stage.
            if (pos_ == pending_.size()) {
                if (!Refill()) {
                    break;
                }
            }
            const std::size_t n = std::min(max - written, pending_.size() - pos_);
            std::copy_n(pending_.data() + pos_, n, buffer + written);
            pos_ += n;
            written += n;
        }
        return written;
    }

  private:
    // Moves the body on by one step: stage 0 gives the head, stage 1 one chunk of the file per
    // call, stage 2 the tail, and stage 3 is the end. It is called only when pending_ is used up,
    // as it throws away the old content.
    bool Refill() {
        pending_.clear();
        pos_ = 0;
        switch (stage_) {
            case 0:
                pending_ = head_;
                stage_ = 1;
                return true;
            case 1: {
                chunk_.resize(kUploadChunk);
                in_.read(reinterpret_cast<char*>(chunk_.data()),
                         static_cast<std::streamsize>(chunk_.size()));
                const auto got = static_cast<std::size_t>(in_.gcount());
                // A short read at the end of the file sets the fail and end flags as well, so only
                // bad() tells a real read error from the normal end.
                if (in_.bad()) {
                    throw std::runtime_error("the file to upload could not be read");
                }
                read_ += got;
                if (got > 0) {
                    pending_ = Base64(chunk_.data(), got);
                }
                // A short chunk marks the end of the file. If the size is an exact multiple of the
                // chunk, such as 49152 bytes, one more read returns 0 bytes and brings the stage
                // to its end here. Only the last chunk may be short, because Base64 padding in the
                // middle would break the text.
                if (got < kUploadChunk) {
                    // The announced size must hold, or the request would be malformed.
                    if (read_ != fileSize_) {
                        throw std::runtime_error("the file to upload changed while being sent");
                    }
                    stage_ = 2;
                }
                return true;
            }
            case 2:
                pending_ = tail_;
                stage_ = 3;
                return true;
            default:
                return false;
        }
    }

    std::string head_;
    std::string tail_;
    std::ifstream in_;
    std::uint64_t fileSize_ = 0;
    // Raw file bytes read so far, before encoding; compared with fileSize_ at the end of the file.
    std::uint64_t read_ = 0;
    std::vector<unsigned char> chunk_;
    std::string pending_;
    // Next unread character of pending_; never beyond its size, and reset together with it in
    // Refill.
    std::size_t pos_ = 0;
    int stage_ = 0;
};

}  // namespace

TZeltaServer* ArchiveClient() {
    return GlobalClient().get();
}

// The reference stays valid until SetArchiveClient installs another client, which destroys the
// present one. Callers should not keep it across such a change.
TZeltaServer& RequireArchiveClient() {
    if (!GlobalClient()) {
        GlobalClient() = std::make_unique<TZeltaServer>(ZS_SERVICES_BASE_URL);
    }
    return *GlobalClient();
}

// Passing null empties the slot: ArchiveClient then returns nullptr, and the next
// RequireArchiveClient builds a fresh client.
void SetArchiveClient(std::unique_ptr<TZeltaServer> client) {
    GlobalClient() = std::move(client);
}

TZeltaServer::TZeltaServer(std::string ServerZelta)
    : FURLServerZelta(std::move(ServerZelta)), FHTTPSClient(std::make_unique<THTTPSClient>()) {
    // The request paths begin with their own slash, so one left here would double it.
    while (!FURLServerZelta.empty() && FURLServerZelta.back() == '/') {
        FURLServerZelta.pop_back();
    }
    FClock = [] { return std::chrono::system_clock::now(); };
    SetTimeouts(15, 60, 30);
}

// Only stores the values; they reach the HTTPS client when the next request is prepared.
void TZeltaServer::SetTimeouts(long connectSeconds, long totalSeconds, long stallSeconds) {
    FConnectTimeout = connectSeconds;
    FTotalTimeout = totalSeconds;
    FStallTimeout = stallSeconds;
}

// Sign-up calls the clock without testing it, so it must not be an empty function.
void TZeltaServer::SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
    FClock = std::move(clock);
}

std::string TZeltaServer::PasswordHex(const std::string& password) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(password.size() * 2);
    for (const char ch : password) {
        // The cast matters for bytes of 0x80 and up: as a signed char they would give a negative
        // index. The letter "é" in UTF-8 is C3 A9 and comes out as "C3A9".
        const auto b = static_cast<unsigned char>(ch);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string TZeltaServer::PathSegment(const std::string& value) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        // The ranges are compared by hand so that the result does not depend on the locale, as
        // isalnum would. A slash is encoded too, which keeps the value a single segment: "a b/c"
        // becomes "a%20b%2Fc".
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
    }
    return out;
}

std::string TZeltaServer::SignUpCheckText(std::chrono::system_clock::time_point now,
                                          const std::string& guid) {
    // The day is taken in the machine's time zone, so the same instant can give different check
    // texts on machines in different zones. tm_year counts from 1900 and tm_mon from 0, hence the
    // additions: 5 March 2024 gives "20240305".
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    std::array<char, 48> date{};
    std::snprintf(date.data(), date.size(), "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    const std::string text = std::string(date.data()) + guid;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The raw digest goes through the same hex routine as the passwords: 32 bytes become 64
    // upper-case digits. The explicit length keeps zero bytes inside the digest.
    return PasswordHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string TZeltaServer::SignUpGuid() {
    return ZS_SIGNUP_CHECK_GUID;
}

std::string TZeltaServer::UserAgent() {
    return "ZeltaSign-" + (GD_AppVersion.empty() ? ShortVersionString() : GD_AppVersion);
}

// An address given by the caller wins over the one from the constructor, which serves only when
// the argument is empty. It is trimmed here as well, because it has not passed through the
// constructor.
std::string TZeltaServer::Base(const std::string& given) const {
    std::string base = given.empty() ? FURLServerZelta : given;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

// Does not return, so after a fatal error the callers neither fill their output arguments nor need
// a return value. The log entry is written first, before any message waits for the user.
void TZeltaServer::Fatal(const std::string& routine, const std::exception& e,
                         const char* className) {
    WriteLog(1, kUnit, routine, ExceptionLogText(className, e.what()));
    // Only a transport error has a curl code to show. An unreadable answer skips this message and
    // goes straight to the general one.
    if (const auto* https = dynamic_cast<const EHTTPSError*>(&e)) {
        // What the transport reports; the reason names the host, never the address path.
        MessageDlg("Error code : " + std::to_string(https->CurlCode()) + "\r\n" +
                       " Fatal : -1\r\n Remote : 0\r\n" + https->what(),
                   mtError, mbOK, 0);
    }
    MessageDlg(
        "Errore: Non è stato possibile contattare il server Zelta.\r\nControllare la connessione "
        "ad internet e riprovare.\r\nIl programma verrà chiuso.",
        mtError, mbOK, 0);
    EndProgram(1);
}

std::string TZeltaServer::SendGet(const std::string& routine, const std::string& url,
                                  THTTPHeaders headers, long& status) {
    (void)routine;
    THTTPSRequest request;
    request.Method = "GET";
    request.Url = url;
    request.Headers = std::move(headers);
    // Set for each request, since an upload on the same client may have left a longer total time
    // behind.
    FHTTPSClient->SetUserAgent(UserAgent());
    FHTTPSClient->SetTimeouts(FConnectTimeout, FTotalTimeout, FStallTimeout);
    FHTTPSClient->SetMaxResponseBytes(kMaxAnswerBytes);
    THTTPSResponse response = FHTTPSClient->Execute(request);
    status = response.Status;
    return std::move(response.Body);
}

void TZeltaServer::GetRegisterUser(const std::string& NomeServerZelta, const std::string& Userid,
                                   const std::string& Password, const std::string& OTP,
                                   bool& MsgErr, int& MsgHTTPCode, std::string& MsgMsg,
                                   std::string& MsgErrCode) {
    WriteLog(1, kUnit, "GetRegisterUser", "GetRegisterUser");
    FLastTransportError.clear();
    std::string path;
    // User "mario" with password "Ab1" asks for "/getregisteruserpassword/mario/416231"; with the
    // OTP "123456" it becomes "/getregisteruser/mario/416231/123456". The hex form needs no
    // PathSegment, as it holds digits and the letters A to F only.
    if (!OTP.empty()) {
        path = "/getregisteruser/" + PathSegment(Userid) + "/" + PasswordHex(Password) + "/" +
               PathSegment(OTP);
    } else {
        path = "/getregisteruserpassword/" + PathSegment(Userid) + "/" + PasswordHex(Password);
    }
    try {
        long status = 0;
        const std::string body =
            SendGet("GetRegisterUser", Base(NomeServerZelta) + "/zeltaclient" + path, {}, status);
        // The answer is parsed whatever the HTTP status was, and MsgHTTPCode is the "http_code"
        // from the body, not the status of the exchange. A body without a JSON object is therefore
        // fatal here, even with an error status.
        const TMessagesZeltaServer answer = ParseZeltaAnswer(body);
        MsgErr = answer.Error;
        MsgHTTPCode = answer.HttpCode;
        MsgMsg = answer.message;
        MsgErrCode = answer.HasErrorCode ? std::to_string(answer.Error_Code) : std::string();
    } catch (const EHTTPSError& e) {
        FLastTransportError = e.what();
        Fatal("GetRegisterUser", e, e.ClassName());
    } catch (const EZeltaAnswerError& e) {
        FLastTransportError = e.what();
        Fatal("GetRegisterUser", e, e.ClassName());
    }
}

void TZeltaServer::GetRegisterNewUser(const std::string& username, const std::string& password,
                                      const std::string& email, bool& MsgErr, int& MsgHTTPCode,
                                      std::string& MsgMsg, std::string& MsgErrCode) {
    WriteLog(1, kUnit, "GetRegisterNewUser", "GetRegisterNewUser");
    FLastTransportError.clear();
    const std::string check = SignUpCheckText(FClock(), SignUpGuid());
    const std::string path = "/getregisternewuser/" + PathSegment(username) + "/" +
                             PasswordHex(password) + "/" + PathSegment(email) + "/" + check;
    // Cleared first because the branch for a refused status sets only two of the four, and the
    // caller must not see texts from an earlier call.
    MsgErr = false;
    MsgHTTPCode = 0;
    MsgMsg.clear();
    MsgErrCode.clear();
    try {
        long status = 0;
        const std::string body =
            SendGet("GetRegisterNewUser", Base(GD_Config.NomeServerZelta) + "/zeltaclient" + path,
                    {}, status);
        // Unlike in the login, the body is read only for these two statuses. Any other one, say
        // 503, is reported as an error with MsgHTTPCode 503 and empty texts, and the program goes
        // on.
        if (status == 200 || status == 201) {
            const TMessagesZeltaServer answer = ParseZeltaAnswer(body);
            MsgErr = answer.Error;
            MsgHTTPCode = answer.HttpCode;
            MsgMsg = answer.message;
            MsgErrCode = answer.HasErrorCode ? std::to_string(answer.Error_Code) : std::string();
        } else {
            MsgErr = true;
            MsgHTTPCode = static_cast<int>(status);
        }
    } catch (const EHTTPSError& e) {
        FLastTransportError = e.what();
        Fatal("GetRegisterNewUser", e, e.ClassName());
    } catch (const EZeltaAnswerError& e) {
        FLastTransportError = e.what();
        Fatal("GetRegisterNewUser", e, e.ClassName());
    }
}

void TZeltaServer::CaricaSuZeltaServer3(const std::string& NomeServerZelta,
                                        const std::string& UserId, const std::string& TockenId,
                                        const std::string& FileName, const std::string& FileNameSHA,
                                        const std::string& FullFileNameCoded,
                                        const std::string& DatiFirmatario,
                                        const std::string& FormattedDateTime,
                                        const std::string& SHASignedFile, int& RetCode,
                                        const TZeltaProgress& progress) {
    WriteLog(1, kUnit, "CaricaSuZeltaServer3", "CaricaSuZeltaServer3");
    FLastTransportError.clear();
    RetCode = kZeltaUploadOk;
    try {
        // Members in their fixed order; every value goes through the JSON library's escaping.
        const std::string head =
            "{" + Member("UserID", UserId) + "," + Member("TokenID", TockenId) + "," +
            Member("FileName", FileName) + "," +
            Member("FileNameSHA256", WithoutExtension(FileNameSHA)) + "," +
            Member("FileNameSHA256PADES", WithoutExtension(SHASignedFile)) + "," +
            Member("FileNameDateTime", FormattedDateTime) + "," + "\"FileBase64\": \"";
        // The first quote closes the file's text, which the head left open. Nothing between the
        // two needs escaping, as the Base64 alphabet has neither quotes nor backslashes.
        const std::string tail = "\"," + Member("SignerUser", Base64(DatiFirmatario)) + "}";
        // Shared because the Read callback is a std::function, which must be copyable, while the
        // body owns a file stream, which is not. The callback's copy also keeps the body alive for
        // as long as the request may call it.
        auto body = std::make_shared<TUploadBody>(head, FullFileNameCoded, tail);

        THTTPSRequest request;
        request.Method = "POST";
        request.Url = Base(NomeServerZelta) + "/zeltaclient/postuploadsinglefilev3";
        request.BodySource.Size = body->Size();
        request.BodySource.Read = [body](char* buffer, std::size_t max) {
            return body->Read(buffer, max);
        };
        // The body is JSON, and the form type a client sends by default would make the service
        // treat it as form fields.
        request.Headers = {{"Content-Type", "application/json"}};
        request.OnProgress = progress;
        FHTTPSClient->SetUserAgent(UserAgent());
        // The time of an answer plus one second per 32 KiB: a large file on a slow line still
        // goes through, a service that never answers does not hold the batch for ever.
        const auto allowance = static_cast<long>(request.BodySource.Size / (32 * 1024));
        // The allowance is counted on the encoded body, not the file. With the default of 60
        // seconds, a body of 100 MiB gets 3200 more, 3260 in all; one below 32 KiB gets none. The
        // stall limit stays the same for all sizes.
        FHTTPSClient->SetTimeouts(FConnectTimeout, FTotalTimeout + allowance, FStallTimeout);
        FHTTPSClient->SetMaxResponseBytes(kMaxAnswerBytes);
        const THTTPSResponse response = FHTTPSClient->Execute(request);
        // Only 201 leads to a look at the body. RetCode keeps its initial kZeltaUploadOk unless
        // the answer reports an error.
        if (response.Status == 201) {
            const TMessagesZeltaServer answer = ParseZeltaAnswer(response.Body);
            if (answer.Error) {
                if (!answer.HasErrorCode) {
                    // Caught further down in this method, so it ends as kZeltaUploadTransport;
                    // without a code there is nothing of the service's own to return.
                    throw EZeltaAnswerError("the service refused the file without a code");
                }
                RetCode = answer.Error_Code;
            }
        } else {
            // A status of 503 gives 10503. LastTransportError stays empty in this case, since an
            // answer did arrive.
            RetCode = kZeltaUploadHttpBase + static_cast<int>(response.Status);
        }
    } catch (const EHTTPSError& e) {
        FLastTransportError = e.what();
        WriteLog(1, kUnit, "CaricaSuZeltaServer3", ExceptionLogText(e.ClassName(), e.what()));
        RetCode = kZeltaUploadTransport;
    } catch (const EZeltaAnswerError& e) {
        FLastTransportError = e.what();
        WriteLog(1, kUnit, "CaricaSuZeltaServer3", ExceptionLogText(e.ClassName(), e.what()));
        RetCode = kZeltaUploadTransport;
    } catch (const std::exception& e) {
        // Takes what is neither a transport nor an answer error, such as a file that cannot be
        // opened or text the JSON library rejects. It must come after the two handlers above,
        // which log the exact class name.
        FLastTransportError = e.what();
        WriteLog(1, kUnit, "CaricaSuZeltaServer3", ExceptionLogText("Exception", e.what()));
        RetCode = kZeltaUploadTransport;
    }
}

bool TZeltaServer::GetFileNew_software_list(const std::string& URLSourceFile,
                                            const std::string& DestFile) {
    WriteLog(1, kUnit, "GetFileNew_software_list", "GetFileNew_software_list");
    FLastTransportError.clear();
    HttpFileName = DestFile;
    try {
        THTTPSRequest request;
        request.Url = URLSourceFile;
        request.Headers = {
            {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
            {"Accept-Language", "it-IT,it;q=0.8,en-US;q=0.5,en;q=0.3"}};
        FHTTPSClient->SetUserAgent(UserAgent());
        FHTTPSClient->SetTimeouts(FConnectTimeout, FTotalTimeout, FStallTimeout);
        FHTTPSClient->SetMaxResponseBytes(kMaxListBytes);
        const THTTPSResponse response = FHTTPSClient->Execute(request);
        // Any other status leaves the existing list as it was and returns false without ending the
        // program; only a transport error does that.
        if (response.Status != 200) {
            WriteLog(3, kUnit, "GetFileNew_software_list",
                     "HTTPReturnCode = " + std::to_string(response.Status));
            return false;
        }
        WriteLog(1, kUnit, "GetFileNew_software_list",
                 "HTTPReturnCode = " + std::to_string(response.Status));
        // An empty body or an empty target name writes nothing, yet still counts as success: a
        // list already on disk stays in place.
        if (!response.Body.empty() && !HttpFileName.empty()) {
            // Written to a new file of its own beside the target (created exclusively, so no
            // planted link is followed) and renamed over it: never a half-written list.
            std::string temp = HttpFileName + ".XXXXXX";
            // mkstemp puts the real name in place of the X characters, so it needs the string's
            // writable buffer, and temp holds the actual path afterwards. Being in the same folder
            // keeps the later rename within one file system.
            const int fd = ::mkstemp(temp.data());
            if (fd < 0) {
                return false;
            }
            std::size_t done = 0;
            while (done < response.Body.size()) {
                // write may take fewer bytes than offered, so the loop continues from done until
                // all are out. An error or a count of 0 leaves done short, which the check below
                // catches.
                const ssize_t n =
                    ::write(fd, response.Body.data() + done, response.Body.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            // fsync runs only if every byte was written, and comes before the rename so that the
            // new name does not point to data still waiting to reach the disk.
            const bool written = done == response.Body.size() && ::fsync(fd) == 0;
            ::close(fd);
            if (!written || ::rename(temp.c_str(), HttpFileName.c_str()) != 0) {
                ::unlink(temp.c_str());
                return false;
            }
        }
        return true;
    } catch (const EHTTPSError& e) {
        FLastTransportError = e.what();
        Fatal("GetFileNew_software_list", e, e.ClassName());
    }
}
