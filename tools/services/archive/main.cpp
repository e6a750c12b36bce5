// Local archive service for the tests and the demo: the archive's requests, answers and codes
// over HTTPS on 127.0.0.1, accounts and archived files in a SQLite store inside a data folder.
//
//   zeltasign-archive-service [serve] --data DIR [--port N] [--otp CODE|--otp-file FILE]
//                             [--max-upload BYTES] [--auto-confirm] [--check-guid GUID]
//   zeltasign-archive-service list --data DIR
//   zeltasign-archive-service add-user --data DIR USER PASSWORD|- [--email E] [--otp]
//
// A PASSWORD of "-" is read from the first line of standard input and --otp-file reads the
// code from the first line of FILE, so that scripts keep them off the command line.
//   zeltasign-archive-service confirm --data DIR USER
//
// One-time passwords: an account created with --otp accepts one fixed code, the service's
// --otp value (default "123456"); no clock-based codes, so tests are deterministic.
// Sign-up: the check text must be the upper-case hex SHA-256 of the local date "yyyymmdd"
// (today's or yesterday's, so a request sent just before midnight still passes) followed by the
// GUID; a new account waits for `confirm` unless the service runs with --auto-confirm.
// Error codes of the answers: 1 wrong user, password or OTP; 2 account not yet confirmed;
// 7 access token not valid for the user; 90 wrong sign-up check text; 91 malformed user code or
// e-mail; 93 user code already taken. A malformed upload is answered 400, a body over the size
// limit 413, a failure of the store 500.

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ArchiveStore.h"
#include "BuildConfig.h"
#include "ServiceTLS.h"

namespace {

// Holds the options of all commands together. An empty dataDir means --data was not given. otp is
// the code the service accepts, while userOtp marks the account being added as needing one.
struct TOptions {
    std::string command = "serve";
    std::string dataDir;
    int port = 0;
    std::string otp = "123456";
    // Limits the whole request body, where the file travels as Base64. 268435456 bytes of body
    // therefore carry somewhat less than 201326592 bytes of file.
    std::size_t maxUpload = 256u * 1024u * 1024u;
    bool autoConfirm = false;
    std::string guid = ZS_SIGNUP_CHECK_GUID;
    std::string email;
    bool userOtp = false;
    std::vector<std::string> positional;
};

int Usage() {
    std::cerr << "usage: zeltasign-archive-service [serve|list|add-user|confirm] --data DIR ...\n";
    return 2;
}

// textMember names the member that carries the text: TOKEN, STATUS or UPLOAD. httpCode goes into
// the JSON only, so a caller that wants another HTTP status must also set res.status. The ordered
// type keeps the members in the order they are added here.
std::string Answer(bool error, int httpCode, const char* textMember, const std::string& text,
                   int errorCode = 0) {
    nlohmann::ordered_json j;
    j["error"] = error;
    j["http_code"] = httpCode;
    if (error) {
        j["error_code"] = errorCode;
    }
    j[textMember] = text;
    return j.dump();
}

// Uses the local time zone, so client and service must agree on the date. For 5 January 2026
// tm_year is 126 and tm_mon is 0, which gives "20260105" before the GUID.
std::string CheckText(std::time_t when, const std::string& guid) {
    std::tm local{};
    localtime_r(&when, &local);
    char date[48];
    std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return Sha256Hex(date + guid);
}

// regex_match must cover the whole text, so 65 characters or a single slash or space refuse it.
bool ValidUserCode(const std::string& user) {
    static const std::regex pattern("^[-_0-9A-Za-z]{1,64}$");
    return std::regex_match(user, pattern);
}

// The length is tested first, which bounds the work of the regular expression. The domain needs a
// dot and must end in a letter or digit.
bool ValidEmail(const std::string& email) {
    static const std::regex pattern(
        R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$)");
    return email.size() <= 254 && std::regex_match(email, pattern);
}

// Turns the HTTP requests into calls on one store. The server may run handlers on several threads,
// so Login, SignUp and Upload take mutex_ before their first store call and hold it until they
// return. The handlers capture this, so the object must outlive the server they are installed on.
class TArchiveService {
  public:
    TArchiveService(const TOptions& options) : options_(options), store_(options.dataDir) {}

