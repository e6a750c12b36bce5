/*
 * Lets the user choose how the signature stamp looks and where it sits on the page, and copies the
 * choices to GD_Config on saving. The first showing loads the settings, makes sure a seal picture
 * exists and displays a picture whose height to width ratio then ties the two size fields
 * together. An edit passes through an input filter, then the size and position checks, whose flags
 * decide the messages and whether saving is possible. Fields hold millimetres and the settings
 * hold points, so values are converted on loading and saving. A picture must have been shown
 * before ratio_ is used.
 */
#include "stamp/FormConfFormatoFirmaPAdES.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace {

constexpr const char* kUnit = "FormConfFormatoFirmaPAdES";
const QString kSizeError = QStringLiteral("La dimensione del timbro selezionata è troppo piccola.");
const QString kPositionError =
    QStringLiteral("La posizione selezionata del timbro eccede i margini della pagina.");

// Whole number of a field; false for anything else (empty, "-", letters, too long).
bool FieldInt(const QLineEdit* edit, long long& value) {
    bool ok = false;
    // A failed conversion stores 0, so callers that ignore the result go on with 0, not with the
    // value they had set before.
    value = edit->text().toLongLong(&ok);
    return ok;
}

QLabel* RedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: red"));
    label->setWordWrap(true);
    return label;
}

void SetErrorColour(QLineEdit* edit, bool error) {
    edit->setStyleSheet(error ? QStringLiteral("color: red") : QStringLiteral("color: black"));
}

std::string SealPath() {
    return GlobalIniDir + "/" + kSealFileName;
}

// Replaces the seal with the bytes of another picture in one step: a failed copy leaves the
// previous seal.
void ReplaceSeal(const std::string& from) {
    QFile source(QString::fromStdString(from));
    if (!source.open(QIODevice::ReadOnly)) {
        throw EStampError(source.errorString().toStdString());
    }
    // QSaveFile writes to a temporary file beside the target, so the current seal stays in place
    // until commit.
    QSaveFile target(QString::fromStdString(SealPath()));
    if (!target.open(QIODevice::WriteOnly)) {
        throw EStampError(target.errorString().toStdString());
    }
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        // An empty read before the end of the file is a failure; without this test the loop would
        // never finish.
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            throw EStampError(source.errorString().toStdString());
        }
    }
    if (!target.commit()) {
        throw EStampError(target.errorString().toStdString());
    }
}

}  // namespace

// Divides by the millimetres in one point (25.4 / 72) and rounds up: "10" gives 28.35, so 29.
// Negative values keep their sign, which marks a distance from the far edge, and ceil moves them
// towards zero: "-10" gives -28. Text that is not a whole number counts as 0.
int MmInPunti(const std::string& mm) {
    bool ok = false;
    const long long value = QString::fromStdString(mm).toLongLong(&ok);
    return static_cast<int>(std::ceil((ok ? value : 0) / 0.352777777));
}

// Also rounds up: 100 points are 35.28 mm and give "36".
std::string PuntiInMm(int points) {
    return std::to_string(static_cast<long long>(std::ceil(points * 0.352777778)));
}

