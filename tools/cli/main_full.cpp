// zeltasign-cli-full: zeltasign-cli with --stamp-auto and --remote, which need Qt Gui, libzint
// and libcurl; zeltasign-cli hands such commands on to it.

#include <iostream>
#include <string>
#include <vector>

#include "CliSign.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zscli::CliMain(args, std::cin, std::cout, std::cerr);
}
