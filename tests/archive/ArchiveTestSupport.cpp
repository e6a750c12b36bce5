/*
 * Runs the archive service binary in two ways: as a long-lived service that a client talks to, and
 * as one-shot child processes for admin commands and listings. Both work on a data folder below
 * root_ chosen by name, so accounts added by a command are there for a service started afterwards
 * on the same folder. The log is read back from the .log files in GlobalIniDir, which is why
 * set-up creates that folder before the log writer starts.
 */
#include "ArchiveTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"

namespace fs = std::filesystem;

void ArchiveTest::SetUp() {
    ShellTest::SetUp();
    fs::create_directories(GlobalIniDir);
    // Every test may look at what was logged.
    ASSERT_TRUE(StartLogWriter());
}

void ArchiveTest::TearDown() {
    // Whatever a test did, the token it ended with never reached the program's log.
    if (!GD_Config.TokenId.empty()) {
        EXPECT_EQ(LogText().find(GD_Config.TokenId), std::string::npos) << "token logged";
    }
    // Drops a client that a test installed, so the next test does not inherit one bound to this
    // test's service.
    SetArchiveClient(nullptr);
    ShellTest::TearDown();
}

std::string ArchiveTest::DataDir(const std::string& name) const {
    return (root_ / name).string();
}

std::unique_ptr<TLocalService> ArchiveTest::StartService(std::vector<std::string> extraArgs,
                                                         const std::string& name,
                                                         const char* binary) {
    return std::make_unique<TLocalService>(binary, DataDir(name), std::move(extraArgs));
}

std::unique_ptr<TLocalService> ArchiveTest::StartServiceWithAccounts() {
    if (Admin({"add-user", "alice001", "Passw0rd!"}) != 0 ||
        Admin({"add-user", "bob00001", "S3gret!x", "--otp"}) != 0) {
        // Throws because gtest's ASSERT macros work only in functions returning void.
        throw std::runtime_error("the test accounts could not be added");
    }
    auto service = StartService({"--otp", "654321"});
    GD_Config.NomeServerZelta = service->BaseUrl();
    return service;
}

namespace {
// Runs the service binary with `args`; its standard output goes to `out` when given.
int RunProgram(const std::vector<std::string>& args, std::string* out) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    ssize_t n = 0;
    // Reads to end of file before waiting, even when the output is not wanted: a child blocked on
    // a full pipe would never exit. End of file comes only because the parent has closed its own
    // write end.
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) {
        if (out != nullptr) {
            out->append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 127 means the binary could not be executed; -1 means the pipe failed or the child did not
    // exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

int ArchiveTest::Admin(const std::vector<std::string>& args, const std::string& name) {
    // The folder goes right after the command: {"list", "x"} runs as list --data <folder> x. An
    // empty `args` throws at at(0), before begin() + 1 is formed.
    std::vector<std::string> all = {ZS_ARCHIVE_SERVICE, args.at(0), "--data", DataDir(name)};
    all.insert(all.end(), args.begin() + 1, args.end());
    return RunProgram(all, nullptr);
}

std::vector<std::vector<std::string>> ArchiveTest::Archived(const std::string& name) {
    std::string out;
    EXPECT_EQ(RunProgram({ZS_ARCHIVE_SERVICE, "list", "--data", DataDir(name)}, &out), 0);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            // Empty fields are kept, so two tabs in a row give an empty string between them.
            // Without a further tab the count is npos, which takes the rest of the line.
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

std::unique_ptr<TZeltaServer> ArchiveTest::Client(const TLocalService& service) {
    auto client = std::make_unique<TZeltaServer>(service.BaseUrl());
    client->HTTPSClient().SetExtraCABundle(service.CAFile());
    client->SetTimeouts(5, 20, 5);
    return client;
}

std::string ArchiveTest::LogText() {
    // Flushed first, so that lines still waiting in the writer are in the files. The folder is
    // walked in no fixed order, so text from several files need not be chronological.
    FlushLogWriter();
    std::string all;
    for (const auto& entry : fs::directory_iterator(GlobalIniDir)) {
        if (entry.path().extension() == ".log") {
            all += Slurp(entry.path());
        }
    }
    return all;
}
