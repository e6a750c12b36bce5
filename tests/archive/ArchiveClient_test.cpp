// The archive client against the local archive service (and a faulty one) over real HTTPS.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ArchiveTestSupport.h"
#include "TestDigest.h"
#include "app/GestioneIniFile.h"
#include "archive/JSONZeltaServerType.h"

namespace fs = std::filesystem;

namespace {

// Compared whole with the last message shown before TProgramEnded, so the accents and the \r\n
// pairs have to match the program's text exactly.
constexpr const char* kFatal =
    "Errore: Non è stato possibile contattare il server Zelta.\r\nControllare la connessione ad "
    "internet e riprovare.\r\nIl programma verrà chiuso.";

// err starts as true, so a client call that came back without setting its outputs would read as a
// refusal. After a successful login msg holds the token and code is empty; after a refusal code
// holds the service's error number as text.
struct TLogin {
    bool err = true;
    int http = 0;
    std::string msg, code;
};

// Gathers the four outputs of GetRegisterUser in one value. A login that ends the program throws
// TProgramEnded straight through here, so the caller then gets no TLogin at all.
TLogin Login(TZeltaServer& client, const std::string& user, const std::string& password,
             const std::string& otp = "") {
    TLogin r;
    client.GetRegisterUser("", user, password, otp, r.err, r.http, r.msg, r.code);
    return r;
}

TLogin SignUp(TZeltaServer& client, const std::string& user, const std::string& password,
              const std::string& email) {
    TLogin r;
    client.GetRegisterNewUser(user, password, email, r.err, r.http, r.msg, r.code);
    return r;
}

// Declared here because the tests above its definition use it.
std::string Base64Decode(const std::string& text);

// Each test gets its own service process data and client from SetUp, so accounts and uploads made
// by one test are not seen by the next. The tests rely on alice001, who needs no OTP, and
// bob00001, who does.
class ArchiveClientTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        service_ = StartServiceWithAccounts();
        client_ = Client(*service_);
    }

    // Uploads `path` for alice with `token`; returns RetCode.
    int Upload(const std::string& token, const std::string& path,
               const std::string& name = "contratto.pdf", const TZeltaProgress& progress = {},
               TZeltaServer* client = nullptr) {
        // No test expects -1, so a call that never set the code could not pass for the success
        // value 0. Apart from token, path, name and callback the arguments are fixed, and
        // UploadStoresTheFileAndItsMembers looks for those same values in the stored row.
        int ret = -1;
        (client ? *client : *client_)
            .CaricaSuZeltaServer3("", "alice001", token, name, std::string(64, 'A') + ".pdf", path,
                                  "dati firmatario", "20261214120000",
                                  std::string(64, 'B') + ".pdf", ret, progress);
        return ret;
    }

    // A second call with the same name replaces the old contents. The stream is a temporary, so
    // the file is flushed and closed before the path is returned.
    std::string FileWith(const std::string& name, const std::string& bytes) {
        const std::string path = (files_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Members are destroyed in reverse order, so the client goes before the service it talks to.
    std::unique_ptr<TLocalService> service_;
    std::unique_ptr<TZeltaServer> client_;
};

TEST_F(ArchiveClientTest, LoginWithAndWithoutOtp) {
    struct Case {
        const char* user;
        const char* password;
        const char* otp;
        bool ok;
        const char* code;
    };
    // An unknown user, a password wrong only in its first letter's case and a missing or wrong OTP
    // all give code 1, so the answer does not tell which part was wrong.
    const Case cases[] = {
        {"alice001", "Passw0rd!", "", true, ""},
        {"alice001", "passw0rd!", "", false, "1"},
        {"nobody01", "Passw0rd!", "", false, "1"},
        {"bob00001", "S3gret!x", "", false, "1"},  // the account needs its OTP
        {"bob00001", "S3gret!x", "654321", true, ""},
        {"bob00001", "S3gret!x", "654322", false, "1"},
    };
    // Only two rows succeed, so tokens[0] is alice's and tokens[1] is bob's.
    std::vector<std::string> tokens;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " otp=" + c.otp);
        const TLogin r = Login(*client_, c.user, c.password, c.otp);
        EXPECT_EQ(!r.err, c.ok);
        EXPECT_EQ(r.code, c.code);
        if (c.ok) {
            EXPECT_EQ(r.msg.size(), 64u);
            tokens.push_back(r.msg);
        }
    }
    // at() throws if a login that should have worked left fewer than two tokens, which ends the
    // test before the plain indexing further down.
    EXPECT_NE(tokens.at(0), tokens.at(1));
    // Credentials and tokens never reach the log, only the request names.
    const std::string log = LogText();
    // Shows that the requests were logged at all; on an empty log the searches below would prove
    // nothing.
    EXPECT_NE(log.find("GetRegisterUser"), std::string::npos);
    // The hex form of the password is looked for as well as the plain one, since a logged request
    // could show it in that form.
    for (const std::string& secret :
         {tokens[0], tokens[1], std::string("Passw0rd!"), TZeltaServer::PasswordHex("Passw0rd!"),
          std::string("654321")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ArchiveClientTest, NonAsciiPasswordTravelsAsHexOfUtf8) {
    // One, two and three UTF-8 bytes: a is 61, è is C3A8 and € is E282AC, written in upper case
    // without separators.
    EXPECT_EQ(TZeltaServer::PasswordHex("aè€"), "61C3A8E282AC");
    ASSERT_EQ(Admin({"add-user", "carla001", "Città€9!"}), 0);
    // The admin tool made the account from the UTF-8 text, so this passes only if both sides agree
    // on the bytes. In the literal below, "9!" stands apart because a hex escape takes in every
    // hex digit after it, and \x809 would be read as one escape.
    EXPECT_FALSE(Login(*client_, "carla001", "Città€9!").err);
    // The same letters in another encoding are another password.
    EXPECT_TRUE(Login(*client_, "carla001",
                      "Citt\xE0\x80"
                      "9!")
                    .err);
}

TEST_F(ArchiveClientTest, UserCodeAndEmailArePercentEncodedPathSegments) {
    // Left as they are, / would start a new segment, ? a query and # a fragment. The percent sign
    // becomes %25 so that decoding once gives back the original text, and a space becomes %20, not
    // a plus.
    EXPECT_EQ(TZeltaServer::PathSegment("a/b?c#d e%+@"), "a%2Fb%3Fc%23d%20e%25%2B%40");
    // A user code that would climb out of its path segment reaches the service as one value.
    // (Unencoded, the dot segments would be folded away and alice logged in.)
    EXPECT_THROW(Login(*client_, "../getregisteruserpassword/alice001", "Passw0rd!"),
                 TProgramEnded);
    // A plus sign is legal in a mail address, but a decoder for form data would turn it into a
    // space if it were sent bare.
    EXPECT_FALSE(SignUp(*client_, "dario001", "Dar1o!pw", "dario+tag@example.it").err);

    // Quotes and SQL in the values stay values in the service's store.
    EXPECT_TRUE(Login(*client_, "alice001' OR '1'='1", "Passw0rd!").err);
    // Pasted into a query, the quote would close the user code and the two dashes would comment
    // out the password check, so the wrong password x would be accepted.
    EXPECT_TRUE(Login(*client_, "alice001'--", "x").err);
    const TLogin refused =
        SignUp(*client_, "ev'); DROP TABLE users;--\xC3\xA8?#%", "Ev4!pw", "ev@example.it");
    EXPECT_TRUE(refused.err);
    EXPECT_EQ(refused.code, "91");  // not a user code the service takes
    // Alice can still log in, so the users table outlived the DROP TABLE in the code just refused.
    const std::string token = Login(*client_, "alice001", "Passw0rd!").msg;
    EXPECT_FALSE(token.empty());
    const std::string path = FileWith("sql.bin", "x");
    // The file name takes another way to the store than the user code does, so it gets its own SQL
    // text; the row has to hold it unchanged.
    EXPECT_EQ(Upload(token, path, "a'); DELETE FROM files;--.pdf"), 0);
    const auto rows = Archived();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "a'); DELETE FROM files;--.pdf");
}