    void Install(httplib::Server& server) {
        server.set_payload_max_length(options_.maxUpload);
        // A client that sends "Expect: 100-continue" is refused by its declared length before it
        // transmits the body; the payload limit above covers bodies that are sent anyway.
        server.set_expect_100_continue_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (req.get_header_value_count("Content-Length") > 0 &&
                    std::stoull(req.get_header_value("Content-Length")) > options_.maxUpload) {
                    res.status = 413;
                    return 413;
                }
                return 100;
            });
        // The segments are user code, password and OTP. The password travels as hex, so any byte,
        // even a slash, fits into one path segment.
        server.Get(R"(/zeltaclient/getregisteruser/([^/]+)/([^/]+)/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       Login(req.matches[1], req.matches[2], std::string(req.matches[3]), res);
                   });
        server.Get(R"(/zeltaclient/getregisteruserpassword/([^/]+)/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       // nullopt tells CheckLogin that no code was given, which it keeps apart
                       // from a wrong code.
                       Login(req.matches[1], req.matches[2], std::nullopt, res);
                   });
        server.Get(R"(/zeltaclient/getregisternewuser/([^/]+)/([^/]+)/([^/]+)/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       SignUp(req.matches[1], req.matches[2], req.matches[3], req.matches[4], res);
                   });
        // Differs from v2 only in that FileNameSHA256PADES must also be present.
        server.Post("/zeltaclient/postuploadsinglefilev3",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        Upload(req.body, true, res);
                    });
        server.Post("/zeltaclient/postuploadsinglefilev2",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        Upload(req.body, false, res);
                    });
        server.Get("/download/new_software_list.txt", [this](const httplib::Request&,
                                                             httplib::Response& res) {
            // Read anew for each request, so a replaced list is served without a restart. The
            // store is not touched, hence no lock.
            std::ifstream in(options_.dataDir + "/new_software_list.txt", std::ios::binary);
            if (!in) {
                res.status = 404;
                return;
            }
            std::ostringstream text;
            text << in.rdbuf();
            res.set_content(text.str(), "text/plain");
        });
    }

  private:
    // A password that is not valid hex gets the same answer as a wrong one.
    void Login(const std::string& user, const std::string& passwordHex,
               const std::optional<std::string>& otp, httplib::Response& res) {
        const auto password = BytesOfHex(passwordHex);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!password) {
            res.set_content(Answer(true, 200, "STATUS", "Credenziali non valide", 1),
                            "application/json");
            return;
        }
        switch (store_.CheckLogin(user, *password, otp, options_.otp)) {
            case TLoginResult::Ok:
                // Each successful login adds a token row and leaves the earlier ones in place, so
                // tokens from several logins work side by side.
                res.set_content(Answer(false, 200, "TOKEN", store_.NewToken(user)),
                                "application/json");
                return;
            case TLoginResult::NotConfirmed:
                res.set_content(Answer(true, 200, "STATUS", "Registrazione non confermata", 2),
                                "application/json");
                return;
            // Takes in OtpRequired as well as WrongCredentials, so the client is not told that the
            // password was right and only the code was lacking.
            default:
                res.set_content(Answer(true, 200, "STATUS", "Credenziali non valide", 1),
                                "application/json");
                return;
        }
    }

    // The check text comes first, then the form of the data, and the store last, so a malformed
    // request neither waits for the lock nor learns which user codes are taken.
    void SignUp(const std::string& user, const std::string& passwordHex, const std::string& email,
                const std::string& check, httplib::Response& res) {
        const std::time_t now = std::time(nullptr);
        // Compared as text, so lower-case hex does not match. A request made at 23:59:59 on 5
        // January and handled two seconds later fails against "20260106" and passes against
        // "20260105".
        if (check != CheckText(now, options_.guid) &&
            check != CheckText(now - 24 * 3600, options_.guid)) {
            res.set_content(Answer(true, 200, "STATUS", "Richiesta non valida", 90),
                            "application/json");
            return;
        }
        const auto password = BytesOfHex(passwordHex);
        if (!password || password->empty() || !ValidUserCode(user) || !ValidEmail(email)) {
            res.set_content(Answer(true, 200, "STATUS", "Dati non validi", 91), "application/json");
            return;
        }
        // One lock spans UserExists and AddUser; otherwise two requests for the same code could
        // both find it free, and the second insert would throw instead of answering 93.
        std::lock_guard<std::mutex> lock(mutex_);
        if (store_.UserExists(user)) {
            res.set_content(Answer(true, 200, "STATUS", "Utente già presente", 93),
                            "application/json");
            return;
        }
        // The false is useOtp: accounts made by sign-up do not ask for a code, which only add-user
        // can switch on.
        store_.AddUser(user, *password, email, false, options_.autoConfirm);
        res.set_content(Answer(false, 200, "STATUS", "Registrazione effettuata"),
                        "application/json");
    }

    // Checks the members, then the Base64, then the token, and stores last. Parsing and decoding
    // happen before the lock, so a large body does not hold up other requests during that work.
    void Upload(const std::string& body, bool v3, httplib::Response& res) {
        // The false turns parse exceptions off; a malformed body gives a discarded value, for
        // which is_object is false.
        nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
        std::vector<const char*> members = {"UserID",         "TokenID",          "FileName",
                                            "FileNameSHA256", "FileNameDateTime", "FileBase64",
                                            "SignerUser"};
        if (v3) {
            members.push_back("FileNameSHA256PADES");
        }
        bool wellFormed = j.is_object();
        for (const char* m : members) {
            // contains must come before j[m], because indexing a missing member would add it as
            // null, and indexing a value that is not an object would throw.
            wellFormed = wellFormed && j.contains(m) && j[m].is_string();
        }
        std::optional<std::string> bytes;
        if (wellFormed) {
            bytes = DecodeBase64(j["FileBase64"].get<std::string>());
        }
        // bytes is still empty when the members were wrong, so the test stops before SignerUser is
        // read. SignerUser is decoded only to check it; the Base64 text itself is stored. An empty
        // FileBase64 decodes to an empty string and passes as an empty file.
        if (!bytes || !DecodeBase64(j["SignerUser"].get<std::string>())) {
            res.status = 400;
            res.set_content(Answer(true, 400, "UPLOAD", "Richiesta non valida", 8),
                            "application/json");
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string user = j["UserID"];
        if (!store_.TokenValid(user, j["TokenID"].get<std::string>())) {
            // A refused token carries the same HTTP status as a stored file, so the client has to
            // read "error" and "error_code" in the body to tell them apart.
            res.status = 201;
            res.set_content(Answer(true, 201, "UPLOAD", "Token non valido", 7), "application/json");
            return;
        }
        TArchivedFile meta;
        meta.UserId = user;
        meta.FileName = j["FileName"];
        meta.FileNameSHA256 = j["FileNameSHA256"];
        // The column is NOT NULL, so a v2 upload stores an empty string.
        meta.FileNameSHA256PADES = v3 ? j["FileNameSHA256PADES"].get<std::string>() : "";
        meta.FileNameDateTime = j["FileNameDateTime"];
        meta.SignerUser = j["SignerUser"];
        try {
            store_.AddFile(meta, *bytes);
        } catch (const std::exception& e) {
            // The detail goes to standard error, while the client gets a general text. AddFile has
            // already removed its partial file by the time it throws.
            std::cerr << "upload not stored: " << e.what() << std::endl;
            res.status = 500;
            res.set_content(Answer(true, 500, "UPLOAD", "Errore interno", 500), "application/json");
            return;
        }
        res.status = 201;
        res.set_content(Answer(false, 201, "UPLOAD", "OK"), "application/json");
    }

    TOptions options_;
    TArchiveStore store_;
    std::mutex mutex_;
};

