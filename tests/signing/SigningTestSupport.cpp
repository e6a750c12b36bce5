/*
 * Lets signing tests run without a user or a real card. Set-up points GD_Config at a software
 * token and installs prompts that answer from prepared values. A test then copies a PDF with Input
 * and passes the paths to RunBatch, which drives DoFirmaPAdES with a recording view. Afterwards it
 * reads the marks, status lines and folder listings. Tear-down removes the prompts and closes the
 * token before the base class cleans up.
 */
#include "SigningTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "SignedPdfCheck.h"
#include "SoftHsmToken.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "signing/FormFirmaRemota.h"
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"
#include "signing/FormPin.h"
#include "signing/SigningComponents.h"

namespace fs = std::filesystem;

namespace {
// The token is made before any test moves the temporary folder, and the signing components and
// dialogs go before the application does.
class TSigningEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { SoftHsmToken::Get(); }
    void TearDown() override {
        ReleaseSigningComponents();
        DestroyFrmPin();
        DestroyFrmFirmaRemota();
        DestroyFR_SCardOrReomota();
    }
};
// Initialising this constant registers the environment before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TSigningEnvironment);
}  // namespace

// Each call uses up one queued PIN. With one queued, a second call cancels and leaves the argument
// alone, yet pinAsked still reaches 2.
int TScriptedSigningPrompts::AskPin(TSecretText& pin) {
    ++pinAsked;
    if (pins.empty()) {
        return mrCancel;
    }
    pin.Value() = pins.front();
    pins.pop_front();
    return mrOk;
}

int TScriptedSigningPrompts::AskRemoteCredentials(const std::string& okCaption, std::string& user,
                                                  TSecretText& password, TSecretText& otp) {
    // Recorded before the answer is chosen, so cancelled requests are listed too.
    remoteAsked.push_back(okCaption);
    if (!remoteAnswers) {
        return mrCancel;
    }
    user = remoteUser;
    password.Value() = remotePassword;
    otp.Value() = remoteOTP;
    return mrOk;
}

// Joins the code and its values with spaces: code 3 with "a" and "b" is stored as "3 a b".
void TRecordingView::Lb_ActiveStepFirmaPades(int code, const std::vector<std::string>& values) {
    std::string text = std::to_string(code);
    for (const auto& v : values) {
        text += " " + v;
    }
    status.push_back(text);
}

// Gives one character per row in row order, with a dash for an unmarked row: three rows with only
// row 1 marked X read "-X-".
std::string TRecordingView::Marks() const {
    std::string out;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto it = marks.find(row);
        out += it == marks.end() ? '-' : it->second;
    }
    return out;
}

std::string Fixture(const std::string& name) {
    return std::string(ZS_TEST_DATA_DIR) + "/pdf/document/" + name;
}

std::string FileDigest(const std::string& path) {
    return Sha256Hex(signcheck::ReadFile(path));
}

void SigningTest::SetUp() {
    ShellTest::SetUp();
    const SoftHsmToken& token = SoftHsmToken::Get();
    GD_Config.TipoSSCD = 1;
    GD_Config.SC_DriverPKCS11 = token.ModulePath();
    GD_Config.SC_Slot = token.SlotDescription();
    GD_Config.SC_Cert = "Subject: ROSSI MARIO, Issuer: ZeltaSign Test Qualified CA";
    GD_Config.PadesVisibileSignature = 0;
    // One PIN is queued, so a test expecting a second request must add another.
    signingPrompts_.pins = {token.Pin()};
    SetSigningPrompts(&signingPrompts_);
}

void SigningTest::TearDown() {
    // The prompts are a member of this fixture, so the pointer must be cleared before the fixture
    // is destroyed.
    SetSigningPrompts(nullptr);
    SigningComponents().CloseToken();
    ShellTest::TearDown();
}

// Works on a copy, so signing does not touch the shared test data.
std::string SigningTest::Input(const std::string& fixture, const std::string& name) const {
    const std::string path = (files_ / name).string();
    signcheck::WriteFile(path, signcheck::ReadFile(Fixture(fixture)));
    return path;
}

void SigningTest::RunBatch(const std::vector<std::string>& files, int mode, int tipo) {
    view_.rows = files;
    // Marks are keyed by row number, so old ones would show against the new files. The status list
    // is not cleared here.
    view_.marks.clear();
    DoFirmaPAdES(view_, mode, tipo);
}

std::vector<std::string> SigningTest::FilesFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SigningTest::PrivateTempEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp", ec)) {
        if (!entry.is_directory()) {
            names.push_back(entry.path().string());
        }
    }
    return names;
}