TEST_F(ArchiveClientTest, SignUpCheckTextAndTakenCode) {
    // A new account waits for its confirmation before it can log in.
    EXPECT_FALSE(SignUp(*client_, "elena001", "El3na!pw", "elena@example.it").err);
    // The password is right here, and code 2 sets an unconfirmed account apart from the code 1 of
    // wrong credentials.
    TLogin r = Login(*client_, "elena001", "El3na!pw");
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.code, "2");
    ASSERT_EQ(Admin({"confirm", "elena001"}), 0);
    EXPECT_FALSE(Login(*client_, "elena001", "El3na!pw").err);

    // Password and mail differ from the first sign-up, so the user code alone is what collides.
    r = SignUp(*client_, "elena001", "Other!pw1", "other@example.it");
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.code, "93");

    // A check text of another day is refused.
    client_->SetClock([] { return std::chrono::system_clock::now() - std::chrono::hours(72); });
    // The client's clock is now 72 hours behind. Three whole days keep the dates different
    // whatever the hour or the time zone; a shift of a few hours would fail only around midnight.
    r = SignUp(*client_, "franco01", "Fr4nco!pw", "franco@example.it");
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.code, "90");
}

TEST_F(ArchiveClientTest, SignUpCheckTextChangesAtMidnight) {
    ::setenv("TZ", "Europe/Rome", 1);
    ::tzset();
    // Filled in as local time: years count from 1900 and months from 0, so 126 and 11 mean
    // December 2026. 23:59:59 in Rome is 22:59:59 UTC, so one second later the local date has
    // changed and the UTC date has not. The test thus tells a check text built on the local day
    // from one built on UTC.
    std::tm before{};
    before.tm_year = 2026 - 1900;
    before.tm_mon = 11;
    before.tm_mday = 14;
    before.tm_hour = 23;
    before.tm_min = 59;
    before.tm_sec = 59;
    // A negative value lets mktime work out from TZ whether summer time applies.
    before.tm_isdst = -1;
    const auto t1 = std::chrono::system_clock::from_time_t(std::mktime(&before));
    const auto t2 = t1 + std::chrono::seconds(1);
    const std::string guid = TZeltaServer::SignUpGuid();
    // 32 hex digits and four hyphens, without braces.
    EXPECT_EQ(guid.size(), 36u);
    // The same guid is used on both sides of midnight, so the date in front of it is the only
    // thing that changes the digest.
    EXPECT_EQ(TZeltaServer::SignUpCheckText(t1, guid),
              TZeltaServer::PasswordHex(Sha256("20261214" + guid)));
    EXPECT_EQ(TZeltaServer::SignUpCheckText(t2, guid),
              TZeltaServer::PasswordHex(Sha256("20261215" + guid)));
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ArchiveClientTest, UploadStoresTheFileAndItsMembers) {
    const std::string token = Login(*client_, "alice001", "Passw0rd!").msg;
    // Every byte value, and more than one read chunk of the streamed body.
    std::string bytes;
    // 7 has no factor in common with 256, so each run of 256 steps yields every byte value once,
    // out of order: i = 36 gives 252 and i = 37 gives 259, which is kept as 3.
    for (int i = 0; i < 200000; ++i) {
        bytes += static_cast<char>((i * 7) & 0xFF);
    }
    const std::string path = FileWith("copy.bin", bytes);
    std::uint64_t lastSent = 0, lastTotal = 0;
    int calls = 0;
    // A quote and a backslash need escaping inside quoted text, and the è is two UTF-8 bytes.
    const std::string name = "a\"b\\c \xC3\xA8.pdf";
    EXPECT_EQ(Upload(token, path, name,
                     [&](std::uint64_t sent, std::uint64_t total) {
                         ++calls;
                         lastSent = sent;
                         lastTotal = total;
                         // true lets the upload go on; UploadReturnCodes shows that false stops
                         // it.
                         return true;
                     }),
              0);
    EXPECT_GT(calls, 0);
    // The last report has to be the finished one, with everything sent.
    EXPECT_EQ(lastSent, lastTotal);
    // The total counts the body as sent, not the file. Base64 makes four characters of three
    // bytes, so 200000 bytes become 266668, just above the 266666 computed here, and the other
    // members come on top.
    EXPECT_GT(lastTotal, bytes.size() * 4 / 3);

    const auto rows = Archived();
    // An assertion, because the rows are indexed next; the column count is checked in the same way
    // before the cells are read.
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(row[1], "alice001");
    EXPECT_EQ(row[2], name);                  // quote and backslash arrive intact
    EXPECT_EQ(row[3], std::string(64, 'A'));  // the extension is dropped
    EXPECT_EQ(row[4], std::string(64, 'B'));
    EXPECT_EQ(row[5], "20261214120000");
    // The size of the decoded file, not of its longer encoded form.
    EXPECT_EQ(row[6], std::to_string(bytes.size()));
    // This column is the path of the stored copy, which is read back and compared byte by byte.
    EXPECT_EQ(Slurp(row[7]), bytes);
    // The signer data stays in base64 in the store, so it is decoded before comparing.
    EXPECT_EQ(Base64Decode(row[9]), "dati firmatario");
    // The local file is untouched.
    EXPECT_EQ(Slurp(path), bytes);
}

