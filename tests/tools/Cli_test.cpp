// The command-line signer against a real SoftHSM2 token: arguments, names, PIN, outputs checked
// by pdfsig, qpdf and openssl, and what is left on disk when a file fails.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliSign.h"
#include "RefuseUnnamedFiles.h"
#include "SignTestPdf.h"
#include "SignedPdfCheck.h"

using namespace signcheck;
using namespace zscli;

namespace {

const char* const kModule = "/usr/lib/softhsm/libsofthsm2.so";
const char* const kPin = "246810";

std::string Fixture(const std::string& name) {
    return std::string(ZS_TEST_DATA_DIR) + "/pdf/document/" + name;
}

// One token per test binary, made by the project's script.
class TokenEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TTempDir>();
        const std::string script = std::string(ZS_TEST_DATA_DIR) + "/../../scripts/make-token.sh";
        const auto r = Run("ZS_TOKEN_PIN=" + std::string(kPin) + " ZS_TOKEN_SO_PIN=13579111 " +
                           Quote(script) + " " + Quote(dir_->Path()));
        ASSERT_EQ(r.Status, 0) << r.Output;
        std::string conf = r.Output;
        while (!conf.empty() && (conf.back() == '\n' || conf.back() == '\r'))
            conf.pop_back();
        conf = conf.substr(conf.find_last_of('\n') + 1);
        ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::unique_ptr<TTempDir> dir_;
};

const auto* const kTokenEnv = ::testing::AddGlobalTestEnvironment(new TokenEnvironment);

// A folder holding the token's PIN file and a copy of plain.pdf, where most runs of the
// program start.
struct TPlainFolder {
    TTempDir dir;
    std::string pin = dir.File("pin.txt");
    std::string input = dir.File("a.pdf");
    TPlainFolder() {
        WriteFile(pin, std::string(kPin) + "\n");
        WriteFile(input, ReadFile(Fixture("plain.pdf")));
    }
};

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

TRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    TRun r;
    r.Status = CliMain(args, in, out, err);
    r.Out = out.str();
    r.Err = err.str();
    return r;
}

class CliSigning : public ::testing::Test {
  protected:
    void SetUp() override {
        pinFile = work.File("pin.txt");
        WriteFile(pinFile, std::string(kPin) + "\n");
    }
    // A copy of a fixture in a folder of its own, so the folder's contents can be checked.
    std::string Input(const std::string& fixture, const std::string& name) {
        const std::string path = files.File(name);
        WriteFile(path, ReadFile(Fixture(fixture)));
        return path;
    }
    std::vector<std::string> SignArgs(std::vector<std::string> files_,
                                      std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"sign", "--module", kModule, "--pin-file", pinFile};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), files_.begin(), files_.end());
        return args;
    }

    TTempDir work;
    TTempDir files;
    std::string pinFile;
};

