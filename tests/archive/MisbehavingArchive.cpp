// An archive service that answers badly, for the client's tests. The first path segment picks
// the fault: /notjson, /wrongtype, /nocode (refusal without a code), /huge (announces a 2 GB
// body), /slow (answers after 5 s), /trickle (one byte every 0.3 s),
// /redirect (to a plain http address); the rest of the path is any archive request.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "ServiceTLS.h"

int main(int argc, char** argv) {
    std::string data = ".";
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--data") {
            data = argv[i + 1];
        } else if (key == "--port") {
            port = std::stoi(argv[i + 1]);
        }
    }
    const TServiceTLSFiles tls = EnsureServiceTLS(data);
    httplib::SSLServer server(tls.ServerCert.c_str(), tls.ServerKey.c_str());
    auto handler = [](const httplib::Request& req, httplib::Response& res) {
        const std::string fault = req.matches[1];
        res.status = req.method == "POST" ? 201 : 200;
        if (fault == "notjson") {
            res.set_content("<html>Service Unavailable</html>", "text/html");
        } else if (fault == "wrongtype") {
            res.set_content(R"({"error":"no","http_code":"200","TOKEN":12})", "application/json");
        } else if (fault == "nocode") {
            res.set_content(R"({"error":true,"http_code":201})", "application/json");
        } else if (fault == "huge") {
            res.set_content_provider(2147483648ull, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write("{", 1);
                                         return false;
                                     });
        } else if (fault == "trickle") {
            // One byte now and then: never stalled, never finished.
            res.set_content_provider(
                1000, "application/json",
                [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    sink.write(offset == 0 ? "{" : " ", 1);
                    return true;
                });
        } else if (fault == "redirect") {
            res.status = 302;
            res.set_header("Location", "http://127.0.0.1:9/zeltaclient/elsewhere");
        } else if (fault == "slow") {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            res.set_content(R"({"error":false,"TOKEN":"late"})", "application/json");
        } else {
            res.status = 404;
        }
    };
    server.Get(R"(/(\w+)/.*)", handler);
    server.Post(R"(/(\w+)/.*)", handler);
    return ServeOnLoopback(server, port);
}
