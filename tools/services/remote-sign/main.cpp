// zeltasign-remote-sign-service: a local remote signing service for the tests and the demo.

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "RemoteSignSoap.h"
#include "RemoteSignStore.h"
#include "ServiceTLS.h"

namespace {

// Repeats facts fixed elsewhere in the code, such as the status codes, the session life, the
// request path and the default certificate id; change them together.
const char* const kHelp =
    "Usage: zeltasign-remote-sign-service --data DIR [--port N] [--capture DIR]\n"
    "       zeltasign-remote-sign-service add-user --data DIR --user NAME\n"
    "              --password-file FILE --otp-file FILE --cert FILE --key FILE [--cert-id ID]\n"
    "\n"
    "A local remote signing service speaking the SOAP 1.1 messages listCert, opensession,\n"
    "signhash and closesession of ArubaSignService over HTTPS on 127.0.0.1, path\n"
    "/ArubaSignService/ArubaSignService. For tests and the demo only.\n"
    "\n"
    "Serving:\n"
    "  --data DIR       data folder (created when missing). At first start DIR/tls gets a\n"
    "                   test CA (DIR/tls/ca.pem, what clients must trust) and a server\n"
    "                   certificate for 127.0.0.1 and localhost.\n"
    "  --port N         port on 127.0.0.1; 0 or absent: a free port. Prints 'LISTENING <port>'\n"
    "                   once ready; SIGTERM or SIGINT stops it.\n"
    "  --capture DIR    writes every request body received into DIR/NNNN.xml, the contents\n"
    "                   of userPWD, otpPwd and delegated_password replaced by asterisks\n"
    "\n"
    "add-user: creates or replaces a user in DIR/users.json. The password and the one-time\n"
    "password are read from the first line of their files and stored only as salted\n"
    "PBKDF2-SHA256 hashes. The OTP is a fixed test value per user (no time-based codes), so\n"
    "scripts can answer it. The certificate (PEM or DER) and its private key (PEM) are copied\n"
    "to DIR/users/NAME (0600); signhash signs with that key (RSA PKCS#1 v1.5 or ECDSA over\n"
    "the SHA-256 digest). --cert-id is the certificate's id in listCert (default 'cert-1').\n"
    "\n"
    "Replies: status 'OK', or KO-0002 unknown user or wrong password, KO-0003 wrong OTP,\n"
    "KO-0004 unknown or closed session, KO-0005 hash not a 32-byte SHA256 digest, KO-0006\n"
    "unknown certificate id. A request that cannot be read gets a SOAP fault (HTTP 500).\n"
    "Users are read at start. Sessions live in memory for 8 hours or until closesession.\n";

// Reads a secret without its line ending: a file holding "abc" and a Windows line break gives
// "abc". A last line without a line break is fine, but an empty file throws because there is no
// line to read. An empty first line is returned as such and is refused later by AddUser.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error("cannot read " + path);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// Shared by both commands. An empty string means that the option was not given.
struct TArgs {
    std::string Data;
    int Port = 0;
    std::string Capture;
    std::string User;
    std::string PasswordFile;
    std::string OTPFile;
    std::string Cert;
    std::string Key;
    std::string CertId = "cert-1";
};

// Returns 2 for missing options. Failures while reading or storing are thrown and end as exit code
// 1 in main.
int AddUserCommand(const TArgs& a) {
    if (a.Data.empty() || a.User.empty() || a.PasswordFile.empty() || a.OTPFile.empty() ||
        a.Cert.empty() || a.Key.empty()) {
        std::cerr << "add-user needs --data, --user, --password-file, --otp-file, --cert, --key\n";
        return 2;
    }
    std::string password = FirstLine(a.PasswordFile);
    std::string otp = FirstLine(a.OTPFile);
    remotesign::AddUser(a.Data, a.User, password, otp, a.Cert, a.Key, a.CertId);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(otp.begin(), otp.end(), '\0');
    std::cout << "user " << a.User << " added\n";
    return 0;
}

// The order matters: the TLS files must exist before the server loads them, and the store is read
// before the port is bound, so a broken users.json ends the start without a LISTENING line.
int Serve(const TArgs& a) {
    if (a.Data.empty()) {
        std::cerr << "--data is required\n";
        return 2;
    }
    std::filesystem::create_directories(a.Data);
    const TServiceTLSFiles tls = EnsureServiceTLS(a.Data);
    remotesign::TStore store(a.Data);
    if (!a.Capture.empty()) {
        std::filesystem::create_directories(a.Capture);
    }

    // The constructor does not throw when it cannot load the files; is_valid is the only sign of
    // it.
    httplib::SSLServer server(tls.ServerCert.c_str(), tls.ServerKey.c_str());
    if (!server.is_valid()) {
        std::cerr << "cannot load the server certificate\n";
        return 1;
    }
    // 1,048,576 bytes. The library turns down a larger body before the handler sees it.
    server.set_payload_max_length(1024 * 1024);
    // The library runs handlers on several threads. This guards the capture counter and keeps log
    // lines whole, while the request itself is handled outside the lock, so signatures can run in
    // parallel.
    std::mutex mutex;
    int counter = 0;
    // The handler holds references to locals of this function. They stay alive because
    // ServeOnLoopback returns only after serving has ended.
    server.Post("/ArubaSignService/ArubaSignService", [&](const httplib::Request& req,
                                                          httplib::Response& res) {
        if (!a.Capture.empty()) {
            std::lock_guard lock(mutex);
            char name[32];
            // Counts up before use, so the first file is 0001.xml. The count starts again with
            // each run, and files of an earlier run in the same folder are overwritten. Writing
            // happens before the request is handled, so one that ends in a fault is captured too.
            std::snprintf(name, sizeof name, "/%04d.xml", ++counter);
            std::ofstream(a.Capture + name, std::ios::binary) << remotesign::MaskSecrets(req.body);
        }
        const remotesign::TSoapReply reply = remotesign::HandleSoapRequest(store, req.body);
        res.status = reply.HttpStatus;
        res.set_content(reply.Body, "text/xml; charset=utf-8");
        // The capture lock ended with its block above; this mutex cannot be taken twice by the
        // same thread.
        std::lock_guard lock(mutex);
        // Faults carry no operation name and are logged as "request".
        std::cout << (reply.Operation.empty() ? "request" : reply.Operation) << ": "
                  << reply.Outcome << std::endl;
    });
    return ServeOnLoopback(server, a.Port);
}

}  // namespace

