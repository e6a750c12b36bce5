// A remote signing service that answers wrongly on purpose, one way per path: not XML, a member
// missing, a SOAP fault with HTTP 500, a huge body, a slow answer, a certificate list without
// app1 or with an empty status, a signature "OK" that is N bytes of garbage. Started with
// --cert DER (the certificate it lists).
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ServiceTLS.h"

namespace {

// The inner text is inserted without escaping, so callers pass finished markup.
std::string Envelope(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" +
           inner + "</S:Body></S:Envelope>";
}

std::string Response(const std::string& op, const std::string& result) {
    return Envelope("<ns2:" + op + "Response xmlns:ns2=\"http://arubasignservice.arubapec.it/\">" +
                    "<return>" + result + "</return></ns2:" + op + "Response>");
}

// Looks for the name after a colon, so any namespace prefix matches but an element without one
// gives "unknown". The trailing '>' or space keeps a longer name that merely starts with an
// operation's name from matching.
std::string Operation(const std::string& body) {
    for (const char* op : {"listCert", "opensession", "signhash", "closesession"}) {
        if (body.find(std::string(":") + op + ">") != std::string::npos ||
            body.find(std::string(":") + op + " ") != std::string::npos) {
            return op;
        }
    }
    return "unknown";
}

std::string Base64(const std::string& bytes) {
    // EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL. Five
    // bytes need 4 * 2 + 1 = 9, and the returned count of 8 trims the NUL away.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()))));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = ".";
    std::string certFile;
    int port = 0;
    // Arguments are read as pairs: an unknown key is skipped along with its value, and a last key
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--data")
            data = argv[i + 1];
        if (key == "--port")
            port = std::stoi(argv[i + 1]);
        if (key == "--cert")
            certFile = argv[i + 1];
    }
    std::ifstream in(certFile, std::ios::binary);
    const std::string cert{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Shared by the paths whose certificate list is good. The id c1 comes back as certID in the
    // signhash reply of /badsig.
    const std::string app1 = "<app1><id>c1</id><value>" + Base64(cert) + "</value></app1>";

    // Has to come before the server, whose constructor takes the paths of the certificate and key
    // files.
    const TServiceTLSFiles tls = EnsureServiceTLS(data);
    httplib::SSLServer server(tls.ServerCert.c_str(), tls.ServerKey.c_str());
    // The default status is 200, so on most paths only the body shows that something is wrong.
    auto xml = [](httplib::Response& res, const std::string& body, int status = 200) {
        res.status = status;
        res.set_content(body, "text/xml; charset=utf-8");
    };
    server.Post("/notxml", [&](const httplib::Request&, httplib::Response& res) {
        xml(res, "<html><body>Service Unavailable");
    });
    server.Post("/missing", [&](const httplib::Request& req, httplib::Response& res) {
        // Every reply lacks its status (and opensession its return).
        const std::string op = Operation(req.body);
        // The session operations get an empty response element, while the others get a return that
        // holds only a description.
        xml(res, op == "opensession" || op == "closesession"
                     ? Envelope("<ns2:" + op + "Response xmlns:ns2=\"x\"/>")
                     : Response(op, "<description>no status</description>"));
    });
    // Unlike /status500, the error status comes with a well-formed SOAP body that carries a
    // reason.
    server.Post("/fault", [&](const httplib::Request&, httplib::Response& res) {
        xml(res,
            Envelope("<S:Fault><faultcode>S:Server</faultcode>"
                     "<faultstring>signing back end unavailable</faultstring></S:Fault>"),
            500);
    });
    server.Post("/status500", [&](const httplib::Request&, httplib::Response& res) {
        xml(res, "internal error", 500);
    });
    server.Post("/huge", [&](const httplib::Request&, httplib::Response& res) {
        // The 8 MiB of spaces stand before the status, so a reader has to get through all of them
        // to find the OK.
        xml(res, Response("listCert", std::string(8 * 1024 * 1024, ' ') + "<status>OK</status>"));
    });
    server.Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // The reply after the wait is well formed, so the delay is what this path tests, along
        // with a list that has no certificate.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        xml(res, Response("listCert", "<status>OK</status>"));
    });
    // The list reports OK and yet names no certificate. Any other operation, an unrecognised one
    // included, gets a session id as its return.
    server.Post("/noapp1", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string op = Operation(req.body);
        xml(res, op == "listCert" ? Response(op, "<description/><status>OK</status>")
                                  : Response(op, "SID-noapp1"));
    });
    server.Post("/emptystatus", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string op = Operation(req.body);
        // The certificate is present and the status element exists but is empty, which differs
        // from /missing, where the element is absent.
        xml(res, op == "listCert" ? Response(op, app1 + "<description/><status></status>")
                                  : Response(op, "SID-emptystatus"));
    });
    server.Post(R"(/badsig/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string op = Operation(req.body);
        // The number in the path is the signature's size before Base64: /badsig/256 yields 256
        // bytes of 'Z', sent as 344 characters. The route accepts digits only, and 0 gives an
        // empty signature.
        const std::string garbage(std::stoul(req.matches[1].str()), 'Z');
        // Listing and session calls succeed so that a client gets as far as signhash. There the
        // return code and status both report success, leaving the signature bytes as the only sign
        // of trouble.
        xml(res, op == "listCert" ? Response(op, app1 + "<description/><status>OK</status>")
                 : op == "signhash"
                     ? Response(op,
                                "<certID>c1</certID><description/>"
                                "<return_code>0000</return_code><signature>" +
                                    Base64(garbage) + "</signature><status>OK</status>")
                     : Response(op, "SID-badsig"));
    });
    // The handlers refer to app1 and xml by reference, so these locals must live for as long as
    // the server runs.
    return ServeOnLoopback(server, port);
}