// Only builds and connects the widgets. The fields stay empty and the paper list unfilled until
// FormActivate runs on the first showing.
TFR_ConfFirmPAdES::TFR_ConfFirmPAdES(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FR_ConfFirmPAdES"));
    setModal(true);
    setFixedSize(600, 395);
    auto* outer = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("TabControl1"));
    outer->addWidget(tabs_, 1);

    // Standard tab.
    auto* standard = new QWidget;
    auto* grid = new QGridLayout(standard);
    // The three radio buttons share this frame as parent, and that is what makes Qt treat them as
    // one exclusive group.
    auto* group = new QFrame(standard);
    group->setObjectName(QStringLiteral("DatiFirmatario"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    RB_SelDatiDaCert =
        new QRadioButton(QStringLiteral("Acquisire i dati del firmatario dal certificato"), group);
    RB_SelDatiDaCert->setObjectName(QStringLiteral("RB_SelDatiDaCert"));
    RB_SelDatiDaForm = new QRadioButton(
        QStringLiteral("Richiedere i dati del firmatario prima di firmare"), group);
    RB_SelDatiDaForm->setObjectName(QStringLiteral("RB_SelDatiDaForm"));
    RB_SelDatiDaImmagine = new QRadioButton(
        QStringLiteral("Non vengono inseriti dati del firmatario nel timbro."), group);
    RB_SelDatiDaImmagine->setObjectName(QStringLiteral("RB_SelDatiDaImmagine"));
    groupLayout->addWidget(RB_SelDatiDaCert);
    groupLayout->addWidget(RB_SelDatiDaForm);
    groupLayout->addWidget(RB_SelDatiDaImmagine);
    grid->addWidget(group, 0, 0, 1, 2);

    CB_DimensioneMinima = new QCheckBox(QStringLiteral("Imposta dimensione minima"), standard);
    CB_DimensioneMinima->setObjectName(QStringLiteral("CB_DimensioneMinima"));
    grid->addWidget(CB_DimensioneMinima, 1, 0, 1, 2);
    Lb_PadesPosQRCode = new QLabel(QStringLiteral("Posizione QR-Code"), standard);
    CB_PadesPosQRCode = new QComboBox(standard);
    CB_PadesPosQRCode->setObjectName(QStringLiteral("CB_PadesPosQRCode"));
    CB_PadesPosQRCode->addItems({QStringLiteral("Destra"), QStringLiteral("Sinistra")});
    Lb_PosizionamentoQRCode = new QLabel(QStringLiteral("Posizionamento QR-Code"), standard);
    CB_PosizionamentoQRCode = new QComboBox(standard);
    CB_PosizionamentoQRCode->setObjectName(QStringLiteral("CB_PosizionamentoQRCode"));
    CB_PosizionamentoQRCode->addItems(
        {QStringLiteral("Sovrapposto"), QStringLiteral("Affiancato")});
    grid->addWidget(Lb_PadesPosQRCode, 2, 0);
    grid->addWidget(CB_PadesPosQRCode, 3, 0);
    grid->addWidget(Lb_PosizionamentoQRCode, 4, 0);
    grid->addWidget(CB_PosizionamentoQRCode, 5, 0);

    auto* frame = new QFrame(standard);
    frame->setObjectName(QStringLiteral("FrameImgFirma"));
    frame->setStyleSheet(QStringLiteral("QFrame#FrameImgFirma { background: white; }"));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    ImgFirma = new QLabel(frame);
    ImgFirma->setObjectName(QStringLiteral("ImgFirma"));
    // ShowPicture scales to this size, so changing it changes the preview without further edits.
    ImgFirma->setFixedSize(246, 123);
    ImgFirma->setAlignment(Qt::AlignCenter);
    frameLayout->addWidget(ImgFirma);
    grid->addWidget(frame, 2, 1, 4, 1, Qt::AlignCenter);
    Bt_SelImgFirma = new QPushButton(QStringLiteral("Seleziona Immagine Firma"), standard);
    Bt_SelImgFirma->setObjectName(QStringLiteral("Bt_SelImgFirma"));
    Bt_ResetDefaultImg =
        new QPushButton(QStringLiteral("Ritorna all'Immagine di Default"), standard);
    Bt_ResetDefaultImg->setObjectName(QStringLiteral("Bt_ResetDefaultImg"));
    auto* sealButtons = new QHBoxLayout;
    sealButtons->addWidget(Bt_SelImgFirma);
    sealButtons->addWidget(Bt_ResetDefaultImg);
    grid->addLayout(sealButtons, 6, 1);
    // Repeats on this tab the size and position errors whose fields are on the advanced tab, so
    // that the reason for a disabled "Salva" can be seen from here.
    LbMsgErr = RedLabel(QString(), standard);
    LbMsgErr->setObjectName(QStringLiteral("LbMsgErr"));
    grid->addWidget(LbMsgErr, 7, 0, 1, 2);
    grid->setRowStretch(8, 1);
    tabs_->addTab(standard, QStringLiteral("Configurazione Standard"));

    // Advanced tab.
    auto* advanced = new QWidget;
    auto* form = new QGridLayout(advanced);
    CB_DimensioneFoglio = new QComboBox(advanced);
    CB_DimensioneFoglio->setObjectName(QStringLiteral("CB_DimensioneFoglio"));
    form->addWidget(new QLabel(QStringLiteral("Dimensione del foglio"), advanced), 0, 0);
    form->addWidget(CB_DimensioneFoglio, 0, 1);
    Lb_ControlloDimPagina = RedLabel(
        QStringLiteral("Nessun controllo sulla dimensione della pagina è possibile!"), advanced);
    Lb_ControlloDimPagina->setObjectName(QStringLiteral("Lb_ControlloDimPagina"));
    form->addWidget(Lb_ControlloDimPagina, 0, 2, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("Posizione della Firma X Y in mm"), advanced), 1, 0);
    Ed_PosX = new QLineEdit(advanced);
    Ed_PosX->setObjectName(QStringLiteral("Ed_PosX"));
    Ed_PosY = new QLineEdit(advanced);
    Ed_PosY->setObjectName(QStringLiteral("Ed_PosY"));
    // The limit counts the minus sign too, so a negative position has at most five digits.
    Ed_PosX->setMaxLength(6);
    Ed_PosY->setMaxLength(6);
    form->addWidget(Ed_PosX, 1, 1);
    form->addWidget(Ed_PosY, 1, 2);
    Lb_ErrorePosizioneFirma = RedLabel(kPositionError, advanced);
    Lb_ErrorePosizioneFirma->setObjectName(QStringLiteral("Lb_ErrorePosizioneFirma"));
    form->addWidget(Lb_ErrorePosizioneFirma, 2, 0, 1, 4);
    form->addWidget(
        new QLabel(QStringLiteral("Dimensione della Firma Larghezza Altezza in mm"), advanced), 3,
        0);
    Ed_DimX = new QLineEdit(advanced);
    Ed_DimX->setObjectName(QStringLiteral("Ed_DimX"));
    ED_DimY = new QLineEdit(advanced);
    ED_DimY->setObjectName(QStringLiteral("ED_DimY"));
    Ed_DimX->setMaxLength(4);
    ED_DimY->setMaxLength(4);
    form->addWidget(Ed_DimX, 3, 1);
    form->addWidget(ED_DimY, 3, 2);
    Lb_ErroreDimensioneFirma = RedLabel(kSizeError, advanced);
    Lb_ErroreDimensioneFirma->setObjectName(QStringLiteral("Lb_ErroreDimensioneFirma"));
    form->addWidget(Lb_ErroreDimensioneFirma, 4, 0, 1, 4);
    auto* pageLabel = new QLabel(
        QStringLiteral("Indica la pagina su cui apporre il timbro.  La prima pagina è la pagina "
                       "0.\nL'ultima pagina è la -1, la penultima è la -2 ecc. Il documento è "
                       "considerato un anello ."),
        advanced);
    pageLabel->setWordWrap(true);
    form->addWidget(pageLabel, 5, 0, 1, 3);
    Ed_PaginaConFirma = new QLineEdit(advanced);
    Ed_PaginaConFirma->setObjectName(QStringLiteral("Ed_PaginaConFirma"));
    form->addWidget(Ed_PaginaConFirma, 5, 3);
    CbAbilitaMultifirma =
        new QCheckBox(QStringLiteral("Abilitare possibilità di apporre più firme"), advanced);
    CbAbilitaMultifirma->setObjectName(QStringLiteral("CbAbilitaMultifirma"));
    CbAbilitaAllertMultifirma = new QCheckBox(
        QStringLiteral("Abilita la segnalazione che si sta firmando un documento già firmato"),
        advanced);
    CbAbilitaAllertMultifirma->setObjectName(QStringLiteral("CbAbilitaAllertMultifirma"));
    form->addWidget(CbAbilitaMultifirma, 6, 0, 1, 4);
    form->addWidget(CbAbilitaAllertMultifirma, 7, 0, 1, 4);
    form->setRowStretch(8, 1);
    tabs_->addTab(advanced, QStringLiteral("Configurazione Avanzata"));

    // Status bar.
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    SaveConf = new QPushButton(QStringLiteral("Salva"), this);
    SaveConf->setObjectName(QStringLiteral("SaveConf"));
    SaveConf->setToolTip(
        QStringLiteral("Salva le informazioni sul formato della firma nella configurazione."));
    Bt_Cancel = new QPushButton(QStringLiteral("Annulla"), this);
    Bt_Cancel->setObjectName(QStringLiteral("Bt_Cancel"));
    Bt_Cancel->setToolTip(
        QStringLiteral("Abbandona la funzione senza modificare la configurazione."));
    // Keeps Enter, pressed while typing in a field, from saving or closing the dialog through
    // these buttons.
    SaveConf->setAutoDefault(false);
    Bt_Cancel->setAutoDefault(false);
    bar->addWidget(SaveConf);
    bar->addWidget(Bt_Cancel);
    outer->addLayout(bar);

    // The signals clicked, activated and textEdited are emitted for user actions only, so the
    // values that FormActivate and the handlers set from code do not start another round of
    // updates.
    for (QRadioButton* rb : {RB_SelDatiDaCert, RB_SelDatiDaForm, RB_SelDatiDaImmagine}) {
        connect(rb, &QRadioButton::clicked, this, [this, rb] {
            rb->setChecked(true);
            Guarded("RadioButtonClick", [this] { AggiornaAnteprima(); });
        });
    }
    connect(CB_DimensioneMinima, &QCheckBox::clicked, this,
            [this] { Guarded("CB_DimensioneMinimaChange", [this] { AggiornaAnteprima(); }); });
    for (QComboBox* combo : {CB_PadesPosQRCode, CB_PosizionamentoQRCode}) {
        connect(combo, &QComboBox::activated, this, [this] {
            Guarded("QRCodeChange", [this] {
                // The preview comes first because moving the QR code can change the shape of the
                // stamp and so ratio_. The width is then worked out again from the height that the
                // preview left in the field.
                AggiornaAnteprima();
                AggiornaDimensioni(false);
            });
        });
    }
    // Unlike the other signals used here, this one also fires when code changes the index, which
    // is why FormActivate blocks it while filling the list.
    connect(CB_DimensioneFoglio, &QComboBox::currentIndexChanged, this,
            [this](int index) { PaperChanged(index); });
    connect(Ed_PosX, &QLineEdit::textEdited, this, [this] { PosTyped(Ed_PosX); });
    connect(Ed_PosY, &QLineEdit::textEdited, this, [this] { PosTyped(Ed_PosY); });
    connect(Ed_PaginaConFirma, &QLineEdit::textEdited, this,
            [this] { PosTyped(Ed_PaginaConFirma); });
    connect(Ed_DimX, &QLineEdit::textEdited, this, [this] { WidthTyped(); });
    connect(ED_DimY, &QLineEdit::textEdited, this, [this] { HeightTyped(); });
    connect(Bt_SelImgFirma, &QPushButton::clicked, this,
            [this] { Guarded("Bt_SelImgFirmaClick", [this] { SelImgFirmaClick(); }); });
    connect(Bt_ResetDefaultImg, &QPushButton::clicked, this,
            [this] { Guarded("Bt_ResetDefaultImgClick", [this] { ResetDefaultImgClick(); }); });
    connect(SaveConf, &QPushButton::clicked, this, [this] { SaveConfClick(); });
    connect(Bt_Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

// Wraps an action started by Qt, since an exception must not travel through Qt's event handling.
// The rest of the action is skipped, so a preview that fails to compose leaves the size fields as
// they were. The routine name only labels the log line.
template <typename F>
void TFR_ConfFirmPAdES::Guarded(const char* routine, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        WriteLog(1, kUnit, routine, ExceptionLogText("Exception", e.what()));
        MessageDlg(e.what(), mtError, mbOK, 0);
    }
}

void TFR_ConfFirmPAdES::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Guarded("FormActivate", [this] { FormActivate(); });
}

