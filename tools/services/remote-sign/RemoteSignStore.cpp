/*
 * Keeps the users on disk and the sessions in memory. AddUser writes the key files and users.json;
 * the TStore constructor reads them once, so a later change is seen only by a new store. After
 * construction users_ stays as it is, which lets Authenticate read it without a lock and return
 * pointers that hold as long as the store. The sessions do change, and each access to them takes
 * mutex_. Passwords and OTPs share one hash format, made by HashSecret and checked by
 * VerifySecret.
 */
#include "RemoteSignStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "pdf/SecurityCrypto.h"

namespace fs = std::filesystem;

namespace remotesign {

namespace {

// Applies to new hashes only. Each stored hash carries its own count, so changing this leaves
// existing users able to log in.
constexpr int kIterations = 60000;
// Counted from the opening of the session; use does not extend it.
constexpr auto kSessionLife = std::chrono::hours(8);

// Two digits per byte, high half first: 0xA7 gives "a7".
std::string Hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0F]);
    }
    return out;
}

// The result is twice as long as the argument: 16 bytes give 32 characters.
std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return Hex(buf.data(), buf.size());
}

// The salt goes in as its hex text, not as decoded bytes, so hashing and checking must both pass
// the text. The 32-byte result comes back as 64 hex digits.
std::string Pbkdf2(const std::string& secret, const std::string& salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out,
                          out) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return Hex(out, sizeof out);
}

std::string UsersFile(const std::string& dataDir) {
    return dataDir + "/users.json";
}

// Without a file the result is an empty "users" object, so the first add-user and a start without
// users both work. Malformed JSON throws.
nlohmann::json LoadUsers(const std::string& dataDir) {
    std::ifstream in(UsersFile(dataDir));
    if (!in) {
        return nlohmann::json{{"users", nlohmann::json::object()}};
    }
    return nlohmann::json::parse(in);
}

// Readers see either the old file or the whole new one, because the rename replaces it in one step
// on the same file system.
void WriteFileAtomically(const std::string& path, const std::string& bytes, fs::perms perms) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write " + temp);
        }
        // Narrowed while the file is still empty, before a key or hash goes into it.
        fs::permissions(temp, perms);
        out << bytes;
        // The stream buffers, so a write error may show only at the flush.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temp);
        }
    }
    fs::rename(temp, path);
}

// The name becomes a folder under users/. With no slash allowed and no leading dot, names such as
// ".." cannot lead out of it.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A fresh salt on each call means that the same secret gives a different string every time;
// compare with VerifySecret, never by equality.
std::string HashSecret(const std::string& secret) {
    const std::string salt = RandomHex(16);
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + salt + "$" +
           Pbkdf2(secret, salt, kIterations);
}

bool VerifySecret(const std::string& secret, const std::string& stored) {
    // pbkdf2-sha256$ITER$SALT$HASH
    const auto a = stored.find('$');
    // When a separator is missing, npos + 1 wraps to 0 and the next search starts over. That is
    // harmless, as the test below rejects the string if one of the three was not found.
    const auto b = stored.find('$', a + 1);
    const auto c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        stored.substr(0, a) != "pbkdf2-sha256") {
        return false;
    }
    // For a count of 60000 the separators stand at 13 and 19, so this takes 19 - 13 - 1 = 5
    // characters from position 14. Text that is not a number throws instead of returning false.
    const int iterations = std::stoi(stored.substr(a + 1, b - a - 1));
    const std::string salt = stored.substr(b + 1, c - b - 1);
    const std::string expected = stored.substr(c + 1);
    const std::string actual = Pbkdf2(secret, salt, iterations);
    // The sizes are compared first because the comparison reads that many bytes from both.
    // CRYPTO_memcmp takes the same time wherever the strings differ.
    return actual.size() == expected.size() &&
           CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

