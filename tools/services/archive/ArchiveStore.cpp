/*
 * Keeps accounts, token digests and file records in one SQLite database and writes uploaded bytes
 * to separate files on disk. The constructor opens the connection and creates the tables that the
 * other methods rely on; those methods prepare a TStatement on that shared connection, bind values
 * by position and step it. Passwords are matched through salted PBKDF2 hashes and tokens through
 * their SHA-256 digest. A failed prepare or step throws std::runtime_error, while malformed hex or
 * Base64 gives nullopt. Confirm and AddFile read the connection's state right after their own
 * statement, so calls on one store must not interleave.
 */
#include "ArchiveStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The count is not stored beside the hashes, so changing it makes the hashes already in the
// database stop matching their passwords.
constexpr int kPbkdf2Iterations = 20000;

// One prepared statement with its values bound by position.
class TStatement {
  public:
    // On failure SQLite leaves stmt_ null, so nothing is left to finalise although the destructor
    // does not run after this throw.
    TStatement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("SQLite prepare: ") + sqlite3_errmsg(db));
        }
    }
    // Also ends a SELECT that was left standing on a row, as in UserExists, so its read lock goes
    // with the scope.
    ~TStatement() { sqlite3_finalize(stmt_); }
    // A copy would finalise the same handle a second time.
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // Parameters count from 1, while the columns in Text and Int count from 0. SQLITE_TRANSIENT
    // makes SQLite copy the bytes, so a temporary such as the PasswordHash result in AddUser may
    // be gone before Step. The length is passed because salts and hashes are raw bytes that may
    // contain zeros.
    TStatement& Bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    TStatement& Bind(int index, std::int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // True while a row is available.
    bool Step() {
        // A broken constraint, or a lock still held after the busy timeout, comes back as another
        // code and throws below.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("SQLite step: ") + sqlite3_errmsg(db_));
        }
        return false;
    }
    // The text pointer must be fetched before the byte count, since fetching it may convert the
    // value and the count then describes the converted form. The bytes are copied because the next
    // step invalidates the pointer. NULL becomes an empty string.
    std::string Text(int column) const {
        const auto* p = sqlite3_column_text(stmt_, column);
        return p == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(p),
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

std::string RandomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return out;
}

// Returns 32 raw bytes, not hex. AddUser and CheckLogin must both come through here with the same
// salt to get comparable values.
std::string PasswordHash(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), kPbkdf2Iterations, EVP_sha256(),
                          sizeof out, out) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. It reads a.size() bytes from both,
// so the sizes must be compared first.
bool SameBytes(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The fixed width makes the strings sort in time order; 1767225600 seconds gives
// "2026-01-01T00:00:00Z".
std::string NowUtc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

// The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes. 0xAF gives 10
// and 15, hence "AF". Upper case matters, because digests made here are compared as text.
std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// "4a6F" gives 4*16+10=74 and 6*16+15=111, the bytes "Jo". An empty input gives an empty string,
// not nullopt, so a caller that needs content must test for it.
std::optional<std::string> BytesOfHex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]);
        const int lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return HexOf(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The characters are checked here first because EVP_DecodeBlock tolerates surrounding white space.
std::optional<std::string> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Fill is accepted in the last two places, and in the last but one only when another "="
        // follows: "QQ==" passes, "Q=Q=" and "QQ=Q" do not.
        const bool fill =
            c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alpha && !fill) {
            return std::nullopt;
        }
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts fill as zero bytes. "QQ==" returns 3, and one is taken off for each
    // "=", leaving the single byte "A".
    std::size_t size = static_cast<std::size_t>(n);
    if (!text.empty() && text.back() == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    out.resize(size);
    return out;
}

TArchiveStore::TArchiveStore(const std::string& dataDir) : dataDir_(dataDir) {
    fs::create_directories(dataDir);
    fs::create_directories(fs::path(dataDir) / "files");
    const std::string path = (fs::path(dataDir) / "archive.db").string();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open can still hand back a handle, so the message is read before that handle is
        // closed. It is null when memory ran out, which sqlite3_close accepts.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + path + ": " + reason);
    }
    // Lets a command such as confirm wait up to five seconds for a lock held by a running service
    // instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    Exec("PRAGMA journal_mode=WAL");
    // Existing tables are left as they are, so a column added to these statements does not reach a
    // database created earlier.
    Exec(
        "CREATE TABLE IF NOT EXISTS users (user_id TEXT PRIMARY KEY, salt BLOB NOT NULL, "
        "hash BLOB NOT NULL, email TEXT NOT NULL, use_otp INTEGER NOT NULL, confirmed INTEGER "
        "NOT NULL, created TEXT NOT NULL)");
    Exec(
        "CREATE TABLE IF NOT EXISTS tokens (digest TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
        "created TEXT NOT NULL)");
    // AUTOINCREMENT never reuses an id, so ordering by id in Files is the order of arrival.
    Exec(
        "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT "
        "NOT NULL, file_name TEXT NOT NULL, sha256 TEXT NOT NULL, sha256_pades TEXT NOT NULL, "
        "date_time TEXT NOT NULL, signer_user TEXT NOT NULL, size INTEGER NOT NULL, stored_path "
        "TEXT NOT NULL, received TEXT NOT NULL)");
}

TArchiveStore::~TArchiveStore() {
    sqlite3_close(db_);
}

// For fixed SQL without values. SQLite allocates the message, so it is copied and freed before the
// throw.
void TArchiveStore::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + reason);
    }
}

bool TArchiveStore::UserExists(const std::string& user) {
    TStatement st(db_, "SELECT 1 FROM users WHERE user_id = ?");
    st.Bind(1, user);
    return st.Step();
}