// Raises the window, sets the title and goes to the first tab on each showing, but loads the
// values only once, so showing the dialog again keeps what the user has typed.
void TFR_ConfFirmPAdES::FormActivate() {
    raise();
    setWindowTitle(QString::fromStdString(GD_ProgramName) +
                   QStringLiteral(" Configurazione aspetto della firma"));
    tabs_->setCurrentIndex(0);
    if (initialised_) {
        return;
    }
    // Set before the loading starts, so a failure further down is reported once and not repeated
    // at the next showing.
    initialised_ = true;
    LbMsgErr->clear();
    LbMsgErr->hide();
    sizeError_ = posErrorX_ = posErrorY_ = false;
    Lb_ErrorePosizioneFirma->hide();
    Lb_ErroreDimensioneFirma->hide();
    Lb_ControlloDimPagina->hide();
    CB_DimensioneMinima->setChecked(false);

    // In this mode the QR controls have no use and are hidden, and the lower size limit is a fixed
    // 5 mm.
    const bool pades = GD_SignatureMode == 1;
    for (QWidget* w : std::initializer_list<QWidget*>{CB_PadesPosQRCode, CB_PosizionamentoQRCode,
                                                      Lb_PadesPosQRCode, Lb_PosizionamentoQRCode}) {
        w->setVisible(!pades);
    }
    // Smallest height in millimetres. GD_PageFormatCode is in points, as the conversion here and
    // the comparison with PadesDimensionY below show.
    minimum_ = pades ? 5 : std::stoi(PuntiInMm(GD_PageFormatCode));

    {
        // Clearing and filling the list would otherwise call PaperChanged and run the position
        // checks on fields that are not loaded yet. With the signal blocked, the paper size has to
        // be set by hand below, from the same entry as the index.
        const QSignalBlocker block(CB_DimensioneFoglio);
        CB_DimensioneFoglio->clear();
        for (const TPaperSize& p : kPaperSizes) {
            CB_DimensioneFoglio->addItem(QString::fromLatin1(p.name));
        }
        CB_DimensioneFoglio->setCurrentIndex(7);
    }
    paperWidth_ = kPaperSizes[7].width;
    paperHeight_ = kPaperSizes[7].height;

    if (GD_Config.LoadedConfig) {
        Ed_PosX->setText(QString::fromStdString(PuntiInMm(GD_Config.PadesPositionX)));
        Ed_PosY->setText(QString::fromStdString(PuntiInMm(GD_Config.PadesPositionY)));
        Ed_DimX->setText(QString::fromStdString(PuntiInMm(GD_Config.PadesDimensionX)));
        ED_DimY->setText(QString::fromStdString(PuntiInMm(GD_Config.PadesDimensionY)));
        const int m = GD_PageFormatCode;
        // Both sides are in points, so the comparison is made before any rounding to millimetres.
        if (GD_SignatureMode == 0 && GD_Config.PadesDimensionY < m) {
            ED_DimY->setText(QString::fromStdString(PuntiInMm(m)));
            // A stored height of 0 has no proportion to keep: the preview gives it below.
            if (GD_Config.PadesDimensionY > 0) {
                const int width =
                    static_cast<int>(std::ceil(static_cast<double>(m) / GD_Config.PadesDimensionY) *
                                     GD_Config.PadesDimensionX);
                Ed_DimX->setText(QString::fromStdString(PuntiInMm(width)));
            }
        }
        Ed_PaginaConFirma->setText(QString::number(GD_Config.PadesPagePos));
        CbAbilitaMultifirma->setChecked(GD_Config.PadesMultifirma);
        CbAbilitaAllertMultifirma->setChecked(GD_Config.PadesAllertMultifirma);
        const bool cert = GD_Config.GetDataFromCertificate;
        const bool image = GD_Config.GetDataFromImmage;
        // Both set selects none.
        RB_SelDatiDaCert->setAutoExclusive(false);
        RB_SelDatiDaForm->setAutoExclusive(false);
        RB_SelDatiDaImmagine->setAutoExclusive(false);
        // An exclusive group does not let its checked button be unchecked, so exclusivity is off
        // while the three states are set and comes back afterwards. With neither setting on, the
        // dialog option is selected.
        RB_SelDatiDaCert->setChecked(cert && !image);
        RB_SelDatiDaImmagine->setChecked(image && !cert);
        RB_SelDatiDaForm->setChecked(!cert && !image);
        RB_SelDatiDaCert->setAutoExclusive(true);
        RB_SelDatiDaForm->setAutoExclusive(true);
        RB_SelDatiDaImmagine->setAutoExclusive(true);
        // A stored value other than 1 falls back to the first entry, so the index is valid
        // whatever the settings hold.
        CB_PadesPosQRCode->setCurrentIndex(GD_Config.PadesPosQRCode == 1 ? 1 : 0);
        CB_PosizionamentoQRCode->setCurrentIndex(GD_Config.PosizionamentoQRCode == 1 ? 1 : 0);
        // Must come before the preview, which is composed from the seal file.
        EnsureSeal();
        AggiornaAnteprima();
        long long height = 0;
        if (GD_SignatureMode == 0 && (!FieldInt(ED_DimY, height) || height < minimum_)) {
            ED_DimY->setText(QString::number(minimum_));
        }
        // Needs the ratio_ that the preview has just set. The width leads here and the height is
        // derived from it again.
        AggiornaDimensioni(true);
    } else {
        // Starting values in millimetres when no settings were loaded. The height is only
        // provisional: AggiornaDimensioni replaces it with the width times the ratio, so a seal
        // twice as wide as tall gives 132.
        Ed_PosX->setText(QStringLiteral("72"));
        Ed_PosY->setText(QStringLiteral("72"));
        Ed_DimX->setText(QStringLiteral("264"));
        ED_DimY->setText(QStringLiteral("264"));
        Ed_PaginaConFirma->setText(QStringLiteral("0"));
        EnsureSeal();
        // Shows the bare seal instead of a composed stamp; this call is what sets ratio_ on this
        // path.
        ShowPicture(SealPath());
        AggiornaDimensioni(true);
    }
    // The position checks come last because they read the final size fields and the paper size.
    ControllaPosizioneX();
    ControllaPosizioneY();
}

