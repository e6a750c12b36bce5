#pragma once
// The placement dialog: a page of the document with a red frame for the stamp, moved and
// resized by pointer, a page selector, and the choices to keep the position for every document
// and to save it in the settings. The signing step reaches it through TPlacementDialogPort, so
// the batch and the tests can answer it without widgets.

#include <QDialog>
#include <QImage>
#include <memory>
#include <string>

#include "stamp/FormPDFPlaceSignatureCalc.h"

class QCheckBox;
class QPdfDocument;
class QPushButton;
class QSpinBox;
class QWidget;

// What the signing step asks of the placement dialog.
class TPlacementDialogPort {
  public:
    virtual ~TPlacementDialogPort() = default;
    // Shows the dialog over state (FileName, PageNumber, PageCount, ConfX/Y, page sizes and
    // FreshStart filled). mrOk: PosX, PosY, W, H, PageNumber, PageWidth, PageHeight and Keep are
    // set. mrCancel: Stop and no Keep.
    virtual int ShowPlacement(TPlacementState& state) = 0;
};

class TFrmPDFPlaceSignature : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmPDFPlaceSignature(QWidget* parent = nullptr);
    ~TFrmPDFPlaceSignature() override;

    // The state the dialog reads and answers into; must outlive the showing.
    void SetState(TPlacementState* state) { state_ = state; }

    // Event handlers (public so that tests can drive them).
    void FormActivate();
    void ImgPaginaPdfMouseMove(int px, int py, bool leftHeld);
    void ImgPaginaPdfMouseLeave();
    void Sb_SelettorePaginaChange();
    void Sb_OKPositionClick();
    void Sb_GetConfiPositionClick();
    void Bt_AnnullaFirmaClick();

    const TPlacementFrame& Frame() const { return frame_; }
    const QImage& Preview() const { return preview_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

  private:
    void CaricaPagina(int page);
    void DisegnaTimbro();

    TPlacementState* state_ = nullptr;
    std::unique_ptr<QPdfDocument> FPdf;
    QWidget* ImgPaginaPdf = nullptr;
    QCheckBox* Cb_MantieniPerTuttiDocumenti = nullptr;
    QCheckBox* Cb_SalvaInConfigurazione = nullptr;
    QSpinBox* Sb_SelettorePagina = nullptr;
    QPushButton* Sb_OkPosition = nullptr;
    QPushButton* Sb_Riposiziona = nullptr;
    QPushButton* Sb_AnnullaFirma = nullptr;
    TPlacementFrame frame_;
    QImage clean_;
    QImage preview_;
    bool loading_ = false;
    bool closing_ = false;
    int loadedPage_ = 0;
    QString loadedFile_;
};

// The real dialog behind the port: created on first use, kept for the program's life.
class TPlacementDialogRunner : public TPlacementDialogPort {
  public:
    explicit TPlacementDialogRunner(QWidget* parent = nullptr) : parent_(parent) {}
    int ShowPlacement(TPlacementState& state) override;
    TFrmPDFPlaceSignature* Dialog() const { return dialog_; }

  private:
    QWidget* parent_;
    TFrmPDFPlaceSignature* dialog_ = nullptr;
    std::unique_ptr<TFrmPDFPlaceSignature> owned_;
};

// Where the stamp of one document goes, in unrotated page space, ready for the widget.
struct TStampPosition {
    int Page = 1;  // 1-based
    int X = 0;
    int Y = 0;
    int Width = 0;  // points across the unrotated page (H for pages turned by 90 or 270)
    int Height = 0;
    int QuarterTurn = 0;  // the stamp file was turned by this much
};

// The signing step's placement for one document with a visible signature: default page and
// position from the settings, the dialog when the page format asks for it (or the kept choice),
// the stamp file turned for the page's rotation and the position converted. pdfPath is what the
// dialog renders; document is the same file opened by the engine (page rotation). Returns false
// when the document must not be signed (the user cancelled; state.Stop tells the batch to stop).
// Throws std::runtime_error when the PDF cannot be rendered.
bool PosizionaTimbro(const std::string& pdfPath, const TPDFDocument& document,
                     const std::string& stampPath, TPlacementState& state,
                     TPlacementDialogPort& dialog, TStampPosition& out);
