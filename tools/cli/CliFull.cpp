// The command with every part: the composed stamp and the remote service.
#include "CliSign.h"

namespace zscli {

TCliParts FullCliParts() {
    TCliParts parts;
    parts.ComposeAutoStamp = &ComposeAutoStamp;
    parts.RunRemoteSign = &RunRemoteSign;
    return parts;
}

int CliMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
    return CliMainWith(FullCliParts(), args, in, out, err);
}

}  // namespace zscli
