#pragma once
// Remote mode of zeltasign-cli: the same remote signing session as the desktop program (user,
// password and OTP, the service's certificate, one service session for all files, closed at the
// end), with the credentials read from files instead of the dialog.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "CliVisible.h"
#include "pdf/PAdES.h"

class TFRARUBA;

namespace zscli {

struct TSignOptions;

struct TRemoteOptions {
    std::string Url;  // service endpoint; empty: not in remote mode
    std::string User;
    std::string PasswordFile;  // first line
    std::string OTPFile;       // first line; "-" reads standard input
    std::string CAFile;        // extra CA trusted for the service (local services)
    bool Enabled() const { return !Url.empty(); }
};

TOptionMatch ParseRemoteOption(const std::vector<std::string>& args, std::size_t& i,
                               TRemoteOptions& options, std::string& error);
// "" when the options are complete (only called in remote mode), else what is missing.
std::string CheckRemoteOptions(const TRemoteOptions& options);
std::string RemoteUsageText();

// One remote signing session with a handler set up for it. Start asks nothing interactively:
// the credentials come from the options' files.
class TRemoteSigner {
  public:
    TRemoteSigner();
    ~TRemoteSigner();
    TRemoteSigner(const TRemoteSigner&) = delete;
    TRemoteSigner& operator=(const TRemoteSigner&) = delete;

    // Opens the session; raises std::runtime_error with the reason (the service's message
    // when it refused the credentials) when it did not start.
    void Start(const TRemoteOptions& options, std::istream& in);
    // The handler signs through the session and raises when the service refuses, so the file
    // fails and no signed copy is written.
    TPDFAdvancedPublicKeySecurityHandler& Handler() { return handler_; }
    // The service refused or failed the last signature: the session must not go on.
    bool Broken() const;
    // closesession; also done by the destructor.
    void Close();
    // The service's signing certificate, once Start has succeeded; null before.
    const TX509Certificate* Certificate();
    TFRARUBA& Session() { return *session_; }

  private:
    TMemoryCertStorage storage_;
    TPDFAdvancedPublicKeySecurityHandler handler_;
    std::unique_ptr<TFRARUBA> session_;
};

int RunRemoteSign(const TSignOptions& options, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace zscli
