// A minimal HTTPS service for the transport tests: answers with what it received, large or
// slow bodies and error statuses on request.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ServiceTLS.h"
#include "TestDigest.h"

// Reads option pairs from the command line, gets certificate and key paths from EnsureServiceTLS,
// registers one handler per path and passes the server and port to ServeOnLoopback, whose result
// becomes the exit status. The handlers share no state, so an answer depends on its own request
// alone.
int main(int argc, char** argv) {
    std::string data = ".";
    int port = 0;
    // Options are taken in name and value pairs. A last option without a value is ignored: with
    // --port alone argc is 2 and 1 + 1 < 2 fails.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--data")
            data = argv[i + 1];
        if (key == "--port")
            port = std::stoi(argv[i + 1]);
    }
    const TServiceTLSFiles tls = EnsureServiceTLS(data);
    httplib::SSLServer server(tls.ServerCert.c_str(), tls.ServerKey.c_str());
    server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Agent", req.get_header_value("User-Agent"));
        res.set_content("hello", "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        // Size and digest let a client prove that its body arrived whole without getting it back.
        res.set_content(std::to_string(req.body.size()) + " " + Sha256Hex(req.body) + " " +
                            req.get_header_value("Content-Type"),
                        "text/plain");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4 * 1024 * 1024, 'x'), "application/octet-stream");
    });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        res.set_content("late", "text/plain");
    });
    server.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("{\"error\":true}", "application/json");
    });
    return ServeOnLoopback(server, port);
}
