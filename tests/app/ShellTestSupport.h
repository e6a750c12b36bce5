#pragma once
// Shared fixture of the shell tests: a private home (settings, temporary and runtime folders) per
// test, and user prompts that answer from a script instead of showing anything.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/UserPrompts.h"

// Thrown where the program would end.
struct TProgramEnded {
    int code;
};

struct TPromptCall {
    bool platform = false;  // the platform's message box rather than the program's dialog
    std::string message;
    TMsgDlgType type = mtCustom;
    TMsgDlgButtons buttons = 0;
};

class TScriptedPrompts final : public TUserPrompts {
  public:
    int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons, int,
                   TMsgDlgButtons) override;
    int PlatformMessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                           TMsgDlgButtons) override;
    bool SelectFiles(const std::string& title, const std::string& initialFolder,
                     const std::string& filter, std::vector<std::string>& chosen) override;
    bool OpenDocument(const std::string& pathOrUrl) override;
    [[noreturn]] void EndProgram(int exitCode) override { throw TProgramEnded{exitCode}; }

    // Answers of the next questions, in order; when empty the left button is pressed.
    std::deque<int> answers;
    std::vector<TPromptCall> calls;
    // File chooser.
    bool chooserAccepts = true;
    std::vector<std::string> filesToChoose;
    std::string lastTitle, lastFolder, lastFilter;
    // Desktop "open".
    bool openSucceeds = true;
    std::vector<std::string> opened;

    std::vector<std::string> Messages() const;

  private:
    int Answer(TMsgDlgButtons buttons);
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a file of `size` bytes (sparse) and returns its path.
    std::string MakeFile(const std::string& name, std::uintmax_t size = 0) const;

    std::filesystem::path root_;
    std::filesystem::path files_;
    TScriptedPrompts prompts_;
};

std::string Slurp(const std::filesystem::path& path);
