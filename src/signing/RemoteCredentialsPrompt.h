#pragma once
// How the remote signing session asks the user for the service credentials. The desktop shell
// installs an object that shows the remote-signing dialog (TFrmFirmaRemota); the command-line
// signer answers from files; tests answer directly. Header only and free of Qt.

#include <openssl/crypto.h>

#include <string>

#include "app/UserPrompts.h"

// Captions of the dialog's OK button, which are also its two modes.
inline constexpr const char* FR_ModeFirma = "Firma";
inline constexpr const char* FR_ModeVerifica = "Verifica";
// What the hidden one-time-password field holds in "Verifica" mode (the credentials check calls
// only listCert, which does not look at it).
inline constexpr const char* FR_OTPPlaceholder = "12345678";
// Provider index of Aruba in the dialog's list (0 is "Selezionare il provider ...").
inline constexpr int FR_ProviderAruba = 1;

// What the dialog collected; the secrets are wiped when the object goes.
struct TRemoteCredentials {
    std::string User;
    std::string Password;
    std::string OTP;

    TRemoteCredentials() = default;
    TRemoteCredentials(const TRemoteCredentials&) = delete;
    TRemoteCredentials& operator=(const TRemoteCredentials&) = delete;
    ~TRemoteCredentials() { Clear(); }
    void Clear() noexcept {
        OPENSSL_cleanse(Password.data(), Password.size());
        OPENSSL_cleanse(OTP.data(), OTP.size());
        User.clear();
        Password.clear();
        OTP.clear();
    }
};

class TRemoteCredentialsPrompt {
  public:
    virtual ~TRemoteCredentialsPrompt() = default;

    // Shows the remote-signing dialog modally. `mode` is FR_ModeFirma (all three fields asked)
    // or FR_ModeVerifica (the OTP field hidden and holding FR_OTPPlaceholder); the provider
    // list is preset to `providerIndex` and the user field to `user`. Returns the modal result
    // (mrOk when confirmed; the dialog confirms only with every shown field filled) and then
    // fills `credentials` from EdUser, EdPassword and EdOTP.
    virtual int AskRemoteCredentials(const std::string& mode, int providerIndex,
                                     const std::string& user, TRemoteCredentials& credentials) = 0;
};

namespace remoteprompt_detail {
inline TRemoteCredentialsPrompt* installed = nullptr;
}

// Installs the prompt used from now on (nullptr: none, every request is cancelled). The caller
// keeps ownership.
inline void SetRemoteCredentialsPrompt(TRemoteCredentialsPrompt* prompt) {
    remoteprompt_detail::installed = prompt;
}

// The installed prompt, or null.
inline TRemoteCredentialsPrompt* RemoteCredentialsPrompt() {
    return remoteprompt_detail::installed;
}
