/*
 * Lets the user drag and size a stamp frame over a rendered PDF page and returns the chosen place,
 * size and page. TPlacementDialogRunner lends the dialog a TPlacementState for the length of one
 * exec; showing it runs FormActivate, which loads the page through CaricaPagina. Pointer events
 * from the page widget go to frame_, which holds the geometry, and DisegnaTimbro redraws the frame
 * over an untouched copy of the page. Confirming copies the result into the state, while
 * cancelling sets its Stop flag. Both set FreshStart, so the next opening takes its values from
 * the state and settings again.
 */
#include "stamp/FormPDFPlaceSignature.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace {

// The page bitmap, shown unscaled at the top left so that pointer coordinates are its pixels.
class TPagePreview final : public QWidget {
  public:
    explicit TPagePreview(TFrmPDFPlaceSignature* owner) : QWidget(owner), owner_(owner) {
        // Without tracking, Qt sends move events only while a button is down, and the cursor could
        // not show in advance whether a press would move or resize.
        setMouseTracking(true);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QPoint(0, 0), owner_->Preview());
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Where the button goes down decides between moving and resizing.
        const QPoint at = e->position().toPoint();
        owner_->ImgPaginaPdfMouseMove(at.x(), at.y(), false);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint at = e->position().toPoint();
        // The comparison is exact: left and right held together do not count as a left drag.
        owner_->ImgPaginaPdfMouseMove(at.x(), at.y(), e->buttons() == Qt::LeftButton);
    }
    void leaveEvent(QEvent*) override { owner_->ImgPaginaPdfMouseLeave(); }

  private:
    TFrmPDFPlaceSignature* owner_;
};

constexpr int kPanelHeight = 64;

QSize ScreenSize(const QWidget* w) {
    const QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
    // The fixed size is only a fallback for when Qt reports no screen, so that the scale can still
    // be computed.
    return screen != nullptr ? screen->geometry().size() : QSize(1920, 1080);
}

}  // namespace