// A fresh salt gives equal passwords different hashes. A user code already present breaks the
// primary key and throws from Step.
void TArchiveStore::AddUser(const std::string& user, const std::string& password,
                            const std::string& email, bool useOtp, bool confirmed) {
    const std::string salt = RandomBytes(16);
    TStatement st(db_,
                  "INSERT INTO users (user_id, salt, hash, email, use_otp, confirmed, created) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)");
    st.Bind(1, user).Bind(2, salt).Bind(3, PasswordHash(password, salt)).Bind(4, email);
    st.Bind(5, std::int64_t{useOtp ? 1 : 0}).Bind(6, std::int64_t{confirmed ? 1 : 0});
    st.Bind(7, NowUtc());
    st.Step();
}

// SQLite counts matched rows even when the value stays the same, so confirming twice still returns
// true; an unknown user changes 0 rows and gives false.
bool TArchiveStore::Confirm(const std::string& user) {
    TStatement st(db_, "UPDATE users SET confirmed = 1 WHERE user_id = ?");
    st.Bind(1, user);
    st.Step();
    return sqlite3_changes(db_) == 1;
}

// The password is checked before the OTP and the confirmation, so those results are told only to a
// caller who knows the password. An account without use_otp ignores any code supplied.
TLoginResult TArchiveStore::CheckLogin(const std::string& user, const std::string& password,
                                       const std::optional<std::string>& otp,
                                       const std::string& validOtp) {
    TStatement st(db_, "SELECT salt, hash, use_otp, confirmed FROM users WHERE user_id = ?");
    st.Bind(1, user);
    if (!st.Step()) {
        // The same work as for a real account, so timing does not tell which codes exist.
        PasswordHash(password, std::string(16, '\0'));
        return TLoginResult::WrongCredentials;
    }
    if (!SameBytes(PasswordHash(password, st.Text(0)), st.Text(1))) {
        return TLoginResult::WrongCredentials;
    }
    if (st.Int(2) != 0) {
        if (!otp) {
            return TLoginResult::OtpRequired;
        }
        if (!SameBytes(*otp, validOtp)) {
            return TLoginResult::WrongCredentials;
        }
    }
    if (st.Int(3) == 0) {
        return TLoginResult::NotConfirmed;
    }
    return TLoginResult::Ok;
}

// The 32 bytes become 64 hex characters, and the digest is taken over that text. TokenValid
// therefore needs the token back in the same upper case.
std::string TArchiveStore::NewToken(const std::string& user) {
    const std::string token = HexOf(RandomBytes(32));
    TStatement st(db_, "INSERT INTO tokens (digest, user_id, created) VALUES (?, ?, ?)");
    st.Bind(1, Sha256Hex(token)).Bind(2, user).Bind(3, NowUtc());
    st.Step();
    return token;
}

// The digest finds the row; the user is then compared, so a token issued to one user fails for
// another.
bool TArchiveStore::TokenValid(const std::string& user, const std::string& token) {
    TStatement st(db_, "SELECT user_id FROM tokens WHERE digest = ?");
    st.Bind(1, Sha256Hex(token));
    return st.Step() && st.Text(0) == user;
}

TArchivedFile TArchiveStore::AddFile(TArchivedFile meta, const std::string& bytes) {
    // The file first, under a name of its own; the row only once the bytes are safe on disk.
    const fs::path folder = fs::path(dataDir_) / "files";
    // mkstemp replaces the X characters in place, so path holds the real name afterwards.
    std::string path = (folder / "upload-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create the stored file");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take less than asked: if 6 of 10 bytes go out, the next turn sends 4 from
        // offset 6. An error ends the loop with done short, which the check below turns into a
        // failure.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write the stored file");
    }
    meta.Size = bytes.size();
    meta.StoredPath = path;
    meta.Received = NowUtc();
    try {
        TStatement st(db_,
                      "INSERT INTO files (user_id, file_name, sha256, sha256_pades, date_time, "
                      "signer_user, size, stored_path, received) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                      "?)");
        st.Bind(1, meta.UserId).Bind(2, meta.FileName).Bind(3, meta.FileNameSHA256);
        st.Bind(4, meta.FileNameSHA256PADES).Bind(5, meta.FileNameDateTime);
        st.Bind(6, meta.SignerUser).Bind(7, static_cast<std::int64_t>(meta.Size));
        st.Bind(8, meta.StoredPath).Bind(9, meta.Received);
        st.Step();
    } catch (...) {
        ::unlink(path.c_str());
        // The file was removed first, so a failed insert leaves no bytes without a row.
        throw;
    }
    // This is the connection's last insert, so it is this row only while no other insert runs in
    // between.
    meta.Id = sqlite3_last_insert_rowid(db_);
    return meta;
}

std::vector<TArchivedFile> TArchiveStore::Files() {
    TStatement st(db_,
                  "SELECT id, user_id, file_name, sha256, sha256_pades, date_time, signer_user, "
                  "size, stored_path, received FROM files ORDER BY id");
    std::vector<TArchivedFile> out;
    while (st.Step()) {
        // The column numbers follow the order of the SELECT list above and must change with it.
        TArchivedFile f;
        f.Id = st.Int(0);
        f.UserId = st.Text(1);
        f.FileName = st.Text(2);
        f.FileNameSHA256 = st.Text(3);
        f.FileNameSHA256PADES = st.Text(4);
        f.FileNameDateTime = st.Text(5);
        f.SignerUser = st.Text(6);
        f.Size = static_cast<std::uint64_t>(st.Int(7));
        f.StoredPath = st.Text(8);
        f.Received = st.Text(9);
        out.push_back(std::move(f));
    }
    return out;
}
