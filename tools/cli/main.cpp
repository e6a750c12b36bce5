// zeltasign-cli: signs PDF files with a PKCS#11 token from the command line.
//
// Built with the engine and the token layer only, so a token signature maps none of the
// libraries of the stamp composer and the remote service; a command that uses those runs
// zeltasign-cli-full, found beside this program, in this process's place.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "CliSign.h"

namespace {

int RunFullProgram(char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "zeltasign-cli: cannot find " << zscli::kFullCliName << ": " << ec.message()
                  << "\n";
        return zscli::kExitFailed;
    }
    const std::string full = (self.parent_path() / zscli::kFullCliName).string();
    argv[0] = const_cast<char*>(full.c_str());
    ::execv(full.c_str(), argv);
    std::cerr << "zeltasign-cli: cannot run " << full << ": " << std::strerror(errno) << "\n";
    return zscli::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zscli::ReserveStandardDescriptors(std::cerr)) {
        return zscli::kExitFailed;
    }
    zscli::PrepareProcessSignals();
    // Started with no arguments at all (not even a program name): nothing to read.
    std::vector<std::string> args;
    if (argc > 1)
        args.assign(argv + 1, argv + argc);
    const zscli::TCliParts parts;  // the engine and the token only
    const zscli::TParseResult parsed = zscli::ParseArguments(args);
    if (parsed.Status == zscli::TParseStatus::Ok &&
        zscli::NeedsMissingPart(parts, parsed.Options)) {
        return RunFullProgram(argv);
    }
    return zscli::CliMainWith(parts, args, std::cin, std::cout, std::cerr);
}