// Three kinds of result show here: the service's own code (0 or 7), 10000 plus the HTTP status for
// an HTTP error (500 gives 10500, 413 gives 10413), and 11000 when no usable answer was obtained.
// The steps build on each other: once the store is spoilt, service_ takes no more files, and it is
// stopped last.
TEST_F(ArchiveClientTest, UploadReturnCodes) {
    const std::string token = Login(*client_, "alice001", "Passw0rd!").msg;
    const std::string path = FileWith("small.bin", std::string(20000, 'x'));

    EXPECT_EQ(Upload(token, path), 0);
    // Only the first four characters change, so the token keeps its length and is refused for its
    // value, not its form.
    EXPECT_EQ(Upload("0000" + token.substr(4), path), 7);  // a token that is not alice's
    EXPECT_EQ(Upload(token, (files_ / "missing.bin").string()), 11000);
    // A callback that returns false gives the same code as a file that cannot be read.
    EXPECT_EQ(Upload(token, path, "x.pdf", [](std::uint64_t, std::uint64_t) { return false; }),
              11000);

    // The store cannot write: the service answers 500.
    fs::rename(fs::path(DataDir()) / "files", fs::path(DataDir()) / "files.away");
    // With a plain file under the folder's name, nothing can be created beneath it, not even by
    // root, whom permission bits would not stop.
    std::ofstream(fs::path(DataDir()) / "files") << "not a folder";
    EXPECT_EQ(Upload(token, path), 10500);

    // Over the service's size limit.
    auto limited = StartService({"--max-upload", "4096"}, "limited");
    // This service has a data folder of its own, so alice has to be added there and needs a token
    // from it; the one above belongs to service_.
    ASSERT_EQ(Admin({"add-user", "alice001", "Passw0rd!"}, "limited"), 0);
    auto limitedClient = Client(*limited);
    const std::string limitedToken = Login(*limitedClient, "alice001", "Passw0rd!").msg;
    // The file has 20000 bytes against a limit of 4096.
    EXPECT_EQ(Upload(limitedToken, path, "x.pdf", {}, limitedClient.get()), 10413);

    // No service at all.
    service_->Stop();
    EXPECT_EQ(Upload(token, path), 11000);
    EXPECT_FALSE(client_->LastTransportError().empty());
    EXPECT_EQ(Slurp(path), std::string(20000, 'x'));
}

