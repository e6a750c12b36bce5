#pragma once
// Shared by the security, CMS and handler tests: fixture certificates, scratch folders and
// the external OpenSSL verifier.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zs-cms-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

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
    TempDir dir;
    WriteFile(dir.File("sig.der"), cms);
    WriteFile(dir.File("data.bin"), content);
    return Run("openssl cms -verify -binary -noverify -inform DER -in '" + dir.File("sig.der") +
               "' -content '" + dir.File("data.bin") + "' -out /dev/null 2>&1") == 0;
}

}  // namespace cmstest
