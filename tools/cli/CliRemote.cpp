/*
 * Signs a list of PDF files through one remote signing session, without asking a user anything.
 * RunRemoteSign starts a TRemoteSigner once, passes its handler to SignOneFile for each file and
 * reports one line per file. During Start, a temporary prompt object answers the session's
 * credential request from values read beforehand and collects its messages. Afterwards the
 * handler's OnRemoteSign callback sends each hash to the session, whose error flag decides whether
 * the remaining files are still tried.
 */
#include "CliRemote.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "CliSign.h"
#include "CliToken.h"
#include "app/UserPrompts.h"
#include "net/HTTPSClient.h"
#include "signing/RemoteCredentialsPrompt.h"
#include "signing/uFirmaRemotaAruba.h"

namespace zscli {

namespace {

// First line of a file or of standard input ("-"); raises naming only `what`, never the value.
std::string ReadSecretLine(const std::string& what, const std::string& file, std::istream& in) {
    std::string line;
    if (file == "-") {
        std::getline(in, line);
    } else {
        // A folder opens as a stream that reads nothing, which would pass for an empty file.
        std::error_code ec;
        std::ifstream f;
        // With an error code this overload does not throw. A missing path gives false, the open
        // then fails, and it ends in the same error as a folder, for which f is never opened.
        if (!std::filesystem::is_directory(file, ec)) {
            f.open(file);
        }
        if (!f.is_open()) {
            throw std::runtime_error("cannot read the " + what + " file " + file);
        }
        std::getline(f, line);
    }
    // getline removes only the line feed, so a file with CR + LF endings would leave a carriage
    // return in the secret: "1234\r\n" must give "1234".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Covers an empty file, exhausted input and a blank first line; later lines are never looked
    // at. Spaces are kept as part of the secret.
    if (line.empty()) {
        throw std::runtime_error("the " + what + " is empty");
    }
    return line;
}

// Answers the session's questions without a user: the credentials from the options, every
// message kept as the reason of a failed start (messages carry no secrets).
class TNonInteractive final : public TRemoteCredentialsPrompt, public TUserPrompts {
  public:
    TNonInteractive(std::string user, std::string password, std::string otp)
        : user_(std::move(user)), password_(std::move(password)), otp_(std::move(otp)) {
        // The previous prompts must be read before this object installs itself, or the destructor
        // would restore a pointer to the object being destroyed.
        previousUser_ = userprompts_detail::installed;
        previousRemote_ = RemoteCredentialsPrompt();
        SetUserPrompts(this);
        SetRemoteCredentialsPrompt(this);
    }
    ~TNonInteractive() override {
        SetUserPrompts(previousUser_);
        SetRemoteCredentialsPrompt(previousRemote_);
        std::fill(password_.begin(), password_.end(), '\0');
        std::fill(otp_.begin(), otp_.end(), '\0');
    }
    TNonInteractive(const TNonInteractive&) = delete;
    TNonInteractive& operator=(const TNonInteractive&) = delete;

    int AskRemoteCredentials(const std::string&, int, const std::string&,
                             TRemoteCredentials& credentials) override {
        credentials.User = user_;
        credentials.Password = password_;
        credentials.OTP = otp_;
        return mrOk;
    }
    int MessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons, int,
                   TMsgDlgButtons) override {
        Keep(message);
        return mrOk;
    }
    int PlatformMessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons,
                           TMsgDlgButtons) override {
        Keep(message);
        return mrOk;
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>&) override {
        return false;
    }
    bool OpenDocument(const std::string&) override { return false; }
    [[noreturn]] void EndProgram(int exitCode) override { std::exit(exitCode); }

    const std::string& Messages() const { return messages_; }

  private:
    // Joins messages into one line, since the text ends up in a one-line report per file: "A\r\nB"
    // followed by "C" gives "A B C".
    void Keep(std::string message) {
        for (auto pos = message.find("\r\n"); pos != std::string::npos;
             pos = message.find("\r\n")) {
            message.replace(pos, 2, " ");
        }
        messages_ += (messages_.empty() ? "" : " ") + message;
    }

    std::string user_;
    std::string password_;
    std::string otp_;
    std::string messages_;
    TUserPrompts* previousUser_ = nullptr;
    TRemoteCredentialsPrompt* previousRemote_ = nullptr;
};

}  // namespace