// Changes the file from inside the progress callback, the one point where the test gets control in
// the middle of an upload. The client has to notice in both directions, or the store would keep a
// file that never existed in that form.
TEST_F(ArchiveClientTest, UploadOfAFileChangingWhileSentFailsAndStoresNothing) {
    const std::string token = Login(*client_, "alice001", "Passw0rd!").msg;
    // 3 MiB leaves much of the file unread at the first report; a small file might already have
    // been read to its end.
    const std::string original(3 * 1024 * 1024, 'z');
    for (const bool shrink : {true, false}) {
        SCOPED_TRACE(shrink ? "shrinks" : "grows");
        const std::string path = FileWith("moving.bin", original);
        bool changed = false;
        const int ret = Upload(token, path, "x.pdf", [&](std::uint64_t sent, std::uint64_t) {
            // Waiting for sent bytes makes sure that the body is under way. The flag limits the
            // change to one time; without it the growing case would append 4 MiB at each report.
            if (sent > 0 && !changed) {
                changed = true;
                if (shrink) {
                    // The reader meets the end of the file far short of the 3 MiB it began with.
                    fs::resize_file(path, 1000);
                } else {
                    std::ofstream(path, std::ios::binary | std::ios::app)
                        << std::string(4 * 1024 * 1024, 'g');
                }
            }
            return true;
        });
        EXPECT_TRUE(changed);
        EXPECT_EQ(ret, 11000);
        // 11000 also stands for a missing file or a lost connection, so the error text is needed
        // to show that the body was the cause.
        EXPECT_NE(client_->LastTransportError().find("request body"), std::string::npos)
            << client_->LastTransportError();
    }
    // Checked after both rounds, so neither left a partial row behind.
    EXPECT_TRUE(Archived().empty());
}