TEST(CliArguments, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, kExitUsage, "missing command"},
        {{"verify", "a.pdf"}, kExitUsage, "unknown command"},
        {{"sign", "--pin-file", "p", "a.pdf"}, kExitUsage, "--module is required"},
        {{"sign", "--module", "m", "a.pdf"}, kExitUsage, "--pin-file is required"},
        {{"sign", "--module", "m", "--pin-file", "p"}, kExitUsage, "no file to sign"},
        {{"sign", "--module", "m", "--pin-file", "p", "--out", "o.pdf", "a.pdf", "b.pdf"},
         kExitUsage,
         "--out needs exactly one file"},
        {{"sign", "--module", "m", "--pin-file", "p", "--pin", "1234", "a.pdf"},
         kExitUsage,
         "never from the command line"},
        {{"sign", "--module", "m", "--pin-file", "p", "--cert", "x", "a.pdf"},
         kExitUsage,
         "--cert needs"},
        {{"sign", "--module", "m", "--pin-file", "p", "--bogus", "a.pdf"},
         kExitUsage,
         "unknown option"},
        {{"sign", "--module"}, kExitUsage, "needs a value"},
        {{"sign", "--module", "m", "--pin-file", "p", "a.pdf", "--page"},
         kExitUsage,
         "option --page needs a value"},
        {{"sign", "--module", "m", "--pin-file", "p", "a.pdf", "--user"},
         kExitUsage,
         "option --user needs a value"},
    };
    for (const auto& c : cases) {
        const TRun r = Cli(c.args);
        EXPECT_EQ(r.Status, c.status) << c.message;
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    const TRun help = Cli({"--help"});
    EXPECT_EQ(help.Status, kExitOk);
    EXPECT_NE(help.Out.find("--pin-file FILE"), std::string::npos);

    const TParseResult parsed =
        ParseArguments({"sign", "--module=m.so", "--slot", "Slot A", "--cert", "2", "--pin-file",
                        "-", "--allow-signed", "a.pdf", "--", "--odd.pdf"});
    ASSERT_EQ(parsed.Status, TParseStatus::Ok);
    EXPECT_EQ(parsed.Options.Module, "m.so");
    EXPECT_EQ(parsed.Options.Slot, "Slot A");
    EXPECT_EQ(parsed.Options.CertIndex, 2);
    EXPECT_EQ(parsed.Options.PinFile, "-");
    EXPECT_TRUE(parsed.Options.AllowSigned);

    // Visible and remote options take their values inline or as the next argument alike.
    const TParseResult both =
        ParseArguments({"sign", "--visible", "--stamp=s.jpg", "--page=2", "--rect", "1,2,3",
                        "--remote=https://127.0.0.1:1", "--user", "u=v", "--password-file=pf",
                        "--otp-file", "-", "a.pdf"});
    ASSERT_EQ(both.Status, TParseStatus::Ok);
    EXPECT_EQ(both.Options.Visible.Page, 2);
    EXPECT_EQ(both.Options.Visible.Width, 3);
    EXPECT_EQ(both.Options.Remote.Url, "https://127.0.0.1:1");
    EXPECT_EQ(both.Options.Remote.User, "u=v");
    EXPECT_EQ(both.Options.Remote.PasswordFile, "pf");
    EXPECT_EQ(parsed.Options.Files, (std::vector<std::string>{"a.pdf", "--odd.pdf"}));
}

TEST(CliNames, SignedCopyTakesTheFirstFreeName) {
    TTempDir dir;
    const std::string src = dir.File("contratto.pdf");
    EXPECT_EQ(SignedCopyPath(src), dir.File("contratto_Signed.pdf"));
    WriteFile(dir.File("contratto_Signed.pdf"), "x");
    EXPECT_EQ(SignedCopyPath(src), dir.File("contratto_Signed1.pdf"));
    WriteFile(dir.File("contratto_Signed1.pdf"), "x");
    EXPECT_EQ(SignedCopyPath(src), dir.File("contratto_Signed2.pdf"));
    EXPECT_EQ(SignedCopyPath(dir.File("archivio.2026.pdf")), dir.File("archivio.2026_Signed.pdf"));
    EXPECT_EQ(SignedCopyPath(dir.File("senza")), dir.File("senza_Signed"));
    EXPECT_EQ(SignedCopyPath("rel.pdf"), "rel_Signed.pdf");
}

