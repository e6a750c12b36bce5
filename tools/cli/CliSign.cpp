/*
 * Runs the sign command from its arguments to one result line per file. CliMainWith parses the
 * arguments, refuses options whose part is absent, and hands the rest to RunSign, which reads the
 * PIN, opens a single token signer and uses it for every file through SignOneFile. Results go to
 * the output stream and usage errors to the error stream, and the exit status sums up the batch.
 * PrepareProcessSignals and ReserveStandardDescriptors act on the whole process and belong before
 * any of this.
 */
#include "CliSign.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "CliToken.h"
#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignFile.h"

namespace zscli {

namespace {

// Closes the PIN file however the read ends.
class TFd {
  public:
    // Takes ownership of fd. A negative value, as a failed open returns, is allowed and is not
    // closed.
    explicit TFd(int fd) noexcept : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice, the second time perhaps after its number had
    // been given to another file.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const noexcept { return fd_; }

  private:
    int fd_;
};

// Keeps a result line from ending in an empty reason when the exception carries no text.
std::string ReasonOf(const std::exception& e) {
    std::string reason = e.what();
    return reason.empty() ? "unknown error" : reason;
}

}  // namespace

// The visible and remote options are described by the functions beside their parsers, so a new
// option there needs its text changed there too.
std::string UsageText() {
    return "Usage: zeltasign-cli sign --module PATH [--slot TEXT] [--cert N]\n"
           "                          --pin-file FILE|- [--allow-signed] [--out PATH] FILE...\n"
           "       zeltasign-cli sign --remote URL --user NAME --password-file FILE\n"
           "                          --otp-file FILE|- [--ca-file PEM] [--allow-signed] FILE...\n"
           "\n"
           "Puts an invisible PAdES signature (ETSI.CAdES.detached, SHA-256) on each FILE with\n"
           "the key of a PKCS#11 token, into a signed copy beside it named NAME_Signed.pdf\n"
           "(NAME_Signed1.pdf, NAME_Signed2.pdf, ... when that exists). Sources are never\n"
           "modified.\n"
           "\n"
           "  --module PATH      PKCS#11 driver library of the token\n"
           "  --slot TEXT        slot description (default: the first slot with a token)\n"
           "  --cert N           index of the signing certificate on the token (default: the\n"
           "                     first certificate with a private key)\n"
           "  --pin-file FILE    read the PIN from the first line of FILE; '-' reads standard\n"
           "                     input (the PIN is never taken from the command line)\n"
           "  --allow-signed     also sign files that already carry a signature\n"
           "  --out PATH         name of the signed copy (only with exactly one FILE)\n" +
           VisibleUsageText() + RemoteUsageText() +
           "  --help             show this text\n"
           "\n"
           "Prints one line per file, 'signed: SOURCE -> OUTPUT' or 'failed: SOURCE: REASON'.\n"
           "Exit status: 0 every file signed, 1 some file failed or the lines could not be\n"
           "written, 2 usage error.\n";
}

// Reads the words in a single pass and checks how the options fit together only afterwards,
// because they may come in any order. The status starts as UsageError and becomes Ok only at the
// very end.
TParseResult ParseArguments(const std::vector<std::string>& args) {
    TParseResult result;
    auto usage = [&](const std::string& message) {
        result.Status = TParseStatus::UsageError;
        result.Error = message;
        return result;
    };
    if (args.empty()) {
        return usage("missing command");
    }
    // Help is looked for before anything else, so it wins wherever it stands, even beside an
    // unknown command or a wrong option.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            result.Status = TParseStatus::Help;
            return result;
        }
    }
    if (args[0] != "sign") {
        return usage("unknown command '" + args[0] + "'");
    }
    TSignOptions& o = result.Options;
    bool endOfOptions = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty word count as file names, and so does everything after "--": in
        // "sign -- -a.pdf" the file is "-a.pdf".
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            o.Files.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        if (a == "--allow-signed") {
            o.AllowSigned = true;
            continue;
        }
        // The remote parser is asked first, then the visible one. Both fill error whenever they
        // fail, so an empty error here means the option was taken and i already stands on its last
        // word.
        if (std::string error;
            ParseRemoteOption(args, i, o.Remote, error) != TOptionMatch::NotMine) {
            if (!error.empty()) {
                return usage(error);
            }
            continue;
        }
        if (std::string error;
            ParseVisibleOption(args, i, o.Visible, error) != TOptionMatch::NotMine) {
            if (!error.empty()) {
                return usage(error);
            }
            continue;
        }
        // Options with a value, as "--opt VALUE" or "--opt=VALUE".
        std::string name = a;
        std::string value;
        bool inlineValue = false;
        // Only the first '=' separates, so "--slot=A=B" gives the name "--slot" and the value
        // "A=B".
        if (const auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        // Tested before a value is looked for, so a bare "--pin" at the end also gets this message
        // and not the one about a missing value.
        if (name == "--pin") {
            return usage("the PIN is read from --pin-file, never from the command line");
        }
        if (name != "--module" && name != "--slot" && name != "--cert" && name != "--pin-file" &&
            name != "--out") {
            return usage("unknown option '" + name + "'");
        }
        // The next word is taken whatever it looks like, even with a leading '-'; "--pin-file -"
        // depends on this.
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return usage("option " + name + " needs a value");
            }
            value = args[++i];
        }
        if (name == "--module") {
            o.Module = value;
        } else if (name == "--slot") {
            o.Slot = value;
        } else if (name == "--pin-file") {
            o.PinFile = value;
        } else if (name == "--out") {
            o.Out = value;
        } else {
            // The whole value must be a number. "1x" converts to 1 but uses 1 of 2 characters and
            // is refused; an empty value throws and leaves n at -1; a number too large for int
            // throws, and used = 0 no longer matches the length.
            std::size_t used = 0;
            int n = -1;
            try {
                n = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != value.size() || n < 0) {
                return usage("--cert needs a certificate index (0, 1, ...)");
            }
            o.CertIndex = n;
        }
    }
    // The two modes exclude each other: a remote run must name no driver or PIN file, and a token
    // run needs both.
    if (o.Remote.Enabled()) {
        if (!o.Module.empty() || !o.PinFile.empty()) {
            return usage("--remote signs without a token: no --module or --pin-file");
        }
        if (const std::string error = CheckRemoteOptions(o.Remote); !error.empty()) {
            return usage(error);
        }
    } else if (o.Module.empty()) {
        return usage("--module is required (or --remote for the remote signing service)");
    } else if (o.PinFile.empty()) {
        return usage("--pin-file is required");
    }
    if (o.Files.empty()) {
        return usage("no file to sign");
    }
    // One output name cannot serve several files.
    if (!o.Out.empty() && o.Files.size() != 1) {
        return usage("--out needs exactly one file");
    }
    if (const std::string error = CheckVisibleOptions(o.Visible); !error.empty()) {
        return usage(error);
    }
    result.Status = TParseStatus::Ok;
    return result;
}