TEST_F(ArchiveClientTest, SoftwareListDownload) {
    const std::string target = (root_ / "tmp" / "new_software_list.txt").string();
    const std::string url = service_->BaseUrl() + "/download/new_software_list.txt";
    // The service's data folder has no list yet, so this first request has nothing to fetch.
    EXPECT_FALSE(client_->GetFileNew_software_list(url, target));  // 404: nothing written
    EXPECT_FALSE(fs::exists(target));
    std::ofstream(fs::path(DataDir()) / "new_software_list.txt")
        << "ZeltaClient|9.0.0|https://example.it/get|https://example.it/news\r\n";
    EXPECT_TRUE(client_->GetFileNew_software_list(url, target));
    EXPECT_EQ(Slurp(target),
              "ZeltaClient|9.0.0|https://example.it/get|https://example.it/news\r\n");
    // Only the list is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()), 1);

    // A folder that cannot take the file: no list, no leftover, the old list kept.
    EXPECT_FALSE(client_->GetFileNew_software_list(url, (root_ / "none" / "list.txt").string()));
    // The missing folder is not created on the way either.
    EXPECT_FALSE(fs::exists(root_ / "none"));
    // A full disk (a file-size limit in a child process): the old list stays whole.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
    // The limit is set in a child because it applies to a whole process, and a lowered hard limit
    // cannot be raised again without privileges. The child leaves through _exit, so the fixture's
    // destructors and the test framework do not run a second time there.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 8 bytes, less than the list. With SIGXFSZ ignored, a write
        // past the limit returns an error and does not kill the process.
        const rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(client_->GetFileNew_software_list(url, target) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means that the download reported failure, as it should. WIFEXITED keeps a
    // child killed by a signal from passing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()), 1);
}

TEST_F(ArchiveClientTest, RefusedCertificatesAreFatalForLoginAndFailuresForUploads) {
    // The server's certificate is signed by its own CA, which this client does not trust.
    auto other = StartService({}, "other");
    // Talks to service_, where alice's credentials are right, but is given the CA of the other
    // service. The certificate is therefore the only thing that can stop this login.
    TZeltaServer stranger(service_->BaseUrl());
    stranger.HTTPSClient().SetExtraCABundle(other->CAFile());
    EXPECT_THROW(Login(stranger, "alice001", "Passw0rd!"), TProgramEnded);
    const auto messages = prompts_.Messages();
    // The first message names the host whose certificate was refused; the second is the general
    // one shown before the program ends.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("127.0.0.1"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], kFatal);
    // The made-up token does not matter, since the connection fails before the service can judge
    // it.
    EXPECT_EQ(Upload("t", FileWith("f.bin", "abc"), "f.pdf", {}, &stranger), 11000);

    // An expired server certificate from the trusted CA.
    const fs::path tls = fs::path(DataDir("expired")) / "tls";
    // The certificate files have to be in place before the service starts on this data folder.
    fs::create_directories(tls);
    const std::string dir = tls.string();
    // Makes a CA valid for 30 days and a server certificate signed by it, with -days -1 putting
    // its end one day in the past. The address is listed as a subject alternative name, so host
    // and issuer are in order and the expiry is the only reason left to refuse.
    const std::string script =
        "(cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem "
        "-subj /CN=ExpiredTestCA -days 30 && openssl req -newkey rsa:2048 -nodes -keyout "
        "server-key.pem -out s.csr -subj /CN=127.0.0.1 && printf "
        "'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext && openssl x509 -req -in s.csr "
        "-CA ca.pem -CAkey ca-key.pem -CAcreateserial -out server.pem -days -1 -extfile ext)";
    ASSERT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0);
    auto expired = StartService({}, "expired");
    auto client = Client(*expired);
    // Drops the messages of the first part, which end with the same text and would satisfy the
    // check below.
    prompts_.calls.clear();
    EXPECT_THROW(Login(*client, "alice001", "Passw0rd!"), TProgramEnded);
    ASSERT_FALSE(prompts_.calls.empty());
    EXPECT_EQ(prompts_.calls.back().message, kFatal);
}