// Copies the factory picture only when there is no seal, so one chosen by the user is kept. Throws
// EStampError when the copy fails.
void TFR_ConfFirmPAdES::EnsureSeal() {
    if (!QFile::exists(QString::fromStdString(SealPath()))) {
        ReplaceSeal(GlobalIniDir + "/" + kFactorySealFileName);
    }
}

// Displays a picture and takes from it the height to width ratio used by the size calculations:
// 600 x 300 gives 0.5. A picture that cannot be loaded throws before anything changes, so the old
// preview and its ratio stay together.
void TFR_ConfFirmPAdES::ShowPicture(const std::string& path) {
    const QImage image = LoadSealPicture(path);
    ratio_ = static_cast<double>(image.height()) / image.width();
    const qreal dpr = devicePixelRatioF();
    // Scaled to physical pixels and then marked with the same factor, so it stays sharp on dense
    // screens. With a factor of 2 the box is 492 x 246 pixels and still takes 246 x 123 in the
    // layout.
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(ImgFirma->size() * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    ImgFirma->setPixmap(pixmap);
}

// Composes the sample stamp with the current choices, shows it and fits the size fields to its
// shape. With a ratio of 0.5 and a minimum of 20, a width of 100 gives a height of 50; a width of
// 30 would give 15, so the height becomes 20 and the width 40. Throws when the stamp cannot be
// composed, so it is called inside Guarded.
void TFR_ConfFirmPAdES::AggiornaAnteprima() {
    const std::string preview = GlobalIniDir + "/" + kPreviewStampFileName;
    // The last argument draws the signer lines only when the data come from the certificate; with
    // the other two choices the preview has no text.
    CostruisciTimbro(true, GD_SignatureMode, SampleQRText(), preview,
                     CB_PadesPosQRCode->currentIndex(), CB_PosizionamentoQRCode->currentIndex(),
                     RB_SelDatiDaCert->isChecked());
    ShowPicture(preview);
    long long width = 0;
    // An empty or unreadable width counts as 0, which leads to the minimum size below.
    FieldInt(Ed_DimX, width);
    long long height = static_cast<long long>(std::ceil(width * ratio_));
    if (height < minimum_ || CB_DimensioneMinima->isChecked()) {
        height = minimum_;
        width = static_cast<long long>(std::ceil(minimum_ / ratio_));
    }
    Ed_DimX->setText(QString::number(width));
    ED_DimY->setText(QString::number(height));
    // The fields just written are judged again, so an error shown before does not outlive them.
    ShowSizeError(width < minimum_, height < minimum_);
}

// Derives one size field from the other through ratio_, rounding up. The flag names the leading
// field, which is not rewritten, so the cursor does not jump while the user types in it. With a
// ratio of 0.5, a width of 101 gives a height of 51, and a height of 30 gives a width of 60.
void TFR_ConfFirmPAdES::AggiornaDimensioni(bool fromWidth) {
    bool widthError = false;
    bool heightError = false;
    if (fromWidth) {
        long long width = 0;
        FieldInt(Ed_DimX, width);
        const long long height = static_cast<long long>(std::ceil(width * ratio_));
        widthError = width < minimum_;
        ED_DimY->setText(QString::number(height));
        heightError = height < minimum_;
    } else {
        long long height = 0;
        FieldInt(ED_DimY, height);
        const long long width = static_cast<long long>(std::ceil(height / ratio_));
        Ed_DimX->setText(QString::number(width));
        // The width limit is the one that matches the minimum height: with a minimum of 20 and a
        // ratio of 0.5 it is 40.
        widthError = width < static_cast<long long>(std::ceil(minimum_ / ratio_));
        heightError = height < minimum_;
    }
    ShowSizeError(widthError, heightError);
}

// Keeps the outcome in sizeError_, so a later position check can refresh the messages without
// judging the sizes again.
void TFR_ConfFirmPAdES::ShowSizeError(bool widthError, bool heightError) {
    SetErrorColour(Ed_DimX, widthError);
    SetErrorColour(ED_DimY, heightError);
    sizeError_ = widthError || heightError;
    UpdateMessages();
}

// A negative position counts back from the far edge. On paper 210 wide, -50 stands for 160: a
// stamp 40 wide ends at 200 and fits, one 60 wide ends at 220 and is an error. -250 becomes -40
// and is an error too.
void TFR_ConfFirmPAdES::ControllaPosizioneX() {
    long long x = 0;
    long long width = 0;
    // An empty field or a lone "-" is no position yet: "Salva" waits for one.
    if (!FieldInt(Ed_PosX, x) || CB_DimensioneFoglio->currentIndex() == 0) {
        posErrorX_ = false;  // "Free" paper: no limit to check against
    } else {
        FieldInt(Ed_DimX, width);
        if (x < 0) {
            x += paperWidth_;
        }
        // A distance from the far edge larger than the paper starts before the near edge.
        posErrorX_ = x < 0 || x + width > paperWidth_;
    }
    UpdateMessages();
}

// Same rule as for X, against the paper height. Touching the edge is allowed: on paper 297 high, a
// stamp 40 high at 257 ends exactly at 297 and passes.
void TFR_ConfFirmPAdES::ControllaPosizioneY() {
    long long y = 0;
    long long height = 0;
    // An empty field or a lone "-" is no position yet: "Salva" waits for one.
    if (!FieldInt(Ed_PosY, y) || CB_DimensioneFoglio->currentIndex() == 0) {
        posErrorY_ = false;  // "Free" paper: no limit to check against
    } else {
        FieldInt(ED_DimY, height);
        if (y < 0) {
            y += paperHeight_;
        }
        // A distance from the far edge larger than the paper starts before the near edge.
        posErrorY_ = y < 0 || y + height > paperHeight_;
    }
    UpdateMessages();
}

// Turns the three error flags into visible messages and the state of "Salva". Whatever changes a
// flag or a field has to end here, or the button would reflect old values.
void TFR_ConfFirmPAdES::UpdateMessages() {
    Lb_ErroreDimensioneFirma->setVisible(sizeError_);
    Lb_ErrorePosizioneFirma->setVisible(posErrorX_ || posErrorY_);
    // Only one message fits in the label, so a position error takes precedence over a size error.
    if (posErrorX_ || posErrorY_) {
        LbMsgErr->setText(kPositionError);
    } else if (sizeError_) {
        LbMsgErr->setText(kSizeError);
    }
    LbMsgErr->setVisible(sizeError_ || posErrorX_ || posErrorY_);
    // Invalid values never reach the settings.
    long long unused = 0;
    // The flags alone are not enough: an empty position or a lone "-" sets no error, yet must not
    // be saved, so both position fields have to hold a whole number as well.
    SaveConf->setEnabled(!sizeError_ && !posErrorX_ && !posErrorY_ && FieldInt(Ed_PosX, unused) &&
                         FieldInt(Ed_PosY, unused) && !Ed_DimX->text().isEmpty() &&
                         !ED_DimY->text().isEmpty());
}

// Filters the text after each edit of a position or page field. A single character may be "-" or 1
// to 9, so a lone "0" is cleared. In longer text only the last character is looked at: "12a"
// becomes "12".
void TFR_ConfFirmPAdES::PosTyped(QLineEdit* edit) {
    QString text = edit->text();
    if (text.size() == 1) {
        const QChar c = text[0];
        if (c != QLatin1Char('-') && (c < QLatin1Char('1') || c > QLatin1Char('9'))) {
            text.clear();
        }
    } else if (text.size() > 1 && !text.back().isDigit()) {
        text.chop(1);
    }
    // Writing the text back moves the cursor to the end, so it is done only when the filter
    // changed something.
    if (text != edit->text()) {
        edit->setText(text);
    }
    // The page field takes the second branch as well. It has no check of its own, and repeating
    // the X check does no harm.
    if (edit == Ed_PosY) {
        ControllaPosizioneY();
    } else {
        ControllaPosizioneX();
    }
}

// An emptied field becomes "0", and text that is not a number loses its last character: "12a"
// becomes "12". The height then follows the new width.
void TFR_ConfFirmPAdES::WidthTyped() {
    QString text = Ed_DimX->text();
    if (text.isEmpty()) {
        text = QStringLiteral("0");
    } else {
        bool ok = false;
        text.toInt(&ok);
        if (!ok) {
            text.chop(1);
        }
    }
    if (text != Ed_DimX->text()) {
        Ed_DimX->setText(text);
    }
    // The text can be empty here when the only character typed was refused. The height is then
    // left alone, and UpdateMessages disables saving because of the empty field.
    if (!text.isEmpty()) {
        AggiornaDimensioni(true);
    } else {
        UpdateMessages();
    }
    // Runs after the sizes are updated, since a wider or taller stamp can cross the edge with its
    // position unchanged.
    ControllaPosizioneX();
    ControllaPosizioneY();
}

// Mirror of WidthTyped with the height leading, so the width is the field that gets rewritten.
void TFR_ConfFirmPAdES::HeightTyped() {
    QString text = ED_DimY->text();
    if (text.isEmpty()) {
        text = QStringLiteral("0");
    } else {
        bool ok = false;
        text.toInt(&ok);
        if (!ok) {
            text.chop(1);
        }
    }
    if (text != ED_DimY->text()) {
        ED_DimY->setText(text);
    }
    if (!text.isEmpty()) {
        AggiornaDimensioni(false);
    } else {
        UpdateMessages();
    }
    ControllaPosizioneX();
    ControllaPosizioneY();
}

// Takes the size of the chosen paper and checks the position again, since a stamp that fitted the
// old paper may not fit the new one.
void TFR_ConfFirmPAdES::PaperChanged(int index) {
    // A combo box reports -1 when it has no current entry, which must not index the table.
    if (index < 0 || index >= static_cast<int>(std::size(kPaperSizes))) {
        return;
    }
    paperWidth_ = kPaperSizes[index].width;
    paperHeight_ = kPaperSizes[index].height;
    // The first entry is the paper without limits. The label tells the user that the position
    // checks are off for it.
    Lb_ControlloDimPagina->setVisible(index == 0);
    ControllaPosizioneX();
    ControllaPosizioneY();
}

// Cancelling the file prompt changes nothing. A picture that passes the check replaces the seal
// file at once, without waiting for "Salva".
void TFR_ConfFirmPAdES::SelImgFirmaClick() {
    std::vector<std::string> chosen;
    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (!UserPrompts().SelectFiles("Seleziona Immagine Firma", documents,
                                   "Img file extension|*.jpg", chosen) ||
        chosen.empty()) {
        return;
    }
    // A file that is no picture would break every stamp from now on: it is refused first.
    LoadSealPicture(chosen.front());
    ReplaceSeal(chosen.front());
    // The order matters: the preview made with the new seal sets ratio_, and only then can the
    // width be derived from the height.
    AggiornaAnteprima();
    AggiornaDimensioni(false);
}

// Overwrites the current seal with the factory picture, then refreshes the preview and the sizes
// in the same order as after choosing a file.
void TFR_ConfFirmPAdES::ResetDefaultImgClick() {
    ReplaceSeal(GlobalIniDir + "/" + kFactorySealFileName);
    AggiornaAnteprima();
    AggiornaDimensioni(false);
}

// Copies the fields to GD_Config and writes the settings file. Sizes and positions are not checked
// again here: the enabled button is the only sign that they are valid, and the test below also
// covers a call that does not come from a click.
void TFR_ConfFirmPAdES::SaveConfClick() {
    if (!SaveConf->isEnabled()) {
        return;
    }
    long long page = 0;
    FieldInt(Ed_PaginaConFirma, page);  // empty or "-" alone: the first page
    GD_Config.PadesPagePos = static_cast<std::int32_t>(page);
    GD_Config.PadesVisibileSignature = 1;
    GD_Config.PadesSetPosition = true;
    GD_Config.PadesSetPagePos = 1;
    GD_Config.PadesSetDimension = true;
    // A negative position stays negative in points, so it still means a distance from the far
    // edge.
    GD_Config.PadesPositionX = MmInPunti(Ed_PosX->text().toStdString());
    GD_Config.PadesPositionY = MmInPunti(Ed_PosY->text().toStdString());
    GD_Config.PadesDimensioneFoglio = CB_DimensioneFoglio->currentIndex();
    // With the minimum size requested, the height is fixed at m and the width follows the
    // proportion of the two fields: 40 x 20 with m = 30 gives 60 x 30. A height of 0 would divide
    // by zero, so the proportion is then 1.
    if (CB_DimensioneMinima->isChecked()) {
        const int m = std::stoi(PuntiInMm(GD_PageFormatCode));
        long long width = 0;
        long long height = 1;
        FieldInt(Ed_DimX, width);
        FieldInt(ED_DimY, height);
        const double proportion = height > 0 ? static_cast<double>(width) / height : 1.0;
        GD_Config.PadesDimensionX =
            MmInPunti(std::to_string(static_cast<long long>(std::nearbyint(m * proportion))));
        GD_Config.PadesDimensionY = MmInPunti(std::to_string(m));
    } else {
        GD_Config.PadesDimensionX = MmInPunti(Ed_DimX->text().toStdString());
        GD_Config.PadesDimensionY = MmInPunti(ED_DimY->text().toStdString());
    }
    GD_Config.PadesPosQRCode = CB_PadesPosQRCode->currentIndex();
    GD_Config.PosizionamentoQRCode = CB_PosizionamentoQRCode->currentIndex();
    GD_Config.PadesPagePosMode.assign(1, 'b');
    GD_Config.PadesMultifirma = CbAbilitaMultifirma->isChecked();
    GD_Config.PadesAllertMultifirma = CbAbilitaAllertMultifirma->isChecked();
    // The choice is stored in two flags. Both false means that the signer data are asked for
    // before signing, which is how FormActivate reads them back.
    GD_Config.GetDataFromCertificate = RB_SelDatiDaCert->isChecked();
    GD_Config.GetDataFromImmage = RB_SelDatiDaImmagine->isChecked();
    // A failed write is only logged: the new values already apply in memory, and the dialog still
    // closes with mrOk.
    if (!WriteSettings()) {
        WriteLog(1, kUnit, "SaveConfClick", "The settings file could not be written");
    }
    done(mrOk);
}
