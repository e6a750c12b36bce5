/*
 * Isolates each shell test from the machine and from the tests before it. SetUp builds a fresh
 * folder tree, points the environment at it, resets the program's globals and installs the
 * scripted prompts; TearDown detaches the prompts, stops the log writer and then deletes the tree.
 * The prompt methods record what they were asked and reply from fields of the same object, so a
 * test fills in the script, runs program code and then inspects the records.
 */
#include "ShellTestSupport.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/FormAbout.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "app/MsgDlgMA.h"
#include "app/MyFontSelection.h"

namespace fs = std::filesystem;

int TScriptedPrompts::Answer(TMsgDlgButtons buttons) {
    // Both kinds of message box draw on this one queue, so a script lists its answers in the order
    // the boxes appear, whichever kind they are. With {mrYes, mrNo} the first question gets mrYes,
    // the second mrNo and a third its left button.
    if (!answers.empty()) {
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return MsgDlgButtonLayout(buttons).leftResult;
}

int TScriptedPrompts::MessageDlg(const std::string& message, TMsgDlgType type,
                                 TMsgDlgButtons buttons, int, TMsgDlgButtons) {
    calls.push_back({false, message, type, buttons});
    return Answer(buttons);
}

int TScriptedPrompts::PlatformMessageDlg(const std::string& message, TMsgDlgType type,
                                         TMsgDlgButtons buttons, TMsgDlgButtons) {
    calls.push_back({true, message, type, buttons});
    return Answer(buttons);
}

bool TScriptedPrompts::SelectFiles(const std::string& title, const std::string& initialFolder,
                                   const std::string& filter, std::vector<std::string>& chosen) {
    lastTitle = title;
    lastFolder = initialFolder;
    lastFilter = filter;
    chosen.clear();
    if (!chooserAccepts) {
        return false;
    }
    chosen = filesToChoose;
    return true;
}

bool TScriptedPrompts::OpenDocument(const std::string& pathOrUrl) {
    opened.push_back(pathOrUrl);
    return openSucceeds;
}

std::vector<std::string> TScriptedPrompts::Messages() const {
    std::vector<std::string> out;
    for (const auto& call : calls) {
        out.push_back(call.message);
    }
    return out;
}

void ShellTest::SetUp() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zs-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* sub : {"config", "tmp", "run", "files", "data", "share", "xdg"}) {
        fs::create_directories(root_ / sub);
    }
    ::chmod((root_ / "run").c_str(), 0700);
    files_ = root_ / "files";
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // The desktop's applications and their associations: none but what a test installs.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "xdg").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // The system's MIME database stays visible.
    std::error_code ignored;
    fs::create_directory_symlink("/usr/share/mime", root_ / "share" / "mime", ignored);
    InitGlobalDefinitions();
    // These globals live as long as the process; without the reset, values left by one test would
    // reach the next.
    GD_Config = Rec_GV{};
    GD_ProgramName = "ZeltaSign";
    GD_AppVersion = "1.0.0";
    GD_SignatureMode = 0;
    GD_ModeExtension = ".pdf";
    GD_MaxFiles = 200;
    GD_StopSigning = false;
    SetUserPrompts(&prompts_);
}

void ShellTest::TearDown() {
    // The prompts are a member of the fixture, so the program has to let go of the pointer before
    // the fixture is destroyed.
    SetUserPrompts(nullptr);
    ShutdownLogWriter();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string ShellTest::MakeFile(const std::string& name, std::uintmax_t size) const {
    const fs::path path = files_ / name;
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, size);
    return path.string();
}

std::string Slurp(const fs::path& path) {
    // A file that cannot be opened gives an empty string, not an error. Binary mode keeps line
    // ends as they are stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {
// The shared dialogs go before the application object does.
class TDialogsTeardown : public ::testing::Environment {
  public:
    void TearDown() override {
        DestroyFormMyFontSelection();
        DestroyFrmAbout();
        DestroyFrmMsgDlgMA();
    }
};
// Registering from a namespace-scope initializer gets this in before the tests run. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const kTeardown = ::testing::AddGlobalTestEnvironment(new TDialogsTeardown);
}  // namespace