// The leading :: is needed: without it the function would call itself without end.
std::string SignedCopyPath(const std::string& source) {
    return ::SignedCopyPath(source);
}

std::string ReadPin(const std::string& pinFile, std::istream& in) {
    // Every buffer that saw the PIN is wiped: the line is reserved large enough not to move
    // while it grows, and the file is read into a buffer of our own, not a stream's.
    std::string line;
    line.reserve(kPinCapacity);
    // Wipes what was read so far and throws, so no call to it returns. It knows only line; the
    // file branch must wipe its own buffer before calling it.
    auto fail = [&line](const std::string& reason) {
        OPENSSL_cleanse(line.data(), line.size());
        throw std::runtime_error(reason);
    };
    if (pinFile == "-") {
        char c = 0;
        while (in.get(c) && c != '\n') {
            // Tested before the character is added, so 256 characters pass, the 257th fails, and
            // line never outgrows its reservation, which would leave an unwiped copy behind.
            if (line.size() == kPinCapacity) {
                fail("the PIN is too long");
            }
            line.push_back(c);
        }
        OPENSSL_cleanse(&c, sizeof c);
        // Only a stream that ended or failed before giving a character lands here. An empty first
        // line leaves the stream good and is refused further down, and a last line without a line
        // end is accepted.
        if (line.empty() && !in) {
            fail("no PIN on standard input");
        }
    } else {
        TFd f(::open(pinFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.Get() < 0) {
            fail("cannot read the PIN file " + pinFile);
        }
        // One byte more than the longest PIN, to tell a full-length PIN from a longer one. 256
        // characters and a line end fill the 257 bytes and give length 256; 257 bytes without a
        // line end give length 257, which is refused.
        std::array<char, kPinCapacity + 1> buf{};
        std::size_t used = 0;
        for (;;) {
            const ssize_t n = ::read(f.Get(), buf.data() + used, buf.size() - used);
            // A read interrupted by a signal has failed for no lasting reason and is simply
            // repeated.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            used += static_cast<std::size_t>(n);
            // A read may return less than was asked for, so reading goes on until a line end is in
            // the buffer or the buffer is full.
            if (std::memchr(buf.data(), '\n', used) != nullptr || used == buf.size()) {
                break;
            }
        }
        const char* end = static_cast<const char*>(std::memchr(buf.data(), '\n', used));
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - buf.data()) : used;
        if (length > kPinCapacity) {
            // The buffer is wiped before fail, whose exception would skip the wipe below.
            OPENSSL_cleanse(buf.data(), buf.size());
            fail("the PIN is too long");
        }
        line.append(buf.data(), length);
        OPENSSL_cleanse(buf.data(), buf.size());
    }
    // Drops the carriage return of a file with CR LF line ends: "1234\r\n" gives "1234". A line
    // holding nothing else becomes empty and is refused next.
    if (!line.empty() && line.back() == '\r') {
        line.back() = '\0';
        line.pop_back();
    }
    if (line.empty()) {
        fail("the PIN is empty");
    }
    // With the large reservation the text lies on the heap, and returning the local string hands
    // that buffer over instead of copying it, so wiping the caller's string is enough.
    return line;
}