TEST(CliPin, FirstLineOfFileOrStandardInput) {
    TTempDir dir;
    std::istringstream none;
    WriteFile(dir.File("a"), "1234\r\nsecond line\n");
    EXPECT_EQ(ReadPin(dir.File("a"), none), "1234");
    std::istringstream in("98765\nrest");
    EXPECT_EQ(ReadPin("-", in), "98765");
    WriteFile(dir.File("empty"), "\n");
    EXPECT_THROW(ReadPin(dir.File("empty"), none), std::runtime_error);
    EXPECT_THROW(ReadPin(dir.File("missing"), none), std::runtime_error);
    // The PIN is read into buffers of a fixed size (so they can be wiped): lines without an
    // end, and the longest PIN, still come whole; a longer one is refused, not cut.
    WriteFile(dir.File("noend"), "5555");
    EXPECT_EQ(ReadPin(dir.File("noend"), none), "5555");
    std::istringstream noEnd("777");
    EXPECT_EQ(ReadPin("-", noEnd), "777");
    const std::string longest(kPinCapacity, '7');
    WriteFile(dir.File("longest"), longest + "\n");
    EXPECT_EQ(ReadPin(dir.File("longest"), none), longest);
    std::istringstream longestIn(longest);
    EXPECT_EQ(ReadPin("-", longestIn), longest);
    WriteFile(dir.File("long"), longest + "7\n");
    EXPECT_THROW(ReadPin(dir.File("long"), none), std::runtime_error);
    std::istringstream longIn(longest + "7");
    EXPECT_THROW(ReadPin("-", longIn), std::runtime_error);
}

TEST_F(CliSigning, SignsEveryFileIntoItsSignedCopy) {
    const std::string a = Input("plain.pdf", "lettera.pdf");
    const std::string b = Input("acroform.pdf", "modulo.pdf");
    const std::string hashA = Sha256Hex(ReadFile(a));
    const std::string hashB = Sha256Hex(ReadFile(b));

    const TRun r = Cli(SignArgs({a, b}));
    EXPECT_EQ(r.Status, kExitOk) << r.Out << r.Err;
    EXPECT_EQ(r.Out, "signed: " + a + " -> " + files.File("lettera_Signed.pdf") + "\n" +
                         "signed: " + b + " -> " + files.File("modulo_Signed.pdf") + "\n");
    EXPECT_EQ(CheckSignedPdf(files.File("lettera_Signed.pdf")), "");
    EXPECT_EQ(CheckSignedPdf(files.File("modulo_Signed.pdf")), "");
    EXPECT_EQ(Sha256Hex(ReadFile(a)), hashA);
    EXPECT_EQ(Sha256Hex(ReadFile(b)), hashB);
    // The original bytes stay a prefix of the signed copy.
    const std::string original = ReadFile(a);
    EXPECT_EQ(ReadFile(files.File("lettera_Signed.pdf")).compare(0, original.size(), original), 0);
    EXPECT_EQ(files.List(), (std::vector<std::string>{"lettera.pdf", "lettera_Signed.pdf",
                                                      "modulo.pdf", "modulo_Signed.pdf"}));

    // Signing again takes the next free name; PIN from standard input; --out names the copy.
    std::vector<std::string> args = SignArgs({a});
    args[4] = "-";
    const TRun again = Cli(args, std::string(kPin) + "\n");
    EXPECT_EQ(again.Status, kExitOk) << again.Out;
    EXPECT_EQ(again.Out, "signed: " + a + " -> " + files.File("lettera_Signed1.pdf") + "\n");
    const std::string named = work.File("chosen.pdf");
    EXPECT_EQ(Cli(SignArgs({a}, {"--out", named})).Status, kExitOk);
    EXPECT_EQ(CheckSignedPdf(named), "");
}

TEST_F(CliSigning, SignedInputNeedsAllowSigned) {
    const std::string a = Input("plain.pdf", "a.pdf");
    ASSERT_EQ(Cli(SignArgs({a})).Status, kExitOk);
    const std::string once = files.File("a_Signed.pdf");

    const TRun refused = Cli(SignArgs({once}));
    EXPECT_EQ(refused.Status, kExitFailed);
    EXPECT_EQ(refused.Out.rfind("failed: " + once + ": ", 0), 0u) << refused.Out;
    EXPECT_FALSE(std::filesystem::exists(files.File("a_Signed_Signed.pdf")));

    const TRun allowed = Cli(SignArgs({once}, {"--allow-signed"}));
    EXPECT_EQ(allowed.Status, kExitOk) << allowed.Out;
    TCheckOptions two;
    two.ExpectedSignatures = 2;
    EXPECT_EQ(CheckSignedPdf(files.File("a_Signed_Signed.pdf"), two), "");
}

