#pragma once
// What every local HTTPS service of the project shares (the archive service and the remote
// signing service used by the tests and the demo): its own test CA and server certificate,
// made at first start inside the service's data folder, and serving on the loopback address.
//
// Command-line convention of the services: `--data DIR` (created when missing) and `--port N`
// (0 or absent: a free port). Once listening, a service prints one line "LISTENING <port>" on
// standard output and flushes it; SIGTERM or SIGINT stops it cleanly.

#include <string>

namespace httplib {
class SSLServer;
}

struct TServiceTLSFiles {
    std::string CACert;      // DIR/tls/ca.pem: what clients trust (ZS_EXTRA_CA_BUNDLE)
    std::string ServerCert;  // DIR/tls/server.pem: for 127.0.0.1 and localhost, signed by the CA
    std::string ServerKey;   // DIR/tls/server-key.pem (0600)
};

// Makes DIR/tls with a new CA and server certificate unless they exist already, and returns
// their paths. Throws std::runtime_error with the reason on failure.
TServiceTLSFiles EnsureServiceTLS(const std::string& dataDir);

// Binds `server` to 127.0.0.1:port (0: any free port), prints "LISTENING <port>", and serves
// until SIGTERM or SIGINT. Returns the process exit code (0 after a clean stop).
int ServeOnLoopback(httplib::SSLServer& server, int port);