// Turns the request into the hooks SignPdfFile works with. Both hooks hold request by reference,
// which is valid because they are used only during this call.
TFileResult SignOneFile(const std::string& source, const std::string& output,
                        const TSignRequest& request) {
    TSignFileRequest file;
    file.Handler = request.Handler;
    // Set only when the caller named the output itself; with an empty output it stays off.
    file.ReplaceTarget = !output.empty();
    // Refusals are thrown with the text meant for the user. Encryption is tested first, so
    // --allow-signed does not let an encrypted document through.
    file.CheckDocument = [&request](TPDFDocument& doc) {
        if (doc.Encrypted()) {
            throw std::runtime_error("Cannot sign encrypted document");
        }
        if (doc.Signed() && !request.AllowSigned) {
            throw std::runtime_error(
                "the document is already signed (--allow-signed signs it again)");
        }
        return true;
    };
    file.Customize = [&request](TPDFDocument& doc, TPDFSignature& sig) {
        // Calling an empty std::function throws, so a request without Customize needs this test.
        if (request.Customize) {
            request.Customize(doc, sig);
        }
        return true;
    };
    const TSignFileResult signedFile = SignPdfFile(source, output, file);
    TFileResult result;
    result.Ok = signedFile.Ok;
    result.Output = signedFile.Output;
    result.Reason = signedFile.Reason;
    return result;
}

// True when the options would call a function pointer that is null in parts. It has to be asked
// before RunSign, which calls RunRemoteSign without testing it.
bool NeedsMissingPart(const TCliParts& parts, const TSignOptions& options) {
    return (options.Remote.Enabled() && parts.RunRemoteSign == nullptr) ||
           (options.Visible.Visible && options.Visible.StampAuto &&
            parts.ComposeAutoStamp == nullptr);
}