TEST_F(CliSigning, FailuresLeaveNothingBehind) {
    const std::string good = Input("plain.pdf", "good.pdf");
    const std::string encrypted = Input("encrypted.pdf", "locked.pdf");
    const std::string broken = files.File("broken.pdf");
    WriteFile(broken, "%PDF-1.4\nthis is not a PDF at all\n");
    const std::string missing = files.File("missing.pdf");
    const auto before = files.List();

    const TRun r = Cli(SignArgs({encrypted, broken, missing, good}));
    EXPECT_EQ(r.Status, kExitFailed);
    std::istringstream lines(r.Out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line))
        got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << r.Out;
    EXPECT_EQ(got[0], "failed: " + encrypted + ": Cannot sign encrypted document");
    EXPECT_EQ(got[1].rfind("failed: " + broken + ": ", 0), 0u);
    EXPECT_GT(got[1].size(), ("failed: " + broken + ": ").size());
    EXPECT_EQ(got[2].rfind("failed: " + missing + ": cannot open", 0), 0u) << got[2];
    EXPECT_EQ(got[3], "signed: " + good + " -> " + files.File("good_Signed.pdf"));

    // Only the one signed copy was added: no copy of a failed file, no temporary file.
    auto after = before;
    after.push_back("good_Signed.pdf");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(files.List(), after);
}

TEST_F(CliSigning, TokenProblemsFailEveryFile) {
    const std::string a = Input("plain.pdf", "a.pdf");
    WriteFile(pinFile, "000000\n");
    const TRun wrongPin = Cli(SignArgs({a}));
    EXPECT_EQ(wrongPin.Status, kExitFailed);
    EXPECT_NE(wrongPin.Out.find("error code 160"), std::string::npos) << wrongPin.Out;
    EXPECT_EQ(wrongPin.Out.find("000000"), std::string::npos) << "the PIN must not be shown";

    WriteFile(pinFile, std::string(kPin) + "\n");
    // The token holds a certificate without a key beside the signing one. SoftHSM2 lists its
    // objects in a different order each time the driver is loaded, so an explicit index names
    // either certificate: every run must sign or refuse the key-less one, and over enough runs
    // both outcomes appear.
    int keyless = 0;
    int signedRuns = 0;
    std::string outputs;
    for (int run = 0; run < 20 && (keyless == 0 || signedRuns == 0); ++run) {
        const char* index = run % 2 == 0 ? "0" : "1";
        std::filesystem::remove(work.File("c.pdf"));
        const TRun r = Cli(SignArgs({a}, {"--cert", index, "--out", work.File("c.pdf")}));
        const bool refused = r.Out.find("has no private key") != std::string::npos;
        const bool signedOk = r.Status == 0 && r.Out.rfind("signed: ", 0) == 0;
        EXPECT_TRUE(refused != signedOk) << r.Out;
        keyless += refused ? 1 : 0;
        signedRuns += signedOk ? 1 : 0;
        outputs += r.Out;
    }
    EXPECT_GT(keyless, 0) << outputs;
    EXPECT_GT(signedRuns, 0) << outputs;
    std::filesystem::remove(work.File("c.pdf"));
    const TRun noCert = Cli(SignArgs({a}, {"--cert", "7"}));
    EXPECT_EQ(noCert.Status, kExitFailed);
    EXPECT_NE(noCert.Out.find("has no certificate 7"), std::string::npos) << noCert.Out;
    const TRun noSlot = Cli(SignArgs({a}, {"--slot", "no such slot"}));
    EXPECT_EQ(noSlot.Status, kExitFailed);
    EXPECT_NE(noSlot.Out.find("no slot"), std::string::npos) << noSlot.Out;
    const TRun noModule = Cli({"sign", "--module", "/nonexistent.so", "--pin-file", pinFile, a});
    EXPECT_EQ(noModule.Status, kExitFailed);
    EXPECT_EQ(files.List(), std::vector<std::string>{"a.pdf"});
}

