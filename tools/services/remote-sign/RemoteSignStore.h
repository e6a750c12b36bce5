#pragma once
// Users, sessions and keys of the local remote signing service. The data folder holds
// users.json (password and OTP as salted PBKDF2-SHA256 hashes, never in clear) and, per user,
// the certificate and its PEM private key (0600) under users/NAME/. Thread-safe.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pdf/SecurityX509.h"

namespace remotesign {

struct TUserCert {
    std::string Id;
    TX509CertificatePtr Cert;  // carries its private key
};

struct TUser {
    std::string Name;
    std::string PasswordHash;  // "pbkdf2-sha256$iterations$salthex$hashhex"
    std::string OTPHash;
    std::vector<TUserCert> Certs;
};

// Status codes of the service's replies.
inline constexpr const char* kKoGeneric = "KO-0001";
inline constexpr const char* kKoCredentials = "KO-0002";  // unknown user or wrong password
inline constexpr const char* kKoOTP = "KO-0003";          // wrong one-time password
inline constexpr const char* kKoSession = "KO-0004";      // unknown or closed session
inline constexpr const char* kKoHash = "KO-0005";         // bad hash length or hash type
inline constexpr const char* kKoCertId = "KO-0006";       // certificate id not the user's

std::string HashSecret(const std::string& secret);
bool VerifySecret(const std::string& secret, const std::string& stored);

// Adds (or replaces) a user in the data folder: copies the certificate and the key, which must
// belong together. Throws std::runtime_error with the reason.
void AddUser(const std::string& dataDir, const std::string& name, const std::string& password,
             const std::string& otp, const std::string& certFile, const std::string& keyFile,
             const std::string& certId);

class TStore {
  public:
    // Loads users.json of the folder (none: no users).
    explicit TStore(const std::string& dataDir);

    // Null when the user is unknown or the password is wrong.
    const TUser* Authenticate(const std::string& user, const std::string& password) const;
    static bool CheckOTP(const TUser& user, const std::string& otp);

    std::string OpenSession(const std::string& user);
    // True when the session exists, belongs to the user and has not expired.
    bool SessionValid(const std::string& id, const std::string& user);
    bool CloseSession(const std::string& id, const std::string& user);

  private:
    std::map<std::string, TUser> users_;
    struct TSession {
        std::string User;
        std::chrono::steady_clock::time_point Expires;
    };
    std::mutex mutex_;
    std::map<std::string, TSession> sessions_;
};

}  // namespace remotesign