int RunSign(const TSignOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
            const TCliParts& parts) {
    if (options.Remote.Enabled()) {
        return parts.RunRemoteSign(options, in, out, err);
    }
    // Declared outside the try block so that the wipe below reaches it whether or not the token
    // opens.
    std::string pin;
    std::unique_ptr<TTokenSigner> signer;
    std::string tokenError;
    try {
        pin = ReadPin(options.PinFile, in);
        signer =
            std::make_unique<TTokenSigner>(options.Module, options.Slot, options.CertIndex, pin);
    } catch (const std::exception& e) {
        // A token that cannot be opened does not end the run here: the reason is kept and printed
        // once for each file, so the caller still gets a line for every one.
        tokenError = ReasonOf(e);
    }
    // The PIN stays only inside the token session.
    OPENSSL_cleanse(pin.data(), pin.size());

    int status = kExitOk;
    for (const auto& file : options.Files) {
        TFileResult r;
        if (!signer) {
            r.Reason = tokenError;
        } else {
            TSignRequest request;
            request.Handler = &signer->Handler();
            request.AllowSigned = options.AllowSigned;
            // Runs while SignOneFile works on this file, when signer is known to exist. The
            // certificate is passed along because an automatic stamp is drawn from it.
            request.Customize = [&options, &signer, &parts](TPDFDocument& doc, TPDFSignature& sig) {
                ApplyVisibleOptions(options.Visible, doc, sig, &signer->Certificate(),
                                    parts.ComposeAutoStamp);
            };
            r = SignOneFile(file, options.Out, request);
        }
        if (r.Ok) {
            out << "signed: " << file << " -> " << r.Output << "\n";
        } else {
            out << "failed: " << file << ": " << r.Reason << "\n";
            // One failure decides the status of the whole run, but the remaining files are still
            // tried.
            status = kExitFailed;
        }
        // Flushing after each file shows a lost output before the next copy is made; buffered text
        // would hide the error until later.
        out.flush();
        if (!out) {
            // Nobody would learn of the copies still to be made: signing them anyway leaves
            // files the caller cannot know of, and a second run makes another copy of each.
            return kExitFailed;
        }
    }
    return status;
}

namespace {

// Runs in signal context, where only async-signal-safe work is allowed, so nothing that allocates
// memory or uses streams may be added.
extern "C" void EndBySignal(int sig) {
    RemoveUnfinishedSignedCopy();
    // The handler was reset on entry: once it returns, the signal, blocked until then, ends the
    // program with the usual status.
    ::raise(sig);
}

}  // namespace

void PrepareProcessSignals() {
    // With the signal ignored, a write past the file size limit returns the error EFBIG, which can
    // be reported like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGQUIT too: the terminal's other key that ends a program. SIGPIPE too: a library's
    // warning to a standard error whose reader has gone ends the program in the middle of a
    // signed copy.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {};
        // The present action is read first so that an ignored signal is left alone: under nohup,
        // SIGHUP stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = EndBySignal;
        // Restores the default action on entry. Without it the signal raised in EndBySignal would
        // start the same handler again and the program would never end.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

bool ReserveStandardDescriptors(std::ostream& err) {
    // The leading :: picks the global function, which the one of the same name in this namespace
    // hides.
    if (::ReserveStandardDescriptors()) {
        return true;
    }
    // Nothing has been opened yet: this reaches the caller's standard error or, if that is the
    // closed one, nowhere; never a document.
    const int error = errno;
    // errno was copied beforehand because writing to the stream can change it.
    err << "zeltasign-cli: cannot open /dev/null in place of a closed standard descriptor: "
        << std::strerror(error) << "\n";
    return false;
}

int CliMainWith(const TCliParts& parts, const std::vector<std::string>& args, std::istream& in,
                std::ostream& out, std::ostream& err) {
    // What goes to standard output is the caller's only list of what was signed (or the help it
    // asked for): losing it to a full disk or a closed pipe is not success, although the signed
    // copies that were made stay.
    const auto written = [&out, &err](int status) {
        // Errors of buffered output may appear only at the flush, so the stream is tested after
        // it. A failure replaces the given status, even kExitOk.
        out.flush();
        if (!out) {
            err << "zeltasign-cli: cannot write the results to standard output\n";
            return kExitFailed;
        }
        return status;
    };
    const TParseResult parsed = ParseArguments(args);
    switch (parsed.Status) {
        case TParseStatus::Help:
            out << UsageText();
            return written(kExitOk);
        case TParseStatus::UsageError:
            // The usage text goes to the error stream here, which keeps standard output free of
            // anything but results and requested help.
            err << "zeltasign-cli: " << parsed.Error << "\n\n" << UsageText();
            return kExitUsage;
        case TParseStatus::Ok:
            break;
    }
    // Stands before RunSign, so a command this program cannot carry out ends before a PIN is read
    // or a file is touched.
    if (NeedsMissingPart(parts, parsed.Options)) {
        err << "zeltasign-cli: this program signs with a token only; " << kFullCliName
            << " also has --stamp-auto and --remote\n";
        return kExitUsage;
    }
    return written(RunSign(parsed.Options, in, out, err, parts));
}

}  // namespace zscli