// zeltasign-cli signs with a token on its own and hands --stamp-auto and --remote to the program
// beside it: a copy standing alone still signs, and fails those two clearly, leaving nothing.
TEST(CliProgram, StandsAloneForTokensAndNeedsItsSiblingForStampAndRemote) {
    TTempDir dir;
    const std::string cli = dir.File("zeltasign-cli");
    std::filesystem::copy_file(ZS_CLI_PATH, cli);
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
    const std::string pin = dir.File("pin.txt");
    WriteFile(pin, std::string(kPin) + "\n");
    const std::string input = dir.File("a.pdf");
    WriteFile(input, ReadFile(Fixture("plain.pdf")));
    const std::string base = Quote(cli) + " sign --module " + kModule + " --pin-file " + Quote(pin);

    const auto plain =
        signcheck::Run(base + " --out " + Quote(dir.File("signed.pdf")) + " " + Quote(input));
    ASSERT_EQ(plain.Status, kExitOk) << plain.Output;
    EXPECT_EQ(CheckSignedPdf(dir.File("signed.pdf")), "");

    const std::string missing = "cannot run " + dir.File("zeltasign-cli-full");
    const auto stamp =
        signcheck::Run(base + " --visible --stamp-auto --rect 10,10,100 " + Quote(input) + " 2>&1");
    EXPECT_EQ(stamp.Status, kExitFailed);
    EXPECT_NE(stamp.Output.find(missing), std::string::npos) << stamp.Output;
    const auto remote = signcheck::Run(
        Quote(cli) + " sign --remote https://127.0.0.1:9/x --user u --password-file " + Quote(pin) +
        " --otp-file " + Quote(pin) + " " + Quote(input) + " 2>&1");
    EXPECT_EQ(remote.Status, kExitFailed);
    EXPECT_NE(remote.Output.find(missing), std::string::npos) << remote.Output;
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"a.pdf", "pin.txt", "signed.pdf", "zeltasign-cli"}));
}