// Exit codes: 0 for success or help, 2 for a wrong command line, 1 for a failure while running.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool addUser = false;
    TArgs a;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& s = args[i];
            // Tested before the value check because it is the one option that takes no value.
            if (s == "--help" || s == "-h") {
                std::cout << kHelp;
                return 0;
            }
            // The command word counts only as the first argument; anywhere else it is treated as
            // an option name and refused.
            if (i == 0 && s == "add-user") {
                addUser = true;
                continue;
            }
            // The options below all take a value, so a last argument standing alone is an error,
            // as with "--data" and nothing after it.
            if (i + 1 >= args.size()) {
                std::cerr << "unknown or incomplete option '" << s << "'\n\n" << kHelp;
                return 2;
            }
            // Moves past the value as well, so the loop goes on with the next option: for "--data
            // d --port 8443" it looks at positions 0 and 2. An option given twice keeps its last
            // value.
            const std::string& v = args[++i];
            if (s == "--data") {
                a.Data = v;
            } else if (s == "--port") {
                // Text that does not start with a number throws and ends in the handler below with
                // exit code 1, not 2.
                a.Port = std::stoi(v);
            } else if (s == "--capture") {
                a.Capture = v;
            } else if (s == "--user") {
                a.User = v;
            } else if (s == "--password-file") {
                a.PasswordFile = v;
            } else if (s == "--otp-file") {
                a.OTPFile = v;
            } else if (s == "--cert") {
                a.Cert = v;
            } else if (s == "--key") {
                a.Key = v;
            } else if (s == "--cert-id") {
                a.CertId = v;
            } else {
                std::cerr << "unknown option '" << s << "'\n\n" << kHelp;
                return 2;
            }
        }
        // Runs only after all arguments are read, so the options may come in any order.
        return addUser ? AddUserCommand(a) : Serve(a);
    } catch (const std::exception& e) {
        std::cerr << "zeltasign-remote-sign-service: " << e.what() << "\n";
        return 1;
    }
}
