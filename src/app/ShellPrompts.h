#pragma once
// The real user prompts of the desktop program: the program's message dialog, the platform's
// message box, the file chooser and the desktop's "open".

#include "app/UserPrompts.h"

class TShellUserPrompts final : public TUserPrompts {
  public:
    int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                   int helpContext, TMsgDlgButtons defaultButton) override;
    int PlatformMessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                           TMsgDlgButtons defaultButton) override;
    bool SelectFiles(const std::string& title, const std::string& initialFolder,
                     const std::string& filter, std::vector<std::string>& chosen) override;
    bool OpenDocument(const std::string& pathOrUrl) override;
    [[noreturn]] void EndProgram(int exitCode) override;
};

// "Description|*.ext" -> "Description (*.ext)".
std::string QtFileFilter(const std::string& filter);
