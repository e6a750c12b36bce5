#pragma once
// Shared fixture of the stamp tests: a private settings and temporary folder per test, prompts
// that record messages and answer from a script, and image and command helpers.

#include <gtest/gtest.h>

#include <QImage>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/UserPrompts.h"

struct TProgramEnded {
    int code;
};

class TRecordingPrompts final : public TUserPrompts {
  public:
    int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons, int,
                   TMsgDlgButtons) override {
        messages.push_back(message);
        types.push_back(type);
        return Next();
    }
    int PlatformMessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons,
                           TMsgDlgButtons) override {
        messages.push_back(message);
        types.push_back(type);
        return Next();
    }
    bool SelectFiles(const std::string&, const std::string& initialFolder,
                     const std::string& filter, std::vector<std::string>& chosen) override {
        lastFolder = initialFolder;
        lastFilter = filter;
        if (filesToChoose.empty()) {
            return false;
        }
        chosen = filesToChoose;
        return true;
    }
    bool OpenDocument(const std::string&) override { return false; }
    [[noreturn]] void EndProgram(int code) override { throw TProgramEnded{code}; }

    std::deque<int> answers;
    std::vector<std::string> messages;
    std::vector<TMsgDlgType> types;
    std::vector<std::string> filesToChoose;
    std::string lastFolder, lastFilter;

  private:
    int Next() {
        if (answers.empty()) {
            return mrOk;
        }
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

class StampTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root_;
    std::filesystem::path files_;
    TRecordingPrompts prompts_;
};

// The factory seal shipped with the program (2468 x 1127).
std::string FactorySealPath();
// The sample PDF documents shipped with the program.
std::string SamplePdfPath(const std::string& name);
// An image of one colour written to path (format from the extension).
std::string WriteSolidImage(const std::filesystem::path& path, int width, int height,
                            QColor colour = Qt::white);
// Pixels in rect whose red, green and blue are all below `below`.
int DarkPixels(const QImage& image, const QRect& rect, int below = 110);
// Runs a command (argv form, no shell); returns its exit code and fills its standard output.
int RunCommand(const std::vector<std::string>& argv, std::string& out);
// The texts zbarimg reads in an image file (raw, one symbol per entry).
std::vector<std::string> DecodeQR(const std::string& imagePath);
std::string Sha256sum(const std::string& path);

struct TTestPage {
    int width = 595;
    int height = 842;
    int rotate = 0;
};
// A small valid PDF with these pages (each with a black square near its lower left corner)
// written to path.
std::string WritePdf(const std::filesystem::path& path, const std::vector<TTestPage>& pages);
// The bytes of a file.
std::string Slurp(const std::filesystem::path& path);