TFrmPDFPlaceSignature::TFrmPDFPlaceSignature(QWidget* parent)
    : QDialog(parent), FPdf(std::make_unique<QPdfDocument>()) {
    setObjectName(QStringLiteral("FrmPDFPlaceSignature"));
    setWindowTitle(QStringLiteral("Selezionare la posizione della firma"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ImgPaginaPdf = new TPagePreview(this);
    ImgPaginaPdf->setObjectName(QStringLiteral("ImgPaginaPdf"));
    layout->addWidget(ImgPaginaPdf, 1, Qt::AlignLeft | Qt::AlignTop);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFixedHeight(kPanelHeight);
    // Two rows, so that the controls fit under a portrait page on a small screen.
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* buttons = new QHBoxLayout;
    rows->addLayout(row);
    rows->addLayout(buttons);
    Cb_MantieniPerTuttiDocumenti =
        new QCheckBox(QStringLiteral("Mantieni per i tutti documenti"), panel);
    Cb_MantieniPerTuttiDocumenti->setObjectName(QStringLiteral("Cb_MantieniPerTuttiDocumenti"));
    Cb_MantieniPerTuttiDocumenti->setToolTip(QStringLiteral(
        "Mantine la posizione della firma per tutti i documenti selezionati che verranno "
        "firmati senza più chiedere il posizionamento."));
    Cb_SalvaInConfigurazione = new QCheckBox(QStringLiteral("Salva nella configurazione"), panel);
    Cb_SalvaInConfigurazione->setObjectName(QStringLiteral("Cb_SalvaInConfigurazione"));
    Cb_SalvaInConfigurazione->setToolTip(
        QStringLiteral("Salva la posizione della firma nella configurazione in modo da "
                       "proporla per ogni documento."));
    Sb_SelettorePagina = new QSpinBox(panel);
    Sb_SelettorePagina->setObjectName(QStringLiteral("Sb_SelettorePagina"));
    Sb_SelettorePagina->setToolTip(QStringLiteral("Selezionare la pagina su cui firmare"));
    Sb_SelettorePagina->setMinimum(1);
    Sb_OkPosition = new QPushButton(QStringLiteral("Procedere con la firma"), panel);
    Sb_OkPosition->setObjectName(QStringLiteral("Sb_OkPosition"));
    Sb_Riposiziona =
        new QPushButton(QStringLiteral("Riposiziona ai valori salvati nel setup"), panel);
    Sb_Riposiziona->setObjectName(QStringLiteral("Sb_Riposiziona"));
    Sb_AnnullaFirma = new QPushButton(QStringLiteral("Annullla la firma"), panel);
    Sb_AnnullaFirma->setObjectName(QStringLiteral("Sb_AnnullaFirma"));
    Sb_OkPosition->setAutoDefault(false);
    Sb_Riposiziona->setAutoDefault(false);
    Sb_AnnullaFirma->setAutoDefault(false);
    row->addWidget(Cb_MantieniPerTuttiDocumenti);
    row->addWidget(Cb_SalvaInConfigurazione);
    row->addStretch(1);
    row->addWidget(Sb_SelettorePagina);
    buttons->addStretch(1);
    buttons->addWidget(Sb_OkPosition);
    buttons->addWidget(Sb_Riposiziona);
    buttons->addWidget(Sb_AnnullaFirma);
    layout->addWidget(panel);

    connect(Sb_SelettorePagina, &QSpinBox::valueChanged, this,
            [this] { Sb_SelettorePaginaChange(); });
    connect(Sb_OkPosition, &QPushButton::clicked, this, [this] { Sb_OKPositionClick(); });
    connect(Sb_Riposiziona, &QPushButton::clicked, this, [this] { Sb_GetConfiPositionClick(); });
    connect(Sb_AnnullaFirma, &QPushButton::clicked, this, [this] { Bt_AnnullaFirmaClick(); });
}

// Defined here, where QPdfDocument is a complete type, as the unique_ptr needs in order to delete
// it.
TFrmPDFPlaceSignature::~TFrmPDFPlaceSignature() = default;

void TFrmPDFPlaceSignature::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    try {
        // CaricaPagina throws when the PDF cannot be loaded. The exception is caught here because
        // it must not travel through Qt's event delivery.
        FormActivate();
    } catch (const std::exception& e) {
        // Nothing to place the stamp on: the document is not signed.
        WriteLog(1, "FormPDFPlaceSignature", "FormActivate",
                 ExceptionLogText("Exception", e.what()));
        Bt_AnnullaFirmaClick();
    }
}

void TFrmPDFPlaceSignature::FormActivate() {
    raise();
    activateWindow();
    // The state is attached only while ShowPlacement runs, so without it there is no document to
    // load.
    if (state_ == nullptr) {
        return;
    }
    // This runs once per opening. Clearing the flag keeps a later show event from resetting the
    // size and the selector.
    if (state_->FreshStart) {
        state_->FreshStart = false;
        // The preview of an earlier document may still exist, so an unblocked value change would
        // make Sb_SelettorePaginaChange load a page before the frame has been started.
        const QSignalBlocker block(Sb_SelettorePagina);
        Sb_SelettorePagina->setMinimum(1);
        Sb_SelettorePagina->setMaximum(std::max(1, state_->PageCount));
        Sb_SelettorePagina->setValue(state_->PageNumber);
        state_->W = GD_Config.PadesDimensionX;
        state_->H = GD_Config.PadesDimensionY;
        frame_.Start(state_->W, state_->H, GD_SignatureMode == 0, GD_PageFormatCode);
        state_->SizeRatio = frame_.Ratio();
    }
    Cb_MantieniPerTuttiDocumenti->setChecked(false);
    Cb_SalvaInConfigurazione->setChecked(false);
    CaricaPagina(state_->PageNumber);
}

// Loads, scales and draws one page, counted from 1. The caller must have checked state_, which is
// used here without a test. While loading_ is set, changes of the page selector are ignored; it is
// cleared before the throw as well, or the selector would stay dead.
void TFrmPDFPlaceSignature::CaricaPagina(int page) {
    loading_ = true;
    const QString file = QString::fromStdString(state_->FileName);
    // The open document is reused while the path stays the same, so turning pages does not parse
    // the file again.
    if (FPdf->status() != QPdfDocument::Status::Ready || loadedFile_ != file) {
        FPdf->close();
        if (FPdf->load(file) != QPdfDocument::Error::None) {
            loading_ = false;
            throw std::runtime_error("Cannot render the PDF " + state_->FileName);
        }
        loadedFile_ = file;
    }
    const int count = FPdf->pageCount();
    // With 3 pages, a request for page 7 becomes 3 and a request for 0 becomes 1. The selector is
    // then set to the corrected number, with its range taken from the document itself.
    page = std::clamp(page, 1, std::max(1, count));
    {
        const QSignalBlocker block(Sb_SelettorePagina);
        Sb_SelettorePagina->setRange(1, std::max(1, count));
        Sb_SelettorePagina->setValue(page);
    }
    loadedPage_ = page;
    const QSizeF size = FPdf->pagePointSize(page - 1);
    const QSize screen = ScreenSize(this);
    // The scale is in points per pixel, so sizes are divided by it: a page 600 points wide at
    // scale 0.75 is shown 800 pixels wide.
    const double s = CalcolaScala(size.width(), size.height(), screen.width(), screen.height());
    const int bw = RoundEven(size.width() / s);
    const int bh = RoundEven(size.height() / s);
    // Rendered at the screen's pixel density, shown at bw x bh.
    const qreal dpr = devicePixelRatioF();
    // Rounding up keeps the bitmap from falling short of the shown area: 601 pixels at density
    // 1.25 give 751.25, hence 752.
    const QSize pixels(static_cast<int>(std::ceil(bw * dpr)),
                       static_cast<int>(std::ceil(bh * dpr)));
    QImage rendered = FPdf->render(page - 1, pixels);
    // Page areas without content can come out transparent, so the page is painted over white. The
    // density is set only after this, so that both images are combined pixel for pixel.
    clean_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    clean_.fill(Qt::white);
    {
        QPainter p(&clean_);
        p.drawImage(QPoint(0, 0), rendered);
    }
    clean_.setDevicePixelRatio(dpr);
    frame_.LoadPage(s, bw, bh, size.height());
    // The frame goes back to the configured position on each load, so turning the page discards a
    // position dragged on the previous one.
    frame_.PlaceAt(state_->ConfX, state_->ConfY);
    ImgPaginaPdf->setFixedSize(bw, bh);
    // The window follows the page: a page shown at 600 by 800 gives a window of 625 by 909, made
    // of the page, the 64 pixel panel and margins. It is then centred by halving the space left on
    // the screen.
    resize(bw + 25, kPanelHeight + bh + 45);
    const QSize free = screen - QDialog::size();
    move(free.width() / 2, free.height() / 2);
    DisegnaTimbro();
    loading_ = false;
}

void TFrmPDFPlaceSignature::DisegnaTimbro() {
    // Drawing starts from the clean page each time; painting on the old preview would leave a
    // trail of frames during a drag.
    preview_ = clean_.copy();
    preview_.setDevicePixelRatio(clean_.devicePixelRatio());
    QPainter p(&preview_);
    QPen pen(QColor(255, 0, 0, 255));
    pen.setWidth(1);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const int x = RoundEven(frame_.AnchorX());
    const int y = RoundEven(frame_.AnchorY());
    // The anchor is the lower left corner of the frame while QRect wants the upper left, so the
    // height is subtracted: anchor y 300 and height 50 give a top of 250.
    p.drawRect(QRect(x, y - frame_.FrameHeight(), frame_.FrameWidth(), frame_.FrameHeight()));
    p.end();
    ImgPaginaPdf->update();
}

// Takes presses, hovering and drags alike, in pixels of the shown page. The page is redrawn only
// when frame_ reports a change.
void TFrmPDFPlaceSignature::ImgPaginaPdfMouseMove(int px, int py, bool leftHeld) {
    if (preview_.isNull()) {
        return;
    }
    if (frame_.PointerMove(px, py, leftHeld)) {
        DisegnaTimbro();
    }
    // During a drag the cursor keeps the shape it had at the press, even if the pointer crosses
    // into the other zone.
    if (!leftHeld) {
        ImgPaginaPdf->setCursor(frame_.Cursor() == TPlacementCursor::Resize ? Qt::SizeFDiagCursor
                                                                            : Qt::SizeAllCursor);
    }
}

void TFrmPDFPlaceSignature::ImgPaginaPdfMouseLeave() {
    ImgPaginaPdf->setCursor(Qt::ArrowCursor);
}

void TFrmPDFPlaceSignature::Sb_SelettorePaginaChange() {
    // Ignores changes made before a first page exists, during a load or with no state attached;
    // CaricaPagina relies on this last check.
    if (preview_.isNull() || loading_ || state_ == nullptr) {
        return;
    }
    CaricaPagina(Sb_SelettorePagina->value());
}

void TFrmPDFPlaceSignature::Sb_GetConfiPositionClick() {
    if (state_ == nullptr) {
        return;
    }
    state_->W = GD_Config.PadesDimensionX;
    state_->H = GD_Config.PadesDimensionY;
    frame_.Start(state_->W, state_->H, GD_SignatureMode == 0, GD_PageFormatCode);
    // The state's page number changes only on confirmation, so this also returns to the page the
    // dialog opened with, not the one now in the selector.
    CaricaPagina(state_->PageNumber);
}

void TFrmPDFPlaceSignature::Sb_OKPositionClick() {
    if (state_ == nullptr) {
        return;
    }
    state_->PosX = frame_.ChosenX();
    state_->PosY = frame_.ChosenY();
    state_->PageNumber = Sb_SelettorePagina->value();
    state_->W = frame_.W();
    state_->H = frame_.H();
    // The position belongs to the page it was chosen on.
    const QSizeF size = FPdf->pagePointSize(loadedPage_ - 1);
    // The fraction is cut off: a width of 595.28 points is stored as 595.
    state_->PageWidth = static_cast<int>(size.width());
    state_->PageHeight = static_cast<int>(size.height());
    if (Cb_SalvaInConfigurazione->isChecked()) {
        // The sign of the saved value is kept, because a negative one counts from the far edge. On
        // a page 595 wide, a chosen x of 400 is saved as 400, or as -195 if the old value was
        // negative.
        GD_Config.PadesPositionX =
            GD_Config.PadesPositionX < 0 ? state_->PosX - state_->PageWidth : state_->PosX;
        GD_Config.PadesPositionY =
            GD_Config.PadesPositionY < 0 ? state_->PosY - state_->PageHeight : state_->PosY;
        // Pages follow the same rule. Negative values count from the end, so in a 10 page document
        // page 10 becomes -1 and page 9 becomes -2; otherwise the number is counted from zero and
        // page 3 becomes 2.
        GD_Config.PadesPagePos = GD_Config.PadesPagePos < 0
                                     ? -(FPdf->pageCount() - state_->PageNumber + 1)
                                     : state_->PageNumber - 1;
        WriteSettings();
        GD_Config.PadesDimensionX = state_->W;
        GD_Config.PadesDimensionY = state_->H;
    }
    state_->Keep = Cb_MantieniPerTuttiDocumenti->isChecked();
    state_->FreshStart = true;
    // Marks the closing as intended, so that a reject arriving while done runs is not taken for a
    // cancel that would overwrite the accepted state.
    closing_ = true;
    done(mrOk);
    closing_ = false;
}

// Also called by reject and by showEvent after a failed load, so it must work without a state.
// Clearing Keep prevents a cancelled position from being carried over to further documents.
void TFrmPDFPlaceSignature::Bt_AnnullaFirmaClick() {
    WriteLog(1, "FormPDFPlaceSignature", "Bt_AnnullaFirmaClick", "");
    Cb_MantieniPerTuttiDocumenti->setChecked(false);
    if (state_ != nullptr) {
        state_->Keep = false;
        state_->Stop = true;
        state_->FreshStart = true;
    }
    closing_ = true;
    done(mrCancel);
    closing_ = false;
}

void TFrmPDFPlaceSignature::reject() {
    // Escape and the window's close box cancel the signature like the button.
    if (!closing_) {
        Bt_AnnullaFirmaClick();
    }
}

// The dialog is created once and reused. With a parent, Qt's parent ownership deletes it; without
// one, owned_ does.
int TPlacementDialogRunner::ShowPlacement(TPlacementState& state) {
    if (dialog_ == nullptr) {
        if (parent_ != nullptr) {
            dialog_ = new TFrmPDFPlaceSignature(parent_);
        } else {
            owned_ = std::make_unique<TFrmPDFPlaceSignature>();
            dialog_ = owned_.get();
        }
    }
    dialog_->SetState(&state);
    const int result = dialog_->exec();
    // The state belongs to the caller and may be gone after this returns, so the pointer is
    // dropped; the handlers test it for null.
    dialog_->SetState(nullptr);
    return result == mrOk ? mrOk : mrCancel;
}
