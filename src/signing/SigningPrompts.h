#pragma once
// The questions the signing sessions ask the user: the smart card PIN, the remote signing
// credentials and the three-way choice of the start-up checks. The desktop program installs the
// dialogs (FormPin, FormFirmaRemota, FormMsgDlgSmartCardFirmaRemota); tests install an object
// that answers without showing anything. Free of Qt.

#include <string>

#include "app/UserPrompts.h"

// A secret typed by the user (PIN, password, OTP); its bytes are wiped when it goes away.
class TSecretText {
  public:
    TSecretText() = default;
    ~TSecretText() { Wipe(); }
    TSecretText(const TSecretText&) = delete;
    TSecretText& operator=(const TSecretText&) = delete;

    std::string& Value() { return value_; }
    const std::string& Value() const { return value_; }
    bool Empty() const { return value_.empty(); }
    void Wipe() noexcept;

  private:
    std::string value_;
};

class TSigningPrompts {
  public:
    virtual ~TSigningPrompts() = default;

    // The PIN dialog (TFrmPin): mrOk with the typed PIN, or mrCancel.
    virtual int AskPin(TSecretText& pin) = 0;
    // The remote signing credentials (TFrmFirmaRemota) with okCaption on the confirm button
    // ("Firma" or "Verifica"); user is pre-filled with the stored user name. mrOk or mrCancel.
    virtual int AskRemoteCredentials(const std::string& okCaption, std::string& user,
                                     TSecretText& password, TSecretText& otp) = 0;
    // The three-way choice (TFR_SCardOrReomota): 1, 7 or 2 by the button pressed; an empty
    // caption hides its button.
    virtual int AskChoice(const std::string& message, const std::string& button1,
                          const std::string& button2, const std::string& button3) = 0;
};

// Installs the prompts used from now on (nullptr: none, every question is cancelled). The caller
// keeps ownership.
void SetSigningPrompts(TSigningPrompts* prompts);
TSigningPrompts* InstalledSigningPrompts();

// The desktop program's dialogs behind the questions above.
class TDialogSigningPrompts final : public TSigningPrompts {
  public:
    int AskPin(TSecretText& pin) override;
    int AskRemoteCredentials(const std::string& okCaption, std::string& user, TSecretText& password,
                             TSecretText& otp) override;
    int AskChoice(const std::string& message, const std::string& button1,
                  const std::string& button2, const std::string& button3) override;
};
