#pragma once
// The main window's steps that meet the archive service and the signing devices: the archive
// client and the software list, the archive login, the service configuration loop and the
// start-up signing checks. The routines take their collaborators as arguments so tests can run
// them without a main window.

#include <cstdint>
#include <functional>
#include <string>

class QWidget;
class TSigningDeviceJoin;
class TZeltaServer;

// Asks the archive password (and the OTP when `withOtp`); returns the dialog's modal result
// (1 with the texts filled, 2 when cancelled).
class TArchiveCredentialsPrompt {
  public:
    virtual ~TArchiveCredentialsPrompt() = default;
    virtual int Ask(bool withOtp, std::string& password, std::string& otp) = 0;
};

// The program's dialogs, TFrmPw and TFrmPwOTP.
class TDialogCredentialsPrompt final : public TArchiveCredentialsPrompt {
  public:
    explicit TDialogCredentialsPrompt(QWidget* parent) : FParent(parent) {}
    int Ask(bool withOtp, std::string& password, std::string& otp) override;

  private:
    QWidget* FParent;
};

// Logs in until a token is stored in the settings; ends the program after three refused
// logins. Cancelling before any refusal gives up without a token.
void AcquisisciTokenRun(TZeltaServer& server, TArchiveCredentialsPrompt& prompt);

// Shows the service configuration form (`showForm`, modal) until it reports completion through
// ServiceConfigDone, or the user chooses to close the program.
void RequireServiceConfigurationRun(const std::function<void()>& showForm);

// The start-up check of the archive account and of the stored signing device; returns only
// when the configuration may be used.
void CheckSigningSetupRun(std::uint8_t& TipoErrore, TSigningDeviceJoin& join,
                          const std::function<void()>& requireServiceConfiguration);