// The program run in zeltasign-cli's place is the one beside its executable, never one the
// working folder or PATH offers (nor one beside a link to it), and it gets the same arguments,
// the standard input with the PIN still unread, the environment (the token's configuration),
// and its exit status reaches the caller.
TEST(CliProgram, StampAutoRunsTheSiblingWithTheSameInputAndStatus) {
    TTempDir dir;
    const std::string decoy = dir.File("zeltasign-cli-full");
    WriteFile(decoy, "#!/bin/sh\necho DECOY\nexit 0\n");
    std::filesystem::permissions(decoy, std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(ZS_CLI_PATH, dir.File("zeltasign-cli"));
    const std::string good = dir.File("a b.pdf");
    WriteFile(good, ReadFile(Fixture("plain.pdf")));
    const std::string bad = dir.File("bad.pdf");
    WriteFile(bad, "not a pdf\n");

    const auto run = signcheck::Run(
        "cd " + Quote(dir.Path()) + " && printf '%s\\n' " + kPin +
        " | PATH=.:" + Quote(dir.Path()) + ":\"$PATH\" XDG_CONFIG_HOME=" + Quote(dir.Path()) +
        " ./zeltasign-cli sign --module " + kModule +
        " --pin-file - --visible --stamp-auto --rect=10,10,150 " + Quote(good) + " " + Quote(bad));
    EXPECT_EQ(run.Status, kExitFailed) << run.Output;
    EXPECT_EQ(run.Output.find("DECOY"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("signed: " + good), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("failed: " + bad), std::string::npos) << run.Output;
    EXPECT_EQ(CheckSignedPdf(dir.File("a b_Signed.pdf")), "");
}

// A limit on the size of the files the program may write (ulimit -f) would end it silently at
// the first write past it; the file fails with the system's reason instead, leaving nothing.
TEST(CliProgram, FileSizeLimitFailsTheFileWithItsReason) {
    const TPlainFolder folder;
    const auto before = folder.dir.List();
    const auto run =
        signcheck::Run("ulimit -f 2; exec " + Quote(ZS_CLI_PATH) + " sign --module " + kModule +
                       " --pin-file " + Quote(folder.pin) + " " + Quote(folder.input) + " 2>&1");
    EXPECT_EQ(run.Status, kExitFailed) << run.Output;
    EXPECT_NE(run.Output.find("failed: " + folder.input + ": "), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("File too large"), std::string::npos) << run.Output;
    EXPECT_EQ(folder.dir.List(), before);
}

// Where the file system has no unnamed files, the signed copy has a name while it is written:
// ended by an interrupt or a termination halfway, the program removes it and ends by that
// signal, leaving the folder as it was.
TEST(CliProgram, EndedWhileSigningLeavesNoNamedTemporaryFile) {
    TTempDir dir;
    const std::string pin = dir.File("pin.txt");
    WriteFile(pin, std::string(kPin) + "\n");
    // Large enough that copying, hashing and writing it out lasts long past the first look.
    const std::size_t contentSize = std::size_t{128} << 20;
    const std::string input = dir.File("big.pdf");
    WriteFile(input, signtest::BuildPdf({
                         "<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                         "<< /Length " + std::to_string(contentSize) + " >>\nstream\n" +
                             std::string(contentSize, ' ') + "\nendstream",
                     }));
    const auto before = dir.List();
    const auto temporary = [&] {
        for (const auto& name : dir.List())
            if (name.rfind(".zeltasign-", 0) == 0)
                return true;
        return false;
    };

    // SIGQUIT too: Ctrl-\ at the terminal ends the program like Ctrl-C.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!RefuseUnnamedFiles())
                ::_exit(90);
            // As a shell starts a command in the foreground.
            std::signal(sig, SIG_DFL);
            // SIGQUIT dumps the core by default: not of a program that held a PIN.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::execl(ZS_CLI_PATH, "zeltasign-cli", "sign", "--module", kModule, "--pin-file",
                    pin.c_str(), input.c_str(), static_cast<char*>(nullptr));
            ::_exit(91);
        }
        int status = 0;
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) == child)
                break;
            seen = temporary();
            if (!seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (seen) {
            ::kill(child, sig);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        } else if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(seen) << "no named temporary file was seen while signing (status " << status
                          << ")";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_EQ(dir.List(), before);
    }
}

// Started with standard descriptors closed (a daemon, `<&- 2>&-`), the files the program opens
// would take those numbers: Qt's start-up warning on standard error was written over the start
// of the signed copy, whose signature then covered the damage. The signed copies stay whole; a
// closed standard output still loses the result lines, and the run says so by its status.
TEST(CliProgram, ClosedStandardDescriptorsReachNoDocument) {
    const struct {
        const char* closed;
        int status;
    } cases[] = {{"<&- 2>&-", kExitOk}, {"<&- >&- 2>&-", kExitFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closed);
        const TPlainFolder folder;
        // In a subshell of its own, so that the capture of the output does not reopen them.
        const auto run = signcheck::Run(
            "(exec env -u XDG_RUNTIME_DIR XDG_CONFIG_HOME=" + Quote(folder.dir.Path()) + " " +
            Quote(ZS_CLI_PATH) + " sign --module " + kModule + " --pin-file " + Quote(folder.pin) +
            " --visible --stamp-auto --rect 10,10,150 " + Quote(folder.input) + " " + c.closed +
            ")");
        EXPECT_EQ(run.Status, c.status) << run.Output;
        const std::string output = folder.dir.File("a_Signed.pdf");
        EXPECT_EQ(ReadFile(output).rfind("%PDF-", 0), 0u) << ReadFile(output).substr(0, 80);
        EXPECT_EQ(CheckSignedPdf(output), "");
    }
}

