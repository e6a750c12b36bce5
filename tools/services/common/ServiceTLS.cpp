/*
 * Prepares the TLS files of a loopback HTTPS service and then runs its listener until a stop
 * signal comes. EnsureServiceTLS must run first: it returns the paths of a complete set found on
 * disk, or makes a CA and a server certificate signed by it and writes them as PEM. The caller
 * builds an SSLServer from those paths and passes it to ServeOnLoopback, which binds, installs the
 * signal handlers and blocks. The handler reaches the running server through one global pointer.
 * Set-up failures are thrown, while serving failures come back as exit code 1.
 */
#include "ServiceTLS.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The free function is part of the type, so the pointer stores no function of its own, and the
// OpenSSL objects are released even when Fail throws halfway.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("TLS set-up: " + what);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("cannot make a key");
    return key;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". Some values are
// computed from the two certificates in the context: "hash" needs the subject's public key and
// "keyid:always" needs the issuer's key identifier, so both must be set before the call.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        Fail("cannot make a certificate extension");
    // The certificate takes its own copy, appended at the end (-1), so the extension made here
    // must still be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer gives a self-signed CA; otherwise the result is a server certificate signed with
// issuerKey. Pass issuer and issuerKey together or leave both null.
CertPtr NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                long serial) {
    CertPtr cert(X509_new());
    if (!cert)
        Fail("cannot make a certificate");
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago, so a client whose clock runs slightly behind still accepts it, and
    // for 825 days (71,280,000 seconds) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ZeltaSign local services"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate names itself as issuer, so its subject name must be complete at
    // this point.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with these entries, so both the address and the
        // name are listed.
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // The signature covers all the fields above, so nothing may change after it.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        Fail("cannot sign a certificate");
    }
    return cert;
}

// Written to a temporary name and renamed, so a crash never leaves half a file that a later
// start would take for a complete one.
void WritePem(const fs::path& path, bool privateKey, EVP_PKEY* key, X509* cert) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (f == nullptr)
            Fail("cannot write " + tmp.string());
        ::chmod(tmp.c_str(), privateKey ? 0600 : 0644);
        bool ok = privateKey
                      ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                      : PEM_write_X509(f, cert) == 1;
        // fclose stands first so that it runs even after a failed write; its flush may also be the
        // first to report a full disk.
        ok = std::fclose(f) == 0 && ok;
        if (!ok)
            Fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

// A signal handler gets no argument of ours, so it finds the server here. Null means that no
// server is running.
std::atomic<httplib::SSLServer*> g_server{nullptr};

void OnStopSignal(int) {
    // Only flags the listener to end; httplib's stop is safe to call from another context
    // as it shuts the listening socket down.
    if (auto* s = g_server.load())
        s->stop();
}

}  // namespace

TServiceTLSFiles EnsureServiceTLS(const std::string& dataDir) {
    const fs::path dir = fs::path(dataDir) / "tls";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    TServiceTLSFiles files{(dir / "ca.pem").string(), (dir / "server.pem").string(),
                           (dir / "server-key.pem").string()};
    // If one file is missing the whole set is made anew, CA included, and clients must then load
    // the new ca.pem.
    if (fs::exists(files.CACert) && fs::exists(files.ServerCert) && fs::exists(files.ServerKey)) {
        return files;
    }
    KeyPtr caKey = NewKey();
    CertPtr ca = NewCert(caKey.get(), "ZeltaSign local test CA", nullptr, nullptr, 1);
    KeyPtr serverKey = NewKey();
    CertPtr server = NewCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);
    WritePem(files.ServerKey, true, serverKey.get(), nullptr);
    WritePem(files.ServerCert, false, nullptr, server.get());
    // The CA certificate last: its presence marks a complete set. Its key is not kept: no
    // further certificate is ever issued from it.
    WritePem(files.CACert, false, nullptr, ca.get());
    return files;
}

int ServeOnLoopback(httplib::SSLServer& server, int port) {
    if (!server.is_valid()) {
        std::cerr << "cannot load the TLS certificate or key\n";
        return 1;
    }
    // The library's default adds SO_REUSEPORT, with which a second service binds a port that is
    // taken and the two silently share its connections; SO_REUSEADDR alone still allows a quick
    // restart on the same port but makes a taken port fail.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // Published before the handlers are installed, so that they find the server from the first
    // signal on.
    g_server.store(&server);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the client has closed would otherwise end the process; now the write
    // just returns an error.
    signal(SIGPIPE, SIG_IGN);
    // Printed after binding, so the real port is known even when 0 was asked for. The flush
    // matters when a script reads this through a pipe.
    std::cout << "LISTENING " << bound << std::endl;
    const bool ok = server.listen_after_bind();
    g_server.store(nullptr);
    return ok ? 0 : 1;
}
