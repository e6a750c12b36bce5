// Options of the remote mode, apart from the session itself, so the command can read them
// without the remote service's libraries.
#include <string>
#include <vector>

#include "CliRemote.h"

namespace zscli {

// Reads one option at args[i]. A value given as a separate word moves i onto it, so the caller's
// loop then steps past both; error is filled exactly when the result is Error, which
// ParseArguments relies on.
TOptionMatch ParseRemoteOption(const std::vector<std::string>& args, std::size_t& i,
                               TRemoteOptions& options, std::string& error) {
    TOptionWord word = SplitOption(args[i]);
    const std::string& name = word.Name;
    // Matches "--otp 123" and "--otp=123" alike, since SplitOption has already cut the name off;
    // the message does not repeat the value.
    if (name == "--password" || name == "--otp") {
        error = "the password and the OTP are read from files, never from the command line";
        return TOptionMatch::Error;
    }
    std::string* target = nullptr;
    if (name == "--remote") {
        target = &options.Url;
    } else if (name == "--user") {
        target = &options.User;
    } else if (name == "--password-file") {
        target = &options.PasswordFile;
    } else if (name == "--otp-file") {
        target = &options.OTPFile;
    } else if (name == "--ca-file") {
        target = &options.CAFile;
    } else {
        return TOptionMatch::NotMine;
    }
    // The value is taken only once the name is known, so NotMine leaves i where it was for the
    // next parser.
    if (!TakeOptionValue(args, i, word, error)) {
        return TOptionMatch::Error;
    }
    *target = word.Value;
    return TOptionMatch::Taken;
}

// Returns the first complaint, or an empty string when the options are complete.
std::string CheckRemoteOptions(const TRemoteOptions& options) {
    if (options.User.empty()) {
        return "--remote needs --user";
    }
    // "-" is refused here but accepted for --otp-file, so at most one of the two is read from
    // standard input.
    if (options.PasswordFile.empty() || options.PasswordFile == "-") {
        return "--remote needs --password-file FILE";
    }
    if (options.OTPFile.empty()) {
        return "--remote needs --otp-file FILE|-";
    }
    return {};
}

std::string RemoteUsageText() {
    return "  --remote URL       sign with the remote signing service at URL instead of a token\n"
           "                     (https://HOST[:PORT]/ArubaSignService/ArubaSignService)\n"
           "  --user NAME        user of the remote signing service\n"
           "  --password-file F  read the service password from the first line of F\n"
           "  --otp-file F|-     read the one-time password from F or standard input\n"
           "  --ca-file PEM      also trust these CA certificates for the service (local\n"
           "                     services); the server certificate is always verified\n";
}

}  // namespace zscli