// The first argument is the command unless it starts with "-", in which case "serve" stays. It is
// settled before the loop because the meaning of --otp depends on it. Returns false when --data is
// missing, and throws on an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, TOptions& o) {
    int i = 1;
    if (argc > 1 && argv[1][0] != '-') {
        o.command = argv[1];
        i = 2;
    }
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so the value is not read again as an option; a value that
        // itself starts with "-" is accepted.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--data") {
            o.dataDir = next();
        } else if (a == "--port") {
            // stoi throws on text that is no number or is out of range, which main reports with
            // exit code 1.
            o.port = std::stoi(next());
        } else if (a == "--otp" && o.command == "add-user") {
            // Has to stand before the general --otp case, which takes a value: in "add-user --otp
            // bob pw" that case would swallow "bob".
            o.userOtp = true;
        } else if (a == "--otp") {
            o.otp = next();
        } else if (a == "--otp-file") {
            const std::string path = next();
            std::ifstream in(path, std::ios::binary);
            // An empty first line is refused, so the service does not start with an empty code.
            if (!in || !std::getline(in, o.otp) || o.otp.empty()) {
                throw std::invalid_argument("cannot read the OTP from " + path);
            }
        } else if (a == "--max-upload") {
            o.maxUpload = std::stoull(next());
        } else if (a == "--auto-confirm") {
            o.autoConfirm = true;
        } else if (a == "--check-guid") {
            o.guid = next();
        } else if (a == "--email") {
            o.email = next();
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" has size 1 and becomes a positional argument, which is how add-user is
            // told to read standard input. A password that begins with "-" is refused here and has
            // to be given that way.
            throw std::invalid_argument("unknown option " + a);
        } else {
            o.positional.push_back(a);
        }
    }
    return !o.dataDir.empty();
}

}  // namespace

