// The main window as the batch sees it: rows, marks, status line, progress bar and cursor.
#include <QCoreApplication>
#include <QProgressBar>

#include "app/ChangeCursor.h"
#include "app/FormMain.h"
#include "signing/FirmaPades.h"

namespace {

// Adapter that lets DoFirmaPAdES work on TBatchView without knowing the window; each call is
// passed on to the form or to Qt.
class TFormBatchView final : public TBatchView {
  public:
    explicit TFormBatchView(TForm1& form) : form_(form) {}

    int RowCount() override { return form_.ItemCount(); }
    std::string RowPath(int row) override { return form_.ItemPath(row); }
    void MarkRowSigned(int row) override { form_.MarkRowSigned(row); }
    void MarkRowFailed(int row) override { form_.MarkRowFailed(row); }
    void AddFilePdfSignedToArrayNomeFile(const std::string& signedCopy,
                                         const std::string& encryptedCopy, int row) override {
        form_.AddFilePdfSignedToArrayNomeFile(signedCopy, encryptedCopy, row);
    }
    void Lb_ActiveStepFirmaPades(int code, const std::vector<std::string>& values) override {
        form_.Lb_ActiveStepFirmaPades(code, values);
    }
    void SetProgress(int minimum, int maximum, int value) override {
        // The range goes first because QProgressBar ignores a value outside its current range:
        // with 0 to 10 still set, a value of 20 would be lost.
        form_.ProgressBar()->setRange(minimum, maximum);
        form_.ProgressBar()->setValue(value);
    }
    void ShowProgress() override { form_.ProgressBar()->show(); }
    void HideActivityIndicator() override { form_.ActivityIndicator()->hide(); }
    void SetBusyCursor(bool busy) override { SetForcedCursor(busy ? crHourGlass : crDefault); }
    // Handles pending events and returns, so other handlers of the window can run in the middle of
    // a batch.
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    void Repaint() override { form_.repaint(); }

  private:
    // Not owned; the form must outlive the view.
    TForm1& form_;
};

}  // namespace

// The view lives on this stack frame, so DoFirmaPAdES must not keep it after returning.
void RunSigningBatch(TForm1& form, int SignatureMode, int TipoSSCD) {
    TFormBatchView view(form);
    DoFirmaPAdES(view, SignatureMode, TipoSSCD);
}