// Standard error on a pipe whose reader has gone (`2>&1 | head -1`): Qt's start-up warning,
// written while the signed copy is being built, ends the program by SIGPIPE. Where the copy has
// a name meanwhile, it must not be left behind.
TEST(CliProgram, BrokenPipeWhileSigningLeavesNoNamedTemporaryFile) {
    const TPlainFolder folder;
    const auto before = folder.dir.List();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int broken[2];
        if (!RefuseUnnamedFiles() || ::pipe(broken) != 0)
            ::_exit(90);
        ::close(broken[0]);
        ::dup2(broken[1], STDERR_FILENO);
        ::close(broken[1]);
        std::signal(SIGPIPE, SIG_DFL);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("XDG_CONFIG_HOME", folder.dir.Path().c_str(), 1);
        ::execl(ZS_CLI_PATH, "zeltasign-cli", "sign", "--module", kModule, "--pin-file",
                folder.pin.c_str(), "--visible", "--stamp-auto", "--rect", "10,10,150",
                folder.input.c_str(), static_cast<char*>(nullptr));
        ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_EQ(folder.dir.List(), before);
}

// The result lines are the caller's only list of what was signed: when they cannot be written
// (a full disk, a closed standard output), the run fails and says so, and the signed copy made
// stays. The files after it are left unsigned, as a closed pipe would have left them, not signed
// for nobody to know. The help text asked for is held to the same rule.
TEST(CliProgram, ResultsThatCannotBeWrittenFailTheRun) {
    for (const std::string lost : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(lost);
        const TPlainFolder folder;
        const std::string next = folder.dir.File("b.pdf");
        WriteFile(next, ReadFile(Fixture("plain.pdf")));
        const auto run = signcheck::Run("(exec " + Quote(ZS_CLI_PATH) + " sign --module " +
                                        kModule + " --pin-file " + Quote(folder.pin) + " " +
                                        Quote(folder.input) + " " + Quote(next) + " " + lost + ")");
        EXPECT_EQ(run.Status, kExitFailed);
        EXPECT_NE(run.Output.find("cannot write the results to standard output"), std::string::npos)
            << run.Output;
        EXPECT_EQ(CheckSignedPdf(folder.dir.File("a_Signed.pdf")), "");
        EXPECT_EQ(folder.dir.List(),
                  (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf", "pin.txt"}));

        const auto help = signcheck::Run("(exec " + Quote(ZS_CLI_PATH) + " --help " + lost + ")");
        EXPECT_EQ(help.Status, kExitFailed);
        EXPECT_NE(help.Output.find("cannot write the results to standard output"),
                  std::string::npos)
            << help.Output;
    }
}

// With a standard descriptor closed and no /dev/null to hold its number (a bare container), the
// program stops before it opens anything and tells the standard error it still has why.
TEST(CliProgram, NoDevNullForAClosedDescriptorIsSaid) {
    // An empty /dev in a mount namespace of the test's own; some sandboxes allow none.
    const std::string bareDev = "unshare -rm sh -c 'mount -t tmpfs none /dev";
    if (signcheck::Run(bareDev + "'").Status != 0) {
        GTEST_SKIP() << "no user and mount namespace to hide /dev/null in";
    }
    const auto run = signcheck::Run(bareDev + " && exec \"$0\" --help <&-' " + Quote(ZS_CLI_PATH));
    EXPECT_EQ(run.Status, kExitFailed) << run.Output;
    EXPECT_NE(run.Output.find("cannot open /dev/null in place of a closed standard descriptor: "
                              "No such file or directory"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find("Usage:"), std::string::npos) << run.Output;
}

TEST(CliProgram, ExitStatusOfTheExecutable) {
    const std::string cli = ZS_CLI_PATH;
    EXPECT_EQ(signcheck::Run(Quote(cli) + " --help").Status, kExitOk);
    const auto usage = signcheck::Run(Quote(cli) + " sign");
    EXPECT_EQ(usage.Status, kExitUsage);
    EXPECT_NE(usage.Output.find("Usage:"), std::string::npos);
}

}  // namespace
