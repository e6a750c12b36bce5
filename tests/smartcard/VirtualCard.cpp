/*
 * Runs a private pcscd for the tests by handing each operation to a shell script. The constructor
 * first checks that no other daemon answers, then picks a new directory and starts the service
 * there. Later card commands and the final stop pass that same directory to the script.
 */
#include "VirtualCard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

std::string Script() {
    const char* s = std::getenv("ZS_VIRTUAL_CARD_SCRIPT");
    return s != nullptr ? s : "scripts/virtual-card.sh";
}

}  // namespace

bool VirtualCard::ServiceRunning() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/run/pcscd/pcscd.comm");
    // A socket file left behind by a dead daemon refuses the connection, so it counts as not
    // running.
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return up;
}

VirtualCard::VirtualCard(int readers) {
    if (ServiceRunning()) {
        ADD_FAILURE() << "another pcscd owns /run/pcscd/pcscd.comm: these tests need their own";
        return;
    }
    // Process id plus clock ticks keep apart two objects made in one process.
    dir_ = (std::filesystem::temp_directory_path() /
            ("zs-vcard-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
               .string();
    started_ = Run("start '" + dir_ + "' " + std::to_string(readers));
    // The failure is recorded without leaving the test, so callers still check Started().
    if (!started_) {
        ADD_FAILURE() << "pcscd did not start (see " << dir_ << "/pcscd.log)";
    }
}

VirtualCard::~VirtualCard() {
    // An empty dir_ means the constructor gave up early: the foreign daemon must not be stopped.
    if (!dir_.empty()) {
        Run("stop '" + dir_ + "'");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool VirtualCard::Run(const std::string& args) const {
    return std::system(("'" + Script() + "' " + args).c_str()) == 0;
}

void VirtualCard::Insert(const std::string& atr, int reader) {
    EXPECT_TRUE(Run("insert '" + dir_ + "' " + atr + " " + std::to_string(reader)));
}

void VirtualCard::InsertMute(int reader) {
    EXPECT_TRUE(Run("mute '" + dir_ + "' " + std::to_string(reader)));
}

void VirtualCard::Remove(int reader) {
    EXPECT_TRUE(Run("remove '" + dir_ + "' " + std::to_string(reader)));
}
