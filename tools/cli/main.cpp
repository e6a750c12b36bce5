// zeltasign-cli: signs PDF files with a PKCS#11 token from the command line.

#include <iostream>
#include <string>
#include <vector>

#include "CliSign.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zscli::CliMain(args, std::cin, std::cout, std::cerr);
}