// Exit code 2 stands for wrong usage or a missing password and 1 for a failure. The list, add-user
// and confirm commands open the store themselves, so they need no running service.
int main(int argc, char** argv) {
    TOptions options;
    try {
        if (!ParseOptions(argc, argv, options)) {
            return Usage();
        }
        if (options.command == "list") {
            TArchiveStore store(options.dataDir);
            for (const TArchivedFile& f : store.Files()) {
                std::cout << f.Id << '\t' << f.UserId << '\t' << f.FileName << '\t'
                          << f.FileNameSHA256 << '\t' << f.FileNameSHA256PADES << '\t'
                          << f.FileNameDateTime << '\t' << f.Size << '\t' << f.StoredPath << '\t'
                          << f.Received << '\t' << f.SignerUser << '\n';
            }
            return 0;
        }
        if (options.command == "add-user") {
            if (options.positional.size() != 2) {
                return Usage();
            }
            std::string password = options.positional[1];
            // Standard input is read only when the argument is "-", and the line then replaces it.
            // This happens before the store is opened, so a missing password creates no data
            // folder.
            if (password == "-" && (!std::getline(std::cin, password) || password.empty())) {
                std::cerr << "archive service: no password on standard input\n";
                return 2;
            }
            TArchiveStore store(options.dataDir);
            // The final true marks the account as confirmed, so it can log in at once. A user code
            // already taken throws from the insert and ends in exit code 1.
            store.AddUser(
                options.positional[0], password,
                options.email.empty() ? options.positional[0] + "@example.test" : options.email,
                options.userOtp, true);
            return 0;
        }
        if (options.command == "confirm") {
            if (options.positional.size() != 1) {
                return Usage();
            }
            TArchiveStore store(options.dataDir);
            // Exit code 1 means that no such user exists; confirming an account twice still gives
            // 0.
            return store.Confirm(options.positional[0]) ? 0 : 1;
        }
        // Refuses an unknown command before any certificate or database is touched.
        if (options.command != "serve") {
            return Usage();
        }
        const TServiceTLSFiles tls = EnsureServiceTLS(options.dataDir);
        // Declared before the server, so it is destroyed after it and the handlers never point at
        // a dead object.
        TArchiveService service(options);
        httplib::SSLServer server(tls.ServerCert.c_str(), tls.ServerKey.c_str());
        // False when the certificate or key could not be loaded, in which case the server cannot
        // listen.
        if (!server.is_valid()) {
            std::cerr << "archive service: TLS set-up failed\n";
            return 1;
        }
        // The routes and the size limit must be in place before serving starts, since the next
        // call's result is already the exit code.
        service.Install(server);
        return ServeOnLoopback(server, options.port);
    } catch (const std::exception& e) {
        std::cerr << "archive service: " << e.what() << std::endl;
        return 1;
    }
}
