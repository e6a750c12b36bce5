// zeltasign-cli-full: zeltasign-cli with --stamp-auto and --remote, which need Qt Gui, libzint
// and libcurl; zeltasign-cli hands such commands on to it.

#include <iostream>
#include <string>
#include <vector>

#include "CliSign.h"

int main(int argc, char** argv) {
    if (!zscli::ReserveStandardDescriptors(std::cerr)) {
        return zscli::kExitFailed;
    }
    zscli::PrepareProcessSignals();
    // Started with no arguments at all (not even a program name): nothing to read.
    std::vector<std::string> args;
    if (argc > 1)
        args.assign(argv + 1, argv + argc);
    return zscli::CliMain(args, std::cin, std::cout, std::cerr);
}
