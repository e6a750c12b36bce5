/*
 * Runs a service binary as a child process and learns its port by polling the log file that
 * receives its output. The constructor returns only once the port is known, and otherwise reaps
 * the child and throws with the log. pid_ carries the state: positive while there is a child to
 * reap, -1 afterwards, which makes Stop and the destructor harmless to repeat.
 */
#include "LocalService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// A file that does not exist yet reads as an empty string, so the polling loop may start before
// the child has created its log.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TLocalService::TLocalService(std::string binary, std::string dataDir,
                             std::vector<std::string> extraArgs)
    : binary_(std::move(binary)), dataDir_(std::move(dataDir)) {
    std::filesystem::create_directories(dataDir_);
    const std::string logPath = dataDir_ + "/service.log";
    std::vector<std::string> args{binary_, "--data", dataDir_, "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // Points into the strings of args, which must not change until execv has used them.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + binary_);
    if (pid_ == 0) {
        int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }

    // The service prints its port once it listens; a dead process or 30 s of silence fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = ReadAll(logPath);
        const auto at = log.find("LISTENING ");
        // Waits for the newline too, so a half-written port is never parsed. For "LISTENING
        // 40123\n", at is 0, end is 15 and the 5 characters from 10 are the port.
        const auto end = at == std::string::npos ? at : log.find('\n', at);
        if (end != std::string::npos) {
            port_ = std::stoi(log.substr(at + 10, end - at - 10));
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error(binary_ + " ended before listening:\n" + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string log = Log();
    // The destructor does not run when a constructor throws, so the child must be ended here.
    Stop();
    throw std::runtime_error(binary_ + " did not start listening within 30 s:\n" + log);
}

TLocalService::~TLocalService() {
    Stop();
}

std::string TLocalService::BaseUrl() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TLocalService::CAFile() const {
    return dataDir_ + "/tls/ca.pem";
}

std::string TLocalService::Log() const {
    return ReadAll(dataDir_ + "/service.log");
}

void TLocalService::Stop() {
    // kill with -1 or 0 would signal many processes instead of one.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // 250 waits of 20 ms give the service about 5 s to end by itself before SIGKILL.
    for (int i = 0; i < 250; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
