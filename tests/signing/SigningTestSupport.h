#pragma once
// Fixture of the signing tests: a private home (from the shell tests), the SoftHSM2 token as the
// configured smart card, a batch view that records what the batch does to the rows, and PIN
// answers given in order.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "signing/FirmaPades.h"
#include "signing/SigningPrompts.h"

class TScriptedSigningPrompts final : public TSigningPrompts {
  public:
    // PINs typed, in order; when none is left the dialog is cancelled.
    std::deque<std::string> pins;
    int pinAsked = 0;

    int AskPin(TSecretText& pin) override;
    // Remote credentials typed into the dialog; answered only when `remoteAnswers` is true,
    // otherwise the dialog is cancelled. Each request records its button caption.
    bool remoteAnswers = false;
    std::string remoteUser, remotePassword, remoteOTP;
    std::vector<std::string> remoteAsked;

    int AskRemoteCredentials(const std::string& okCaption, std::string& user, TSecretText& password,
                             TSecretText& otp) override;
    int AskChoice(const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
        return 2;
    }
};

class TRecordingView final : public TBatchView {
  public:
    std::vector<std::string> rows;
    // 'S' signed, 'F' failed; absent: no mark.
    std::map<int, char> marks;
    std::map<int, std::pair<std::string, std::string>> records;
    std::vector<std::string> status;
    int progressMax = 0, progressValue = 0;
    bool busy = false;
    bool indicatorHidden = false;
    // Called when the batch starts on a row (reads its path), as a user's click would land
    // while that file is being signed.
    std::function<void(int row)> onRowStart;

    int RowCount() override { return static_cast<int>(rows.size()); }
    std::string RowPath(int row) override {
        if (onRowStart) {
            onRowStart(row);
        }
        return rows[static_cast<std::size_t>(row)];
    }
    void MarkRowSigned(int row) override { marks[row] = 'S'; }
    void MarkRowFailed(int row) override { marks[row] = 'F'; }
    void AddFilePdfSignedToArrayNomeFile(const std::string& s, const std::string& e,
                                         int row) override {
        records[row] = {s, e};
    }
    void Lb_ActiveStepFirmaPades(int code, const std::vector<std::string>& values) override;
    void SetProgress(int, int maximum, int value) override {
        progressMax = maximum;
        progressValue = value;
    }
    void ShowProgress() override {}
    void HideActivityIndicator() override { indicatorHidden = true; }
    void SetBusyCursor(bool b) override { busy = b; }
    void ProcessMessages() override {}
    void Repaint() override {}

    // "SF-" style summary of the marks over every row.
    std::string Marks() const;
};

class SigningTest : public ShellTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A copy of a fixture of tests/data/pdf/document in the files folder.
    std::string Input(const std::string& fixture, const std::string& name) const;
    // Runs the batch over files in the given mode (1 PAdES by default) with the smart card.
    void RunBatch(const std::vector<std::string>& files, int mode = 1, int tipo = 1);
    // Entries of the files folder and of the program's private temporary folder.
    std::vector<std::string> FilesFolder() const;
    std::vector<std::string> PrivateTempEntries() const;

    TScriptedSigningPrompts signingPrompts_;
    TRecordingView view_;
};

std::string Fixture(const std::string& name);
// SHA-256 of a file as hex, for "unchanged" checks.
std::string FileDigest(const std::string& path);
