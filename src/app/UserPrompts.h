#pragma once
// The one door between the program's logic and the user: messages, questions, the file chooser,
// opening documents and addresses, and ending the program. The desktop shell installs the real
// dialogs at start-up; tests install an object that answers without showing anything. Header only
// and free of Qt, so every subsystem can ask the user something without linking the shell.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

enum TMsgDlgType : int {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
};

// A set of buttons, one bit per button (counted over 16 bits).
using TMsgDlgButtons = std::uint16_t;
inline constexpr TMsgDlgButtons mbYes = 1;
inline constexpr TMsgDlgButtons mbNo = 2;
inline constexpr TMsgDlgButtons mbOK = 4;
inline constexpr TMsgDlgButtons mbCancel = 8;
inline constexpr TMsgDlgButtons mbAbort = 16;
inline constexpr TMsgDlgButtons mbRetry = 32;
inline constexpr TMsgDlgButtons mbIgnore = 64;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
inline constexpr TMsgDlgButtons mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

// Modal results of the dialogs.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

class TUserPrompts {
  public:
    virtual ~TUserPrompts() = default;

    // The program's own message dialog; returns the modal result of the pressed button.
    virtual int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                           int helpContext, TMsgDlgButtons defaultButton) = 0;

    // The platform's standard message box, for the few places that must not depend on the
    // program's own dialog; returns the modal result.
    virtual int PlatformMessageDlg(const std::string& message, TMsgDlgType type,
                                   TMsgDlgButtons buttons, TMsgDlgButtons defaultButton) = 0;

    // File chooser for existing files; `filter` is "Description|*.ext". Returns false when the
    // user cancelled; `chosen` then stays empty.
    virtual bool SelectFiles(const std::string& title, const std::string& initialFolder,
                             const std::string& filter, std::vector<std::string>& chosen) = 0;

    // Opens a local file or an address with the system's default application; false when the
    // system could not open it (for a file: no application is associated with its type).
    virtual bool OpenDocument(const std::string& pathOrUrl) = 0;

    // Ends the program after a message told the user why. Never returns.
    [[noreturn]] virtual void EndProgram(int exitCode) = 0;
};

// Used while no one has installed prompts (before start-up, or in tests of non-interactive
// code): nothing is shown, every question gets no answer.
class TSilentUserPrompts final : public TUserPrompts {
  public:
    int MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons, int, TMsgDlgButtons) override {
        return mrNone;
    }
    int PlatformMessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons,
                           TMsgDlgButtons) override {
        return mrNone;
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>&) override {
        return false;
    }
    bool OpenDocument(const std::string&) override { return false; }
    [[noreturn]] void EndProgram(int exitCode) override { std::exit(exitCode); }
};

namespace userprompts_detail {
inline TUserPrompts* installed = nullptr;
}

// Installs the prompts used from now on (nullptr goes back to the silent ones). The caller keeps
// ownership and must keep the object alive while it is installed.
inline void SetUserPrompts(TUserPrompts* prompts) {
    userprompts_detail::installed = prompts;
}

inline TUserPrompts& UserPrompts() {
    static TSilentUserPrompts silent;
    return userprompts_detail::installed != nullptr ? *userprompts_detail::installed : silent;
}

// The program's message dialog (help context ignored; the default button is the one Enter presses).
inline int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                      int helpContext) {
    return UserPrompts().MessageDlg(message, type, buttons, helpContext, 0);
}
inline int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                      int helpContext, TMsgDlgButtons defaultButton) {
    return UserPrompts().MessageDlg(message, type, buttons, helpContext, defaultButton);
}

// Ends the program through the installed prompts.
[[noreturn]] inline void EndProgram(int exitCode = 1) {
    UserPrompts().EndProgram(exitCode);
    std::abort();  // an implementation that came back would be a programming error
}
