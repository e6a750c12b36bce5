#include "CliSign.h"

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

std::string ReasonOf(const std::exception& e) {
    std::string reason = e.what();
    return reason.empty() ? "unknown error" : reason;
}

}  // namespace

std::string UsageText() {
    return "Usage: zeltasign-cli sign --module PATH [--slot TEXT] [--cert N]\n"
           "                          --pin-file FILE|- [--allow-signed] [--out PATH] FILE...\n"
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
           VisibleUsageText() +
           "  --help             show this text\n"
           "\n"
           "Prints one line per file, 'signed: SOURCE -> OUTPUT' or 'failed: SOURCE: REASON'.\n"
           "Exit status: 0 every file signed, 1 some file failed, 2 usage error.\n";
}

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
        if (const auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        if (name == "--pin") {
            return usage("the PIN is read from --pin-file, never from the command line");
        }
        if (name != "--module" && name != "--slot" && name != "--cert" && name != "--pin-file" &&
            name != "--out") {
            return usage("unknown option '" + name + "'");
        }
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
    if (o.Module.empty()) {
        return usage("--module is required");
    }
    if (o.PinFile.empty()) {
        return usage("--pin-file is required");
    }
    if (o.Files.empty()) {
        return usage("no file to sign");
    }
    if (!o.Out.empty() && o.Files.size() != 1) {
        return usage("--out needs exactly one file");
    }
    if (const std::string error = CheckVisibleOptions(o.Visible); !error.empty()) {
        return usage(error);
    }
    result.Status = TParseStatus::Ok;
    return result;
}

std::string SignedCopyPath(const std::string& source) {
    return ::SignedCopyPath(source);
}

std::string ReadPin(const std::string& pinFile, std::istream& in) {
    std::string line;
    if (pinFile == "-") {
        if (!std::getline(in, line) && line.empty()) {
            throw std::runtime_error("no PIN on standard input");
        }
    } else {
        std::ifstream f(pinFile);
        if (!f) {
            throw std::runtime_error("cannot read the PIN file " + pinFile);
        }
        std::getline(f, line);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty()) {
        throw std::runtime_error("the PIN is empty");
    }
    return line;
}

TFileResult SignOneFile(const std::string& source, const std::string& output,
                        const TSignRequest& request) {
    TSignFileRequest file;
    file.Handler = request.Handler;
    file.ReplaceTarget = !output.empty();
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

int RunSign(const TSignOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    (void)err;
    std::string pin;
    std::unique_ptr<TTokenSigner> signer;
    std::string tokenError;
    try {
        pin = ReadPin(options.PinFile, in);
        signer =
            std::make_unique<TTokenSigner>(options.Module, options.Slot, options.CertIndex, pin);
    } catch (const std::exception& e) {
        tokenError = ReasonOf(e);
    }
    // The PIN stays only inside the token session.
    std::fill(pin.begin(), pin.end(), '\0');

    int status = kExitOk;
    for (const auto& file : options.Files) {
        TFileResult r;
        if (!signer) {
            r.Reason = tokenError;
        } else {
            TSignRequest request;
            request.Handler = &signer->Handler();
            request.AllowSigned = options.AllowSigned;
            request.Customize = [&options](TPDFDocument& doc, TPDFSignature& sig) {
                ApplyVisibleOptions(options.Visible, doc, sig);
            };
            r = SignOneFile(file, options.Out, request);
        }
        if (r.Ok) {
            out << "signed: " << file << " -> " << r.Output << "\n";
        } else {
            out << "failed: " << file << ": " << r.Reason << "\n";
            status = kExitFailed;
        }
        out.flush();
    }
    return status;
}

int CliMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
    const TParseResult parsed = ParseArguments(args);
    switch (parsed.Status) {
        case TParseStatus::Help:
            out << UsageText();
            return kExitOk;
        case TParseStatus::UsageError:
            err << "zeltasign-cli: " << parsed.Error << "\n\n" << UsageText();
            return kExitUsage;
        case TParseStatus::Ok:
            break;
    }
    return RunSign(parsed.Options, in, out, err);
}

}  // namespace zscli
