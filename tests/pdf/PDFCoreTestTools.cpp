/*
 * Runs external programs under a time limit, gathering their output, and reads or writes whole
 * files. RunTool does the process work: the qpdf wrappers only build its arguments and return its
 * result unchanged, and QpdfSeverity ranks the exit code of such a run. A tool that cannot be
 * started is reported inside the ToolResult, while the file helpers throw.
 */
#include "PDFCoreTestTools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zstest {

ToolResult RunTool(const std::vector<std::string>& argv, int timeoutSeconds) {
    ToolResult result;
    int fds[2];
    // The child's copies made by dup2 lose the close-on-exec flag, so only its stdout and stderr
    // keep the pipe open after exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or read would never report end of file and each run
    // would last until the deadline.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The time left is worked out anew on each round, so a tool that keeps printing cannot
        // push its deadline back.
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            continue;
        }
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that no process holds the write end any more.
        if (got <= 0) {
            break;
        }
        result.output.append(buf, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child, killed or not, so that no zombie stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by some other signal matches neither branch and keeps the initial -1.
    if (killed) {
        result.output += "\n[killed after " + std::to_string(timeoutSeconds) + " s]";
        result.exitCode = -1;
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

ToolResult QpdfCheck(const std::filesystem::path& pdf) {
    return RunTool({"qpdf", "--check", pdf.string()});
}

// Needed because the raw codes are out of order: 3 (warnings) is milder than 2 (errors). Any other
// code, such as RunTool's -1, ranks worst.
int QpdfSeverity(int exitCode) {
    switch (exitCode) {
        case 0:
            return 0;
        case 3:
            return 1;
        default:
            return 2;
    }
}

ToolResult QpdfShowObject(const std::filesystem::path& pdf, int objNumber, int genNumber) {
    return RunTool({"qpdf",
                    "--show-object=" + std::to_string(objNumber) + "," + std::to_string(genNumber),
                    pdf.string()});
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    // An empty file sets failbit on out, but str() still returns the empty string.
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since writing to a failed stream leaves it failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::filesystem::path FixturePath(const std::string& name) {
    return std::filesystem::path(ZS_TEST_DATA_DIR) / "pdf" / "core" / name;
}

}  // namespace zstest
