#pragma once
// The "sign" command of zeltasign-cli: arguments, output names, the PIN, and the signing of one
// file into its signed copy, kept apart from the process so tests can drive each step.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "CliRemote.h"
#include "CliVisible.h"

class TPDFDocument;
class TPDFSignature;
class TPDFSecurityHandler;

namespace zscli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct TSignOptions {
    std::string Module;
    std::string Slot;  // slot description; empty: the first slot with a token
    // Index of the signing certificate; -1: the first certificate with a private key.
    int CertIndex = -1;
    std::string PinFile;  // "-" reads standard input
    bool AllowSigned = false;
    std::string Out;  // only with exactly one file
    std::vector<std::string> Files;
    TVisibleOptions Visible;  // stamp and certification
    TRemoteOptions Remote;    // remote signing service instead of a token
};

enum class TParseStatus { Ok, Help, UsageError };

struct TParseResult {
    TParseStatus Status = TParseStatus::UsageError;
    TSignOptions Options;
    std::string Error;  // for a usage error
};

// args: everything after the program name.
TParseResult ParseArguments(const std::vector<std::string>& args);
std::string UsageText();

// The signed copy's name: in the source's folder, base name + "_Signed" + extension, or with
// "_Signed" followed by 1, 2, ... when that file exists.
std::string SignedCopyPath(const std::string& source);

// Longest PIN accepted (PKCS#11 tokens take far shorter ones).
inline constexpr std::size_t kPinCapacity = 256;

// First line of the file (or of in for "-"), without its line end. Raises std::runtime_error when
// it cannot be read, is empty or longer than kPinCapacity. The caller wipes the result with
// OPENSSL_cleanse once used.
std::string ReadPin(const std::string& pinFile, std::istream& in);

// How one file is signed. Customize runs after the signature entry is filled with the defaults
// (invisible approval signature, current time), so further options can change it.
struct TSignRequest {
    TPDFSecurityHandler* Handler = nullptr;
    bool AllowSigned = false;
    std::function<void(TPDFDocument&, TPDFSignature&)> Customize;
};

struct TFileResult {
    bool Ok = false;
    std::string Output;  // the signed copy when Ok
    std::string Reason;  // why it failed
};

// Signs source into output (the signed-copy name when output is empty). The source is only read;
// the copy is written to an exclusively created temporary file in the output folder and renamed
// into place at the end, so a failure leaves neither a copy nor a temporary file.
TFileResult SignOneFile(const std::string& source, const std::string& output,
                        const TSignRequest& request);

// The parts of the command that need libraries a signature with a token does not: the stamp of
// --stamp-auto (Qt Gui, libzint) and the remote service (libcurl). zeltasign-cli is built
// without them, so signing with a token loads none of those libraries (half of its memory), and
// hands a command that needs one to zeltasign-cli-full, the same command with every part.
struct TCliParts {
    TComposeStamp ComposeAutoStamp = nullptr;
    int (*RunRemoteSign)(const TSignOptions& options, std::istream& in, std::ostream& out,
                         std::ostream& err) = nullptr;
};

// Every part; defined beside them, in the library that links their libraries.
TCliParts FullCliParts();

// Whether the options use a part that parts lacks.
bool NeedsMissingPart(const TCliParts& parts, const TSignOptions& options);

// The name of the program with every part, beside zeltasign-cli.
inline constexpr const char* kFullCliName = "zeltasign-cli-full";

// The whole "sign" command: opens the token, signs every file, writes one line per file.
int RunSign(const TSignOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
            const TCliParts& parts);

// Signal set-up for either program's main(), before anything is signed: past a limit on file
// size (ulimit -f) a write fails with its reason instead of the program dying silently, and an
// interrupt, a termination or a write to a pipe nobody reads removes the signed copy being
// written (where it has a name) before the program ends by that signal as it would have. A
// signal the caller ignores stays ignored.
void PrepareProcessSignals();

// First thing in either program's main(): ReserveStandardDescriptors, telling err why it failed.
bool ReserveStandardDescriptors(std::ostream& err);

// Entry point behind main(), with every part.
int CliMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err);
// The same with the given parts only; options that need a missing one fail as a usage error.
int CliMainWith(const TCliParts& parts, const std::vector<std::string>& args, std::istream& in,
                std::ostream& out, std::ostream& err);

}  // namespace zscli