void AddUser(const std::string& dataDir, const std::string& name, const std::string& password,
             const std::string& otp, const std::string& certFile, const std::string& keyFile,
             const std::string& certId) {
    // The names, secrets and key pair are all checked before the first write, so a refused call
    // leaves the data folder as it was.
    if (!ValidName(name)) {
        throw std::runtime_error("user names use letters, digits and . _ - @ only");
    }
    if (password.empty() || otp.empty()) {
        throw std::runtime_error("the password and the OTP must not be empty");
    }
    const auto cert = TX509Certificate::LoadFromFile(certFile);
    const auto key = TOpenSSLPrivateKey::LoadFromFile(keyFile);
    if (X509_check_private_key(cert->Handle(), key->Handle()) != 1) {
        throw std::runtime_error("the key does not belong to the certificate");
    }
    const std::string userDir = dataDir + "/users/" + name;
    fs::create_directories(userDir);
    fs::permissions(dataDir + "/users", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(userDir, fs::perms::owner_all, fs::perm_options::replace);
    // Stored as DER whatever the input format was, while the key file is copied byte for byte.
    WriteFileAtomically(userDir + "/cert.der", cert->DER(),
                        fs::perms::owner_read | fs::perms::owner_write);
    WriteFileAtomically(userDir + "/key.pem", ReadFileBytes(keyFile),
                        fs::perms::owner_read | fs::perms::owner_write);

    nlohmann::json users = LoadUsers(dataDir);
    // Replaces the user's whole entry, so certificates listed earlier are dropped. The paths are
    // relative to the data folder, which can therefore be moved.
    users["users"][name] = {
        {"password", HashSecret(password)},
        {"otp", HashSecret(otp)},
        {"certs", nlohmann::json::array({{{"id", certId},
                                          {"cert", "users/" + name + "/cert.der"},
                                          {"key", "users/" + name + "/key.pem"}}})},
    };
    // Written last, so that the entry refers to files already in place.
    WriteFileAtomically(UsersFile(dataDir), users.dump(2) + "\n",
                        fs::perms::owner_read | fs::perms::owner_write);
}

// Loads all or nothing: a missing member or an unreadable certificate or key throws, and no store
// is made.
TStore::TStore(const std::string& dataDir) {
    const nlohmann::json users = LoadUsers(dataDir);
    for (const auto& [name, u] : users.at("users").items()) {
        TUser user;
        user.Name = name;
        user.PasswordHash = u.at("password").get<std::string>();
        user.OTPHash = u.at("otp").get<std::string>();
        for (const auto& c : u.at("certs")) {
            TUserCert uc;
            uc.Id = c.at("id").get<std::string>();
            uc.Cert =
                TX509Certificate::LoadFromFile(dataDir + "/" + c.at("cert").get<std::string>());
            uc.Cert->SetPrivateKey(
                TOpenSSLPrivateKey::LoadFromFile(dataDir + "/" + c.at("key").get<std::string>()));
            user.Certs.push_back(std::move(uc));
        }
        users_.emplace(name, std::move(user));
    }
}

const TUser* TStore::Authenticate(const std::string& user, const std::string& password) const {
    const auto it = users_.find(user);
    if (it == users_.end()) {
        return nullptr;
    }
    return VerifySecret(password, it->second.PasswordHash) ? &it->second : nullptr;
}

bool TStore::CheckOTP(const TUser& user, const std::string& otp) {
    return VerifySecret(otp, user.OTPHash);
}

// The caller must have checked the password and OTP. The steady clock keeps the lifetime right
// when the system time is changed.
std::string TStore::OpenSession(const std::string& user) {
    const std::string id = "SID-" + RandomHex(16);
    std::lock_guard lock(mutex_);
    sessions_[id] = TSession{user, std::chrono::steady_clock::now() + kSessionLife};
    return id;
}

bool TStore::SessionValid(const std::string& id, const std::string& user) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.User != user) {
        return false;
    }
    // An expired session is removed when its owner next presents it.
    if (it->second.Expires < std::chrono::steady_clock::now()) {
        sessions_.erase(it);
        return false;
    }
    return true;
}

// Does not look at the expiry, so a session that has run out but was not yet removed still closes
// with true.
bool TStore::CloseSession(const std::string& id, const std::string& user) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.User != user) {
        return false;
    }
    sessions_.erase(it);
    return true;
}

}  // namespace remotesign