// The session is built from storage_ and handler_, so both must stay declared before session_; the
// session is then also destroyed first.
TRemoteSigner::TRemoteSigner() : session_(std::make_unique<TFRARUBA>(storage_, handler_)) {
    ConfigureHandler(handler_, &storage_);
    handler_.RemoteSigningMode = true;
    handler_.SetRemoteSigningCertIndex(0);
    handler_.OnRemoteSign = [this](TPDFSecurityHandler* sender, const std::string& hash,
                                   std::string& signedHash) {
        // A refusal is read from the session's error flag after the call. Broken() reads the same
        // flag, which lets RunRemoteSign tell a failed session from a failed file.
        session_->EseguiFirmaRemota(sender, hash, signedHash);
        if (session_->ErroreFirmaRemota()) {
            throw std::runtime_error("the remote signing service refused the signature (" +
                                     session_->LastSignRefusal() + ")");
        }
    };
}

TRemoteSigner::~TRemoteSigner() {
    Close();
}

void TRemoteSigner::Start(const TRemoteOptions& options, std::istream& in) {
    TRemoteSignTransport& transport = RemoteSignTransport();
    transport.Endpoint = options.Url;
    transport.ExtraCAFile = options.CAFile;
    // Both secrets are read before activation, so an unreadable or empty file fails without
    // starting the session. The prompts stay installed until Start returns or throws.
    TNonInteractive answers(options.User, ReadSecretLine("password", options.PasswordFile, in),
                            ReadSecretLine("OTP", options.OTPFile, in));
    bool started = false;
    try {
        started = session_->AttivaFirmaRemotaARUBA();
    } catch (const EHTTPSError& e) {
        throw std::runtime_error(std::string("remote signing service: ") + e.what());
    } catch (const ESOAPError& e) {
        throw std::runtime_error(e.what());
    }
    // A start can fail without an exception; the reason is then whatever messages the session
    // tried to show.
    if (!started) {
        throw std::runtime_error(answers.Messages().empty()
                                     ? "the remote signing session did not start"
                                     : answers.Messages());
    }
    // Signing needs the certificate storage the session filled.
    handler_.CertStorage = &storage_;
}

bool TRemoteSigner::Broken() const {
    return session_->ErroreFirmaRemota();
}

void TRemoteSigner::Close() {
    // Runs again from the destructor after RunRemoteSign has called it, and also after a failed
    // Start, so ChiudiSessione has to accept both.
    session_->ChiudiSessione();
}

const TX509Certificate* TRemoteSigner::Certificate() {
    // Index 0 matches the signing certificate index set in the constructor.
    return storage_.Count() > 0 ? storage_.Certificates(0).get() : nullptr;
}

int RunRemoteSign(const TSignOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err) {
    (void)err;
    TRemoteSigner signer;
    std::string startError;
    try {
        signer.Start(options.Remote, in);
    } catch (const std::exception& e) {
        // Kept instead of returning at once, so that every file still gets its own "failed" line
        // with this reason.
        startError = e.what();
    }
    int status = kExitOk;
    bool stopped = false;
    for (const auto& file : options.Files) {
        TFileResult r;
        if (!startError.empty()) {
            r.Reason = startError;
        } else if (stopped) {
            r.Reason = "not signed: the remote signing session stopped after an error";
        } else {
            TSignRequest request;
            request.Handler = &signer.Handler();
            request.AllowSigned = options.AllowSigned;
            // --stamp-auto draws the signer of the service's certificate, as with a token.
            request.Customize = [&options, &signer](TPDFDocument& doc, TPDFSignature& sig) {
                // The certificate is fetched when the callback runs, after Start has filled the
                // storage.
                ApplyVisibleOptions(options.Visible, doc, sig, signer.Certificate(),
                                    &ComposeAutoStamp);
            };
            r = SignOneFile(file, options.Out, request);
            // A failure that leaves the session intact lets the next file go on. With three files
            // and the second refused by the service, the first is signed, the second reports the
            // refusal and the third is not attempted.
            stopped = !r.Ok && signer.Broken();
        }
        if (r.Ok) {
            out << "signed: " << file << " -> " << r.Output << "\n";
        } else {
            out << "failed: " << file << ": " << r.Reason << "\n";
            status = kExitFailed;
        }
        // Flushing here brings a write error to light before the next file is signed.
        out.flush();
        if (!out) {
            // As with a token: no further copy that the caller would never hear of.
            status = kExitFailed;
            break;
        }
    }
    signer.Close();
    return status;
}

}  // namespace zscli