// Each fault is chosen by the first path segment after the base address. For an unusable answer a
// login ends the program, while an upload only returns 11000.
TEST_F(ArchiveClientTest, MalformedAnswers) {
    auto faulty = StartService({}, "faulty", ZS_MISBEHAVING_ARCHIVE);
    const std::string path = FileWith("keep.bin", "precious bytes");
    for (const char* fault : {"notjson", "wrongtype", "huge", "slow", "trickle"}) {
        SCOPED_TRACE(fault);
        TZeltaServer client(faulty->BaseUrl() + "/" + fault);
        client.HTTPSClient().SetExtraCABundle(faulty->CAFile());
        // Kept low so that the slow and trickle answers are given up soon; the 15 seconds checked
        // at the end of the round cover the login and the upload together.
        client.SetTimeouts(5, 2, 2);
        const auto start = std::chrono::steady_clock::now();
        prompts_.calls.clear();
        EXPECT_THROW(Login(client, "alice001", "Passw0rd!"), TProgramEnded);
        ASSERT_FALSE(prompts_.calls.empty());
        EXPECT_EQ(prompts_.calls.back().message, kFatal);
        EXPECT_EQ(Upload("t", path, "f.pdf", {}, &client), 11000);
        EXPECT_FALSE(client.LastTransportError().empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    // A redirection is not followed, least of all to plain http.
    {
        TZeltaServer client(faulty->BaseUrl() + "/redirect");
        client.HTTPSClient().SetExtraCABundle(faulty->CAFile());
        // 10000 plus the status 302: the redirection itself is reported as the result.
        EXPECT_EQ(Upload("t", path, "f.pdf", {}, &client), 10302);
        const fs::path list = root_ / "redirected.txt";
        EXPECT_FALSE(client.GetFileNew_software_list(faulty->BaseUrl() + "/redirect/list.txt",
                                                     list.string()));
        EXPECT_FALSE(fs::exists(list));
    }
    // A refusal without its code cannot be told apart from a broken answer.
    TZeltaServer client(faulty->BaseUrl() + "/nocode");
    client.HTTPSClient().SetExtraCABundle(faulty->CAFile());
    EXPECT_EQ(Upload("t", path, "f.pdf", {}, &client), 11000);
    EXPECT_EQ(Slurp(path), "precious bytes");
}

TEST(ZeltaAnswer, ReadsKnownMembersAndRefusesWrongTypes) {
    // Text before the first brace and after the closing one is ignored, and so is the unknown
    // member other with its array.
    TMessagesZeltaServer a = ParseZeltaAnswer(
        "garbage {\"error\":true,\"http_code\":201,\"TOKEN\":\"t\",\"other\":[1],"
        "\"STATUS\":\"s\",\"error_code\":7} trailing");
    EXPECT_TRUE(a.Error);
    EXPECT_EQ(a.HttpCode, 201);
    EXPECT_EQ(a.message, "s");  // the last text member read wins
    // A repeated name counts where it is read again, and members of inner objects are not the
    // answer's.
    EXPECT_EQ(ParseZeltaAnswer("{\"TOKEN\":\"a\",\"STATUS\":\"b\",\"TOKEN\":\"c\"}").message, "c");
    // The inner error is a number where a boolean is due, so reading inner members would not only
    // change the text but also throw.
    EXPECT_EQ(
        ParseZeltaAnswer("{\"x\":{\"TOKEN\":\"inner\",\"error\":1},\"UPLOAD\":\"u\"}").message,
        "u");
    // The object is found inside an array, because the bracket before it counts as leading text.
    EXPECT_EQ(ParseZeltaAnswer("[{\"TOKEN\":\"t\"}]").message, "t");
    EXPECT_EQ(a.Error_Code, 7);
    EXPECT_TRUE(a.HasErrorCode);

    // A legacy answer in Windows-1252 and a proper UTF-8 one give the same text.
    EXPECT_EQ(ParseZeltaAnswer("{\"STATUS\":\"citt\xE0 \x80\"}").message, "città €");
    // Here à is C3 A0 and € is E2 82 AC; in the legacy answer they are the single bytes E0 and 80,
    // which do not form valid UTF-8.
    EXPECT_EQ(ParseZeltaAnswer("{\"STATUS\":\"citt\xC3\xA0 \xE2\x82\xAC\"}").message, "città €");

    // Covers no object at all, wrong types, a fraction, objects cut short and numbers beyond an
    // int. 18446744073709551615 is 2^64 - 1, which would turn into -1 if it were simply narrowed.
    for (const char* bad :
         {"", "no object", "{\"error\":\"true\"}", "{\"error_code\":\"7\"}", "{\"http_code\":1.5}",
          "{\"TOKEN\":5}", "{\"error\":tru", "{\"error_code\":99999999999}",
          "{\"error_code\":18446744073709551615}", "{\"TOKEN\":{\"a\":1}}", "{\"TOKEN\":\"t\""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseZeltaAnswer(bad), EZeltaAnswerError);
    }
    // The reason goes to the log: it must not quote a token cut off by a broken answer.
    for (const char* broken : {"{\"TOKEN\":\"s3cr3t-tok", "{\"TOKEN\":\"s3cr3t-tok\" x"}) {
        SCOPED_TRACE(broken);
        // Written out because EXPECT_THROW would not give access to the text of the exception; a
        // parse that succeeds is reported as a failure.
        try {
            ParseZeltaAnswer(broken);
            ADD_FAILURE() << "accepted";
        } catch (const EZeltaAnswerError& e) {
            EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
        }
    }
}

// Each character adds six bits to val, and bits starts at -8 so that it reaches 0 or more once a
// whole byte is there. For "TWE=": T (19) gives bits -2; W (22) makes val 1238 and bits 4, and
// 1238 >> 4 is 77, M; E (4) makes val 79236 and bits 2, whose low byte after the shift is 97, a.
// The = then ends the loop with "Ma".
std::string Base64Decode(const std::string& text) {
    std::string out;
    int val = 0, bits = -8;
    for (const char c : text) {
        const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Whatever is not in the alphabet, padding included, ends the decoding without an error,
        // and what was decoded so far is returned.
        const auto p = alphabet.find(c);
        if (p == std::string::npos) {
            break;
        }
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            // The mask drops the bits of bytes already written, which are still in the upper part
            // of val.
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

}  // namespace
