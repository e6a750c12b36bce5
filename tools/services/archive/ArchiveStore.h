#pragma once
// The local archive service's store: accounts, access tokens and archived files in one SQLite
// database inside the data folder; the archived files' bytes in DATA/files. Every statement is
// prepared with bound values. Not thread-safe: the service serialises calls.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TArchivedFile {
    std::int64_t Id = 0;
    std::string UserId;
    std::string FileName;
    std::string FileNameSHA256;
    std::string FileNameSHA256PADES;
    std::string FileNameDateTime;
    std::string SignerUser;  // Base64 text as received
    std::uint64_t Size = 0;  // bytes of the stored (decoded) file
    std::string StoredPath;
    std::string Received;  // UTC, ISO 8601
};

enum class TLoginResult { Ok, WrongCredentials, NotConfirmed, OtpRequired };

class TArchiveStore {
  public:
    // Opens (creating when missing) DATA/archive.db and DATA/files. Throws std::runtime_error.
    explicit TArchiveStore(const std::string& dataDir);
    ~TArchiveStore();
    TArchiveStore(const TArchiveStore&) = delete;
    TArchiveStore& operator=(const TArchiveStore&) = delete;

    bool UserExists(const std::string& user);
    // `password` holds the raw bytes the client typed (its UTF-8).
    void AddUser(const std::string& user, const std::string& password, const std::string& email,
                 bool useOtp, bool confirmed);
    bool Confirm(const std::string& user);
    TLoginResult CheckLogin(const std::string& user, const std::string& password,
                            const std::optional<std::string>& otp, const std::string& validOtp);
    // A new access token for the user (the store keeps only its digest).
    std::string NewToken(const std::string& user);
    bool TokenValid(const std::string& user, const std::string& token);
    // Stores the file's bytes and its metadata; returns the new row. Throws on failure.
    TArchivedFile AddFile(TArchivedFile meta, const std::string& bytes);
    std::vector<TArchivedFile> Files();

  private:
    void Exec(const char* sql);
    sqlite3* db_ = nullptr;
    std::string dataDir_;
};

// Helpers shared with the request handling.
std::string HexOf(const std::string& bytes);
// Decodes upper- or lower-case hex; nullopt when malformed.
std::optional<std::string> BytesOfHex(const std::string& hex);
std::string Sha256Hex(const std::string& bytes);
// Strict standard Base64 (with "=" fill, no line breaks); nullopt when malformed.
std::optional<std::string> DecodeBase64(const std::string& text);
