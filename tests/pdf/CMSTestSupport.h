#pragma once
// Shared by the security, CMS and handler tests: fixture certificates, scratch folders and
// the external OpenSSL verifier.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "pdf/Security.h"

namespace cmstest {

inline std::string DataPath(const std::string& name) {
    return std::string(ZS_TEST_DATA_DIR) + "/pdf/cms/" + name;
}

// Certificate from the fixtures with its private key attached in OpenSSL memory.
inline TX509CertificatePtr LoadSigner(const std::string& base = "signer") {
    auto cert = TX509Certificate::LoadFromFile(DataPath(base + ".pem"));
    cert->SetPrivateKey(TOpenSSLPrivateKey::LoadFromFile(DataPath(base + ".key")));
    return cert;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Exit status of a shell command (its output goes to the test log).
inline int Run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// `openssl cms -verify` of a detached DER signature over `content`; true when accepted.
inline bool OpenSSLVerifies(const std::string& cms, const std::string& content) {
    TTempDir dir("zs-cms");
    WriteFile(dir.File("sig.der"), cms);
    WriteFile(dir.File("data.bin"), content);
    return Run("openssl cms -verify -binary -noverify -inform DER -in '" + dir.File("sig.der") +
               "' -content '" + dir.File("data.bin") + "' -out /dev/null 2>&1") == 0;
}

}  // namespace cmstest
