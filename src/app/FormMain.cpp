/*
 * Runs the main window, where files are collected, acknowledged and signed. Files from the dialog
 * and from drops both pass through LoadFiles into AddFileToList, which adds a list row and a
 * GD_FileRecords entry at the same index; the two must stay parallel, because signing results are
 * stored by position. Ticking the acknowledgement box enables the sign button, and SignClick hands
 * over to RunSigningBatch. Loading and signing let window messages through, so FLoading and
 * FBatchRunning make the commands that change the list refuse or wait meanwhile. After the list
 * changes, ArrangeToolBar brings the tool bar in line with it.
 */
#include "app/FormMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLockFile>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "BuildConfig.h"
#include "app/CallURLBrowser.h"
#include "app/ChangeCursor.h"
#include "app/FormAbout.h"
#include "app/FormMainUpdate.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/LoggerProConfig.h"
#include "app/MyFontSelection.h"
#include "app/ShellIcons.h"
#include "app/UserPrompts.h"

std::vector<TRec_File> GD_FileRecords;
TForm1* Form1 = nullptr;

namespace {

constexpr int kBarButton = 32;
constexpr int kToolBarHeight = 32;
constexpr int kStatusBarHeight = 29;
constexpr int kRowHeight = 32;
// Counted in decimal bytes and inclusive: exactly 20'000'000 is accepted, while a file of 20 MiB
// (20'971'520 bytes) is already too large.
constexpr std::int64_t kMaxZeltaFileSize = 20'000'000;
constexpr const char* kPathProperty = "zsPath";

// What the window needs to know about one signature mode. `command` is both menu caption and
// object name, `extension` is copied to GD_ModeExtension, where "*.*" lets a drop bring any file,
// `tag` goes into the window caption and `filter` into the file dialog.
struct TModeInfo {
    const char* command;
    const char* extension;
    const char* status;
    const char* tag;
    const char* filter;
};

// The index is the mode number shared by ModeActions, CheckedMode and GD_SignatureMode, so
// reordering the entries changes the meaning of all three.
const TModeInfo kModes[5] = {
    {"Zelta", ".pdf", "", "  [Tipo fima selezionata Zelta]   ", "Firma Zelta Pdf file|*.pdf"},
    {"PAdES", ".pdf", "Selezionata la firma PAdES.", "  [Tipo fima selezionata PAdES]   ",
     "Firma PAdES Pdf file|*.pdf"},
    {"CAdES", "*.*", "Selezionata la firma CAdES.", "  [Tipo fima selezionata CAdES]   ",
     "Firma CAdES qualsiasi file|*.*"},
    {"XAdES", ".XML", "Selezionata la firma XAdES.", "  [Tipo fima selezionata XAdES]   ",
     "Firma XAdES Xml file|*.xml"},
    {"ASIC", "*.*", "Selezionata la firma ASIC.", "  [Tipo fima selezionata ASIC]   ",
     "Firma ASIC qualsiasi file|*.*"},
};

// Changes only the bytes A to Z, so the result does not depend on the locale and multi-byte UTF-8
// characters pass through untouched: ".PDF" becomes ".pdf".
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The file name shown in a row: the whole path, shortened in the middle when the row is too
// narrow (the full path stays the label's text and its tool tip).
class TPathLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    // Shortens afresh from the full text at every painting, so widening the window brings the
    // hidden middle part back.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    // The small width lets the layout squeeze the label below the length of its path. QLabel's own
    // hint for unwrapped text is the full text width, which would leave nothing for the elision to
    // do.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
};

QToolButton* RowButton(QWidget* parent, const char* name, TShellIcon icon, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIcon(ShellIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(26, 26);
    button->setToolTip(QString::fromUtf8(hint));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* RowFlag(QWidget* parent, const char* name, TShellIcon icon) {
    auto* flag = new QLabel(parent);
    flag->setObjectName(QString::fromLatin1(name));
    flag->setPixmap(ShellPixmap(icon, 20));
    flag->setFixedSize(26, 26);
    flag->setAlignment(Qt::AlignCenter);
    return flag;
}

// The value is also kept in the "zsOpacity" property, where OpacityOf reads it back. At 1.0 or
// more the effect is removed instead of set to opaque, so the widget paints directly again.
// setGraphicsEffect deletes the effect it replaces, so repeated calls do not pile up.
void SetOpacity(QWidget* widget, double opacity) {
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        widget->setProperty("zsOpacity", 1.0);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
    widget->setProperty("zsOpacity", opacity);
}

// A widget whose opacity was never set has no such property and counts as fully opaque.
double OpacityOf(const QWidget* widget) {
    const QVariant v = widget->property("zsOpacity");
    return v.isValid() ? v.toDouble() : 1.0;
}

QToolButton* BarButton(QWidget* parent, const char* name, TShellIcon icon, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIcon(ShellIcon(icon));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kBarButton, kBarButton);
    button->setToolTip(QString::fromUtf8(hint));
    return button;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// List box with drops

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void TFileListBox::paintEvent(QPaintEvent* event) {
    // The base class goes first, because the hint has to lie on top of what it paints. In an item
    // view both draw on the viewport, not on the widget itself.
    QListWidget::paintEvent(event);
    if (count() > 0) {
        return;
    }
    // An empty list says what it is for.
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(viewport()->rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Trascina qui i file da firmare\noppure scegli "
                              "\u00abSelezionare i file da firmare\u00bb dal menu File."));
}

// Takes a drag whatever it carries; what is usable is sorted out after the drop, in dropEvent and
// LoadFiles. The base class would look for the list's own item format and turn files away.
void TFileListBox::dragEnterEvent(QDragEnterEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Needed as well as dragEnterEvent: the item view's own handler would judge each position again
// and could refuse the files there.
void TFileListBox::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TFileListBox::dropEvent(QDropEvent* event) {
    QStringList paths;
    if (event->mimeData() != nullptr) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                paths << url.toLocalFile();
            }
        }
    }
    // Reporting a copy tells the source to keep its files, which it might remove after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Emitted even when no local file was found: outside a batch or a load, DropFiles then
    // withdraws the acknowledgement and stops.
    emit FilesDropped(paths);
}

// ---------------------------------------------------------------------------------------------
// Window

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    Form1 = this;
    setWindowIcon(ShellIcon(TShellIcon::AppLogo));
    setMinimumSize(650, 450);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Layout1"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    BuildToolBar();
    column->addWidget(ToolBar1);

    LB_FileToSign = new TFileListBox(central);
    LB_FileToSign->setObjectName(QStringLiteral("LB_FileToSign"));
    LB_FileToSign->setAlternatingRowColors(true);
    LB_FileToSign->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows all get the height kRowHeight in AddFileToList, so the view may measure one and assume
    // the rest.
    LB_FileToSign->setUniformItemSizes(true);
    LB_FileToSign->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LB_FileToSign->setFrameShape(QFrame::NoFrame);
    connect(LB_FileToSign, &TFileListBox::FilesDropped, this, [this](const QStringList& paths) {
        std::vector<std::string> files;
        for (const QString& p : paths) {
            files.push_back(p.toStdString());
        }
        DropFiles(files);
    });
    column->addWidget(LB_FileToSign, 1);

    BuildStatusBar();
    column->addWidget(StatusBar1);
    setCentralWidget(central);

    BuildMenus();

    TimerBlinkNews = new QTimer(this);
    TimerBlinkNews->setObjectName(QStringLiteral("TimerBlinkNews"));
    TimerBlinkNews->setInterval(300);
    connect(TimerBlinkNews, &QTimer::timeout, this, [this] {
        // isHidden() reports the visibility that was set, not whether the window is on screen, so
        // the pictures alternate correctly even while the window is hidden. With Image9 showing,
        // one tick leaves only Image2 visible and the next tick reverses that.
        const bool nine = !Image9->isHidden();
        Image9->setVisible(!nine);
        Image2->setVisible(nine);
    });

    resize(650, 450);
    // Has to come after the list and both bars exist, since it reads the list's count and moves or
    // hides their controls. On the still empty list it hides those that need files.
    ArrangeToolBar();
}

TForm1::~TForm1() {
    // Cleared only when it still points here, so destroying one window does not unhook another
    // that was created after it.
    if (Form1 == this) {
        Form1 = nullptr;
    }
    // The records describe this window's rows and, being global, would otherwise outlive them.
    GD_FileRecords.clear();
}

// Creates the controls without a layout: ArrangeToolBar places them by hand, and LayoutBars sets
// the bar's height from the wrapped acknowledgement text.
void TForm1::BuildToolBar() {
    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setAttribute(Qt::WA_StyledBackground, true);
    ToolBar1->setStyleSheet(QStringLiteral(
        "#ToolBar1 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfcfd, "
        "stop:1 #eef1f4); border-bottom: 1px solid #d0d5db; }"));
    ToolBar1->setFixedHeight(kToolBarHeight);

    Sb_SelectFile = BarButton(ToolBar1, "Sb_SelectFile", TShellIcon::SelectFiles,
                              "Seleziona i file da firmare");
    connect(Sb_SelectFile, &QToolButton::clicked, this, [this] { SelectFileClick(); });
    Sb_RemoveAllFile = BarButton(ToolBar1, "Sb_RemoveAllFile", TShellIcon::RemoveAll,
                                 "Rimuovi i file selezionati");
    connect(Sb_RemoveAllFile, &QToolButton::clicked, this, [this] { RemoveAllClick(); });
    Sb_StopSigning =
        BarButton(ToolBar1, "Sb_StopSigning", TShellIcon::StopSigning, "Interrompe la firma");
    // Offered by SignClick only while a batch of two or more files runs.
    Sb_StopSigning->hide();
    Sb_StopSigning->setEnabled(false);
    connect(Sb_StopSigning, &QToolButton::clicked, this, [this] { StopSigningClick(); });

    Lb_PresaVisione = new QLabel(ToolBar1);
    Lb_PresaVisione->setObjectName(QStringLiteral("Lb_PresaVisione"));
    Lb_PresaVisione->setWordWrap(true);
    Lb_PresaVisione->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Lb_PresaVisione->setText(QStringLiteral(
        "Dichiaro di aver preso visione del documento, di sottoscriverne il contenuto e di essere "
        "consapevole della validità legale della firma apposta."));

    // A click on the text ticks the box, as on any check box's own caption.
    Lb_PresaVisione->installEventFilter(this);

    Cb_PresaVisione = new QCheckBox(ToolBar1);
    Cb_PresaVisione->setObjectName(QStringLiteral("Cb_PresaVisione"));
    Cb_PresaVisione->setFixedSize(kBarButton, kBarButton);
    Cb_PresaVisione->setToolTip(QStringLiteral("Dichiaro di aver preso visione dei documenti"));
    Cb_PresaVisione->setAccessibleName(Cb_PresaVisione->toolTip());
    Cb_PresaVisione->setStyleSheet(QStringLiteral("QCheckBox { padding-left: 8px; }"));
    // toggled also fires for setChecked, so code that unticks the box disables the sign button
    // too, through PresaVisioneChange. With clicked, only the user's own clicks would do so.
    connect(Cb_PresaVisione, &QCheckBox::toggled, this,
            [this](bool checked) { PresaVisioneChange(checked); });

    Sp_FirmaFile =
        BarButton(ToolBar1, "Sp_FirmaFile", TShellIcon::SignFiles, "Firma i file selezionati");
    Sp_FirmaFile->setEnabled(false);
    connect(Sp_FirmaFile, &QToolButton::clicked, this, [this] { SignClick(); });

    SB_UpdateDisp = new QToolButton(ToolBar1);
    SB_UpdateDisp->setObjectName(QStringLiteral("SB_UpdateDisp"));
    SB_UpdateDisp->setAutoRaise(true);
    SB_UpdateDisp->setFixedSize(kBarButton, kBarButton);
    SB_UpdateDisp->setToolTip(QStringLiteral("Ci sono notizie"));
    connect(SB_UpdateDisp, &QToolButton::clicked, this, [this] { NewsClick(); });
    auto newsImage = [this](const char* name, TShellIcon icon) {
        auto* image = new QLabel(SB_UpdateDisp);
        image->setObjectName(QString::fromLatin1(name));
        image->setPixmap(ShellPixmap(icon, 24));
        image->setGeometry(0, 0, kBarButton, kBarButton);
        image->setAlignment(Qt::AlignCenter);
        image->setToolTip(QStringLiteral("News"));
        // The pictures cover the whole button, so without this they would take the clicks meant
        // for it.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        return image;
    };
    Image9 = newsImage("Image9", TShellIcon::News);
    Image2 = newsImage("Image2", TShellIcon::NewsHighlight);
    Image2->hide();
}

void TForm1::BuildStatusBar() {
    StatusBar1 = new QWidget(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setAttribute(Qt::WA_StyledBackground, true);
    StatusBar1->setStyleSheet(
        QStringLiteral("#StatusBar1 { background: #eef1f4; border-top: 1px solid #d0d5db; }"));
    StatusBar1->setMinimumHeight(kStatusBarHeight);
    auto* row = new QHBoxLayout(StatusBar1);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);

    LB_ActiveStep = new QLabel(StatusBar1);
    LB_ActiveStep->setObjectName(QStringLiteral("LB_ActiveStep"));
    LB_ActiveStep->setWordWrap(true);
    // Keeps status texts that contain file names from being read as markup.
    LB_ActiveStep->setTextFormat(Qt::PlainText);
    // With an ignored width a long message cannot widen the window; it wraps, and FitStatusBar
    // makes the bar higher instead.
    LB_ActiveStep->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(LB_ActiveStep, 1);

    AniIndicator1 = new QProgressBar(StatusBar1);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    AniIndicator1->setRange(0, 0);  // runs continuously while shown
    AniIndicator1->setTextVisible(false);
    AniIndicator1->setFixedSize(40, 12);
    AniIndicator1->hide();
    row->addWidget(AniIndicator1, 0, Qt::AlignVCenter);

    PB_Activity = new QProgressBar(StatusBar1);
    PB_Activity->setObjectName(QStringLiteral("PB_Activity"));
    PB_Activity->setFixedSize(110, 16);
    PB_Activity->setTextVisible(false);
    PB_Activity->hide();
    row->addWidget(PB_Activity, 0, Qt::AlignVCenter);
}

void TForm1::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("MenuFile"));
    QAction* select = file->addAction(QStringLiteral("Selezionare i file da firmare"));
    // SetListCommandsEnabled finds the action by this name, so the two have to match.
    select->setObjectName(QStringLiteral("MI_SelezionaFile"));
    connect(select, &QAction::triggered, this, [this] { SelectFileClick(); });

    MenuSetUp = bar->addMenu(QStringLiteral("SetUp"));
    MenuSetUp->setObjectName(QStringLiteral("MenuSetUp"));
    // The set-up check runs when the menu itself is clicked open.
    connect(MenuSetUp, &QMenu::aboutToShow, this,
            [this] { QTimer::singleShot(0, this, [this] { SetUpClick(); }); });
    QAction* look = MenuSetUp->addAction(QStringLiteral("Configurazione aspetto firma pdf"));
    look->setObjectName(QStringLiteral("MI_ConfAspettoFirma"));
    connect(look, &QAction::triggered, this, [this] { ShowAppearanceSettings(); });
    QAction* device = MenuSetUp->addAction(QStringLiteral("Configurazione Firma Digitale"));
    device->setObjectName(QStringLiteral("MI_ConfFirmaDigitale"));
    connect(device, &QAction::triggered, this, [this] { ShowSignatureConfiguration(); });
    MenuSetUp->addSeparator();
    QAction* erase = MenuSetUp->addAction(QStringLiteral("Elimina Configurazione"));
    erase->setObjectName(QStringLiteral("MI_EliminaConfigurazione"));
    connect(erase, &QAction::triggered, this, [this] { DeleteConfigurationClick(); });
    // Font commands exist but are not offered: the font changes through the settings file.
    SetFont = MenuSetUp->addAction(QStringLiteral("Dimensione Font"));
    SetFont->setObjectName(QStringLiteral("SetFont"));
    SetFont->setEnabled(false);
    SetFont->setVisible(false);
    connect(SetFont, &QAction::triggered, this, [this] { SetFontClick(); });
    ResetToSystemFont = MenuSetUp->addAction(QStringLiteral("Reset to System Font"));
    ResetToSystemFont->setObjectName(QStringLiteral("ResetToSystemFont"));
    ResetToSystemFont->setEnabled(false);
    ResetToSystemFont->setVisible(false);
    connect(ResetToSystemFont, &QAction::triggered, this, [this] { ResetToSystemFontClick(); });

    QMenu* modes = bar->addMenu(QStringLiteral("TipoFirma"));
    // SignClick looks the menu up by this name to disable it during a batch.
    modes->setObjectName(QStringLiteral("MenuTipoFirma"));
    for (int mode = 0; mode < 5; ++mode) {
        QAction* action = modes->addAction(QString::fromLatin1(kModes[mode].command));
        action->setObjectName(QString::fromLatin1(kModes[mode].command));
        action->setCheckable(true);
        // CAdES, XAdES and ASIC are not available.
        action->setEnabled(mode < 2);
        action->setVisible(mode < 2);
        connect(action, &QAction::triggered, this, [this, mode] { SetSignatureModeClick(mode); });
        ModeActions[mode] = action;
    }

    QMenu* language = bar->addMenu(QStringLiteral("Lingua"));
    language->setObjectName(QStringLiteral("MenuLingua"));
    language->addAction(QStringLiteral("Italiano"))->setObjectName(QStringLiteral("Italiano"));
    language->addAction(QStringLiteral("Inglese"))->setObjectName(QStringLiteral("Inglese"));
    language->setEnabled(false);
    language->menuAction()->setVisible(false);

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("MenuHelp"));
    QAction* manual = help->addAction(QStringLiteral("ZeltaSign"));
    manual->setObjectName(QStringLiteral("MI_HelpZeltaSign"));
    connect(manual, &QAction::triggered, this, [this] { HelpClick(); });
    QAction* log = help->addAction(QStringLiteral("View Log"));
    log->setObjectName(QStringLiteral("MI_ViewLog"));
    connect(log, &QAction::triggered, this, [this] { ViewLogClick(); });
    help->addSeparator();
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("MI_About"));
    connect(about, &QAction::triggered, this, [this] { AboutClick(); });
}

// ---------------------------------------------------------------------------------------------
// Layout

void TForm1::ArrangeToolBar() {
    const int height = ToolBar1->height();
    const int width = ToolBar1->width();
    // Centres the 32 pixel buttons in a bar that has grown: a height of 50 gives y 9.
    const int y = height > kBarButton ? (height - kBarButton) / 2 : 0;
    Sb_SelectFile->move(0, y);
    Sb_RemoveAllFile->move(Sb_SelectFile->x() + kBarButton, y);
    Sb_StopSigning->move(Sb_RemoveAllFile->x() + kBarButton, y);
    const int labelX = Sb_StopSigning->x() + kBarButton;
    // The label takes what is left between three button places on each side. At a width of 650 it
    // starts at 96 and is 458 wide, so the box lands at 554, the sign button at 586 and the news
    // button at 618, ending exactly at 650. The floor of 40 keeps the width positive in a very
    // narrow bar.
    const int labelWidth = std::max(40, width - (labelX + 3 * kBarButton));
    Lb_PresaVisione->setGeometry(labelX, 0, labelWidth, height);
    Cb_PresaVisione->move(labelX + labelWidth, y);
    Sp_FirmaFile->move(Cb_PresaVisione->x() + kBarButton, y);
    SB_UpdateDisp->move(Sp_FirmaFile->x() + kBarButton, y);

    if (LB_FileToSign->count() > 0) {
        Sb_RemoveAllFile->show();
        Lb_PresaVisione->show();
        Cb_PresaVisione->show();
        PB_Activity->setValue(0);
    } else {
        Sb_RemoveAllFile->hide();
        Lb_PresaVisione->hide();
        Cb_PresaVisione->hide();
        // An empty list leaves nothing to sign, whichever command emptied it, so the button goes
        // off even if the box is still ticked.
        Sp_FirmaFile->setEnabled(false);
        // RemoveAllClick clears only the rows and relies on this line to drop their records.
        GD_FileRecords.clear();
        PB_Activity->setRange(0, 100);
        PB_Activity->setValue(0);
        PB_Activity->hide();
        AniIndicator1->hide();
    }
}

void TForm1::LayoutBars() {
    // The tool bar follows the wrapped height of the acknowledgement text.
    const int labelWidth = std::max(40, ToolBar1->width() - 6 * kBarButton);
    // Six button places are the three on the left and three on the right that ArrangeToolBar
    // reserves, so this is the width the label will get. It must be set before the height is
    // measured, because the width decides how the text wraps.
    Lb_PresaVisione->resize(labelWidth, Lb_PresaVisione->height());
    const int textHeight = TFormMyFontSelection::GetLabelHeight(Lb_PresaVisione) + 4;
    ToolBar1->setFixedHeight(textHeight > kToolBarHeight ? textHeight : kToolBarHeight);
    // Reads the bar's height to centre the buttons, so it follows the line that sets it.
    ArrangeToolBar();
    FitStatusBar();
}

// The caption acts only while the box itself could be clicked. A load disables the box, so a click
// on the text cannot tick it then either.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Lb_PresaVisione && event->type() == QEvent::MouseButtonRelease &&
        Cb_PresaVisione->isVisible() && Cb_PresaVisione->isEnabled()) {
        Cb_PresaVisione->toggle();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The new width can wrap the acknowledgement and the status text differently, so both bar
    // heights are worked out again.
    LayoutBars();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FBatchRunning) {
        // The batch lets window messages through between files: closing the window then would
        // leave it signing (and asking) with no window. It is stopped as by the stop button, at
        // the end of the current file, and the window stays until the user closes it again.
        GD_StopSigning = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    LayoutBars();
}

// ---------------------------------------------------------------------------------------------
// Rows

QWidget* TForm1::CreateRowWidget(const std::string& path) {
    // Has no parent yet: the list takes ownership when AddFileToList passes the widget to
    // setItemWidget.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("CustomListBox"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 0, 6, 0);
    line->setSpacing(2);

    QToolButton* remove =
        RowButton(row, "Cb_RemoveFile", TShellIcon::RemoveFile, "Rimuovi il file dalla lista");
    QToolButton* view = RowButton(row, "Bt_ViewPdf", TShellIcon::ViewPdf, "Apri il pdf");
    auto* name = new TPathLabel(row);
    name->setObjectName(QStringLiteral("NomeFile"));
    // A path is shown letter for letter, even when it contains something that looks like markup.
    name->setTextFormat(Qt::PlainText);
    name->setText(Q(path));
    name->setToolTip(Q(path));
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The object names of the flags, the path label and the button for the signed copy are the
    // keys by which SetItemStyleData and ItemStyleData find them; renaming one here breaks those
    // lookups.
    QLabel* flagSigned = RowFlag(row, "FlagSignedPDF", TShellIcon::FlagSigned);
    flagSigned->setToolTip(QStringLiteral("Il file è stato firmato"));
    QToolButton* viewSigned =
        RowButton(row, "Bt_viewpdfsigned", TShellIcon::ViewSignedPdf, "Visualizza file firmato");
    QLabel* flagNotSigned = RowFlag(row, "FlagNotSignedPDF", TShellIcon::FlagNotSigned);
    flagNotSigned->setToolTip(QStringLiteral("Il file non è stato firmato"));

    line->addWidget(remove);
    line->addWidget(view);
    line->addSpacing(4);
    line->addWidget(name, 1);
    line->addWidget(flagSigned);
    line->addWidget(viewSigned);
    line->addWidget(flagNotSigned);

    flagSigned->hide();
    flagNotSigned->hide();
    // The signed copy can be opened once there is one.
    viewSigned->hide();

    // The row is looked up from the button at the moment of the click. A row number captured here
    // would go stale as soon as a row above it was removed.
    connect(remove, &QToolButton::clicked, this,
            [this, remove] { RemoveFileClick(RowOfElement(remove)); });
    connect(view, &QToolButton::clicked, this, [this, view] { ViewPdfClick(RowOfElement(view)); });
    connect(viewSigned, &QToolButton::clicked, this,
            [this, viewSigned] { ViewSignedPdfClick(RowOfElement(viewSigned)); });
    return row;
}

QWidget* TForm1::RowWidget(int row) const {
    if (row < 0 || row >= LB_FileToSign->count()) {
        return nullptr;
    }
    return LB_FileToSign->itemWidget(LB_FileToSign->item(row));
}

// Climbs from the element through its parents until it meets the widget of a row. Returns -1 when
// it belongs to none, which RemoveFileClick ignores and ItemPath answers with an empty path.
int TForm1::RowOfElement(const QObject* element) const {
    for (int row = 0; row < LB_FileToSign->count(); ++row) {
        const QWidget* widget = RowWidget(row);
        for (const QObject* o = element; o != nullptr; o = o->parent()) {
            if (o == widget) {
                return row;
            }
        }
    }
    return -1;
}

int TForm1::ItemCount() const {
    return LB_FileToSign->count();
}

// Reads the path stored with the item, not the label's text, which SetItemStyleData can change. A
// row outside the list gives an empty string, which the view commands take as nothing to open.
std::string TForm1::ItemPath(int row) const {
    if (row < 0 || row >= LB_FileToSign->count()) {
        return {};
    }
    return LB_FileToSign->item(row)->data(Qt::UserRole).toString().toStdString();
}

// `name` has the form "element.property" and is split at the first dot, ignoring the case of ASCII
// letters: "FlagSignedPDF.visible" addresses element "flagsignedpdf" and property "visible". A bad
// row, a name without a dot, or an unknown element or property changes nothing.
void TForm1::SetItemStyleData(int row, const std::string& name, const QVariant& value) {
    QWidget* widget = RowWidget(row);
    if (widget == nullptr) {
        return;
    }
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        return;
    }
    const std::string element = Lower(name.substr(0, dot));
    const std::string property = Lower(name.substr(dot + 1));
    if (element == "nomefile" && property == "text") {
        // The text is the path for display: "&&" shows one "&".
        QString shown = value.toString();
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        auto* label = widget->findChild<QLabel*>(QStringLiteral("NomeFile"));
        label->setText(shown);
        label->setToolTip(shown);
        return;
    }
    QWidget* target = nullptr;
    if (element == "flagsignedpdf") {
        target = widget->findChild<QWidget*>(QStringLiteral("FlagSignedPDF"));
    } else if (element == "flagnotsignedpdf") {
        target = widget->findChild<QWidget*>(QStringLiteral("FlagNotSignedPDF"));
    } else if (element == "bt_viewpdfsigned") {
        target = widget->findChild<QWidget*>(QStringLiteral("Bt_viewpdfsigned"));
    }
    if (target == nullptr) {
        return;
    }
    if (property == "visible") {
        target->setVisible(value.toBool());
        // The button that opens the signed copy follows the signed flag, so callers showing or
        // hiding the flag need not handle it separately.
        if (element == "flagsignedpdf") {
            widget->findChild<QWidget*>(QStringLiteral("Bt_viewpdfsigned"))
                ->setVisible(value.toBool());
        }
    } else if (property == "opacity") {
        SetOpacity(target, value.toDouble());
    }
}

// Counterpart of SetItemStyleData with the same names. Whatever it does not recognise gives an
// invalid QVariant, whose toBool() is false, so ClearSignedItems would treat such a row as
// unsigned.
QVariant TForm1::ItemStyleData(int row, const std::string& name) const {
    QWidget* widget = RowWidget(row);
    if (widget == nullptr) {
        return {};
    }
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        return {};
    }
    const std::string element = Lower(name.substr(0, dot));
    const std::string property = Lower(name.substr(dot + 1));
    if (element == "nomefile" && property == "text") {
        // Undoes the conversion made when the text was set: a label showing "a&b" is read as
        // "a&&b", and writing that back shows "a&b" again.
        QString text = widget->findChild<QLabel*>(QStringLiteral("NomeFile"))->text();
        return text.replace(QStringLiteral("&"), QStringLiteral("&&"));
    }
    // Maps the lower-case key back to the exact object name, because findChild compares names with
    // regard to case.
    const char* objectName = element == "flagsignedpdf"      ? "FlagSignedPDF"
                             : element == "flagnotsignedpdf" ? "FlagNotSignedPDF"
                             : element == "bt_viewpdfsigned" ? "Bt_viewpdfsigned"
                                                             : nullptr;
    if (objectName == nullptr) {
        return {};
    }
    const QWidget* target = widget->findChild<QWidget*>(QString::fromLatin1(objectName));
    if (property == "visible") {
        // Visibility as set, whether or not the window is on screen.
        return !target->isHidden();
    }
    if (property == "opacity") {
        return OpacityOf(target);
    }
    return {};
}

// The signed flag is more than decoration: its visibility is the row's state, by which
// ClearSignedItems decides which rows to remove. The two flags exclude each other, so the failure
// flag is hidden here.
void TForm1::MarkRowSigned(int row) {
    SetItemStyleData(row, "FlagSignedPDF.visible", true);
    SetItemStyleData(row, "FlagSignedPDF.opacity", 1.0);
    SetItemStyleData(row, "Bt_viewpdfsigned.opacity", 1.0);
    SetItemStyleData(row, "FlagNotSignedPDF.visible", false);
}

// Hiding the signed flag also hides the button for the signed copy, so a failed row offers none.
void TForm1::MarkRowFailed(int row) {
    SetItemStyleData(row, "FlagSignedPDF.visible", false);
    SetItemStyleData(row, "FlagNotSignedPDF.visible", true);
    SetItemStyleData(row, "FlagNotSignedPDF.opacity", 1.0);
}

// Appends one row and one record, or does nothing if the path is already listed. Paths are
// compared as exact text, so the same file written in two ways gets two rows.
void TForm1::AddFileToList(const std::string& Path) {
    for (int row = 0; row < LB_FileToSign->count(); ++row) {
        if (ItemPath(row) == Path) {
            return;
        }
    }
    GD_FileRecords.push_back(TRec_File{Path, {}, {}});
    // Painting is held back until the row has its widget, so no bare item shows up in between.
    LB_FileToSign->setUpdatesEnabled(false);
    // Giving the list as parent appends the item at the end, the same position the record has just
    // taken.
    auto* item = new QListWidgetItem(LB_FileToSign);
    item->setData(Qt::UserRole, Q(Path));
    item->setSizeHint(QSize(0, kRowHeight));
    LB_FileToSign->setItemWidget(item, CreateRowWidget(Path));
    LB_FileToSign->setUpdatesEnabled(true);
    ArrangeToolBar();
}

void TForm1::RemoveRow(int row) {
    if (row < 0 || row >= LB_FileToSign->count()) {
        return;
    }
    // takeItem hands ownership to the caller, so the item must be deleted here. The tool bar is
    // left alone: callers run ArrangeToolBar once, after their last removal.
    delete LB_FileToSign->takeItem(row);
    if (row < static_cast<int>(GD_FileRecords.size())) {
        GD_FileRecords.erase(GD_FileRecords.begin() + row);
    }
}

void TForm1::ClearSignedItems() {
    // Goes from the last row to the first, so a removal does not shift rows still to be visited.
    // With rows 1 and 3 of 0 to 3 signed, 3 goes first and then 1, and neither index has moved by
    // the time it is used.
    for (int row = LB_FileToSign->count() - 1; row >= 0; --row) {
        if (ItemStyleData(row, "FlagSignedPDF.visible").toBool()) {
            RemoveRow(row);
        } else {
            // A row that was not signed stays for the next batch and only loses the failure flag
            // of the last one.
            SetItemStyleData(row, "FlagSignedPDF.visible", false);
            SetItemStyleData(row, "FlagNotSignedPDF.visible", false);
        }
    }
    ArrangeToolBar();
}

// Stores the result for the source file at row `Pos`; ViewSignedPdfClick later opens the
// NomeFilePdfSigned set here. A position without a record is ignored.
void TForm1::AddFilePdfSignedToArrayNomeFile(const std::string& FilePdfSigned,
                                             const std::string& FilePdfSignedEnCoded, int Pos) {
    if (Pos < 0 || Pos >= static_cast<int>(GD_FileRecords.size())) {
        return;
    }
    GD_FileRecords[Pos].NomeFilePdfSigned = FilePdfSigned;
    GD_FileRecords[Pos].NomeFilePdfSignedEncoded = FilePdfSignedEnCoded;
}

std::int64_t TForm1::GetFileSize(const std::string& NomeFile) {
    // The overload with an error code reports failure without throwing. A missing or unreadable
    // file then counts as 0 bytes, which is within the limit in SizeAccepted.
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(NomeFile), ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Code 2 expects the number of selected files, code 1 the number signed and the total; any other
// combination leaves the status as it is. The number is converted only to choose the wording,
// singular below 2: code 1 with "3" and "5" gives "Sono stati firmati 3 file su 5 da firmare".
void TForm1::Lb_ActiveStepFirmaPades(int Code, const std::vector<std::string>& StrList) {
    if (Code == 2 && StrList.size() == 1) {
        const int n = std::atoi(StrList[0].c_str());
        SetStatusText(n < 2 ? "E' stato selezionato " + StrList[0] + " file da firmare"
                            : "Sono stati selezionati " + StrList[0] + " file da firmare.");
    } else if (Code == 1 && StrList.size() == 2) {
        const int d = std::atoi(StrList[0].c_str());
        SetStatusText(
            d < 2 ? "E' stato firmato " + StrList[0] + " file su " + StrList[1] + " da firmare"
                  : "Sono stati firmati " + StrList[0] + " file su " + StrList[1] + " da firmare");
    }
}

// ---------------------------------------------------------------------------------------------
// Status bar and modes

void TForm1::SetStatusText(const std::string& text, bool alert) {
    LB_ActiveStep->setText(Q(text));
    // An ordinary message clears the style sheet, so the red of an earlier alert does not carry
    // over.
    LB_ActiveStep->setStyleSheet(alert ? QStringLiteral("color: #c0281e;") : QString());
    FitStatusBar();
}

void TForm1::FitStatusBar() {
    // The text gets what the activity indicator and the progress bar leave of the bar's width.
    const int width = StatusBar1->width() - (AniIndicator1->width() + PB_Activity->width()) - 24;
    // The 24 subtracted above are the two side margins and the two gaps of 6 pixels set in
    // BuildStatusBar. A wrapped text that needs 40 pixels makes the bar 44 high, while one that
    // needs 20 leaves it at the minimum of 29.
    const int needed = LB_ActiveStep->heightForWidth(std::max(40, width)) + 4;
    StatusBar1->setFixedHeight(needed > kStatusBarHeight ? needed : kStatusBarHeight);
}

std::string TForm1::StatusText() const {
    return LB_ActiveStep->text().toStdString();
}

std::string TForm1::ModeStatusText() const {
    const int mode = CheckedMode();
    if (mode < 0) {
        return " Errore: non è stata selezionata nessuna modalità di firma" + std::string(51, ' ');
    }
    return " " + std::string(kModes[mode].status) + std::string(79, ' ');
}

// An index outside the table, such as the -1 CheckedMode returns when nothing is ticked, gets the
// filter of mode 0.
std::string TForm1::ModeFilter(int mode) {
    return mode >= 0 && mode < 5 ? kModes[mode].filter : kModes[0].filter;
}

// Reads the menu's check marks and returns -1 when none is set. SetSignatureModeClick writes the
// same number to GD_SignatureMode.
int TForm1::CheckedMode() const {
    for (int mode = 0; mode < 5; ++mode) {
        if (ModeActions[mode]->isChecked()) {
            return mode;
        }
    }
    return -1;
}

void TForm1::SetSignatureModeClick(int mode) {
    if (mode < 0 || mode >= 5) {
        return;
    }
    // The actions are not in an exclusive group, so exclusivity is made here. Qt has already
    // flipped the chosen action before this runs: picking the active mode again unticks it, and
    // setting the mark afterwards restores it.
    for (QAction* action : ModeActions) {
        action->setChecked(false);
    }
    ModeActions[mode]->setChecked(true);
    GD_ModeExtension = kModes[mode].extension;
    GD_SignatureMode = mode;
    if (mode == 0) {
        GD_PageFormatCode = 97;
    } else if (mode == 1) {
        GD_PageFormatCode = 10;
    }
    // The marks must be set by now, because the status text and the caption both ask CheckedMode.
    SetStatusText(ModeStatusText());
    UpdateCaption(GD_ProgramName, GD_AppVersion, "");
}

void TForm1::UpdateCaption(const std::string& Name, const std::string& Version,
                           const std::string& Extra) {
    // Joins name, version, mode tag and optional extra text: "App", "1.2" and "demo" in PAdES mode
    // give "App  1.2  [Tipo fima selezionata PAdES]   [demo]". Without a checked mode the tag is
    // left out.
    std::string caption = Name + "  " + Version;
    if (const int mode = CheckedMode(); mode >= 0) {
        caption += kModes[mode].tag;
    }
    if (!Extra.empty()) {
        caption += "[" + Extra + "]";
    }
    setWindowTitle(Q(caption));
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TForm1::SizeAccepted(const std::string& path, const char* routine) {
    const std::int64_t size = GetFileSize(path);
    if (size <= kMaxZeltaFileSize) {
        return true;
    }
    // A refusal is both shown and logged here, with `routine` naming the caller in the log, so
    // callers only have to skip the file.
    MessageDlg("Il File " + path + " eccede la dimensione massima del file caricabile.", mtWarning,
               mbOK, 0);
    WriteLog(1, "FormMain", routine,
             "Il File " + path + " dim = " + std::to_string(size) +
                 " eccede la dimensione massima del file caricabile.");
    return false;
}

// Used by LoadFiles to lock the list at its start and release it at its end. The sign button is
// not touched, as it follows the acknowledgement box.
void TForm1::SetListCommandsEnabled(bool enabled) {
    Sb_SelectFile->setEnabled(enabled);
    Sb_RemoveAllFile->setEnabled(enabled);
    Cb_PresaVisione->setEnabled(enabled);
    if (auto* select = findChild<QAction*>(QStringLiteral("MI_SelezionaFile"))) {
        select->setEnabled(enabled);
    }
}

// Common path for files from the dialog and from drops. Dropped files are first checked for being
// regular files with the mode's extension; the size limit applies in mode 0 only. A refused file
// is skipped and the rest go on.
void TForm1::LoadFiles(const std::vector<std::string>& chosen, bool dropped) {
    // Loading processes window messages between files. Until it ends, nothing else may change
    // the list or start signing on it: such commands are refused, and further drops wait for
    // this load to end (see DropFiles).
    FLoading = true;
    SetListCommandsEnabled(false);
    // The mode at the start of the load decides for all of its files.
    const int mode = GD_SignatureMode;
    const std::string modeExtension = GD_ModeExtension;
    const int present = LB_FileToSign->count();
    std::vector<std::string> taken = chosen;
    std::string notice;
    // Cuts the selection to the free places, keeping the first files: with a limit of 10, 7 rows
    // present and 5 files chosen, room is 3 and two are dropped. The cut comes before the files
    // are examined, so one that is later refused or already listed still uses up a place.
    if (present + static_cast<int>(chosen.size()) > GD_MaxFiles) {
        const int room = std::max(0, GD_MaxFiles - present);
        taken.resize(std::min<std::size_t>(taken.size(), static_cast<std::size_t>(room)));
        notice = "Attenzione più di " + std::to_string(GD_MaxFiles) +
                 " file selezionati. Saranno firmati solo i primi " + std::to_string(GD_MaxFiles) +
                 ".";
    }
    const std::string n = std::to_string(taken.size());
    PB_Activity->setRange(0, static_cast<int>(taken.size()));
    PB_Activity->setValue(0);
    PB_Activity->show();
    SetStatusText("Stò caricando i " + n + " file da firmare.");
    SetForcedCursor(crHourGlass);

    const char* routine = dropped ? "TForm1.LB_FileToSignDragDrop" : "TForm1.BT_SelectFileClick";
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const std::string& path = taken[i];
        PB_Activity->setValue(static_cast<int>(i));
        if (i % 10 == 0) {
            SetStatusText("Stò caricando i " + n + " file da firmare. Ho caricato " +
                          std::to_string(i) + " file.");
        }
        // Keeps the window painting during a long load. It also delivers clicks and drops, which
        // is why FLoading had to be set before the loop.
        QCoreApplication::processEvents();
        if (dropped) {
            const QFileInfo info(Q(path));
            // Brings the suffix into the form used by kModes: "a.PDF" gives ".pdf". A name without
            // a suffix gives an empty text, which passes only in a mode that takes any file. The
            // mode's extension is lowered in the comparison too, since the table also holds
            // ".XML".
            const std::string extension =
                info.suffix().isEmpty() ? std::string() : "." + Lower(info.suffix().toStdString());
            const bool anyFile = modeExtension == "*.*";
            if (!info.isFile() || (!anyFile && extension != Lower(modeExtension))) {
                MessageDlg("Il file selezionato \"" + info.fileName().toStdString() +
                               "\" non è compatibile con il formato di firma selezionato.",
                           mtError, mbOK, 0);
                continue;
            }
            if (mode == 0 && extension == ".pdf" && !SizeAccepted(path, routine)) {
                continue;
            }
            AddFileToList(path);
        } else {
            if (mode == 0 && !SizeAccepted(path, routine)) {
                continue;
            }
            AddFileToList(path);
            const std::string folder = QFileInfo(Q(path)).absolutePath().toStdString();
            // Remembers where the dialog should open next time. Files of one selection usually
            // share a folder, so the comparison avoids writing the settings once per file. Drops
            // leave the folder unchanged.
            if (folder != GD_Config.PadesPDFWorkDir) {
                GD_Config.PadesPDFWorkDir = folder;
                WriteSettings();
            }
        }
    }

    SetForcedCursor(crDefault);
    PB_Activity->hide();
    // Must be off before the waiting drops are passed on below, or DropFiles would only queue them
    // again.
    FLoading = false;
    SetListCommandsEnabled(true);
    ArrangeToolBar();
    if (!notice.empty()) {
        SetStatusText(notice);
    } else {
        // Counts all rows, including those present before this load.
        Lb_ActiveStepFirmaPades(2, {std::to_string(LB_FileToSign->count())});
    }
    // Files dropped while this load ran, as one drop of their own.
    if (!FPendingDrops.empty()) {
        // The queue is emptied before the call, because DropFiles starts another load during which
        // new drops can be queued; those are then handled at the end of that load.
        std::vector<std::string> pending;
        pending.swap(FPendingDrops);
        DropFiles(pending);
    }
}

void TForm1::SelectFileClick() {
    if (FBatchRunning || FLoading) {
        return;  // the batch or a load is walking the list
    }
    // Withdrawn before the dialog opens, so the acknowledgement stays off even when the user
    // cancels.
    Cb_PresaVisione->setChecked(false);
    const std::string title =
        "Selezionare massimo " + std::to_string(GD_MaxFiles) + " file da firmare ";
    std::string folder = GD_Config.PadesPDFWorkDir;
    if (folder.empty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    } else if (!QFileInfo(Q(folder)).suffix().isEmpty()) {
        // A stored location with a suffix is taken for a file and replaced by its parent:
        // "/docs/a.pdf" opens the dialog in "/docs".
        folder = QFileInfo(Q(folder)).path().toStdString();
    }
    std::vector<std::string> chosen;
    if (!UserPrompts().SelectFiles(title, folder, ModeFilter(CheckedMode()), chosen)) {
        return;
    }
    // PresaVisioneChange only asks whether this is empty. A cancelled dialog returns before this
    // line and leaves the earlier selection in place.
    FLastDialogSelection = chosen;
    // Rows already signed make way only when new files really come in; confirming with nothing
    // chosen keeps them.
    if (!chosen.empty()) {
        ClearSignedItems();
    }
    LoadFiles(chosen, false);
}

// What happens depends on the state: during a batch the drop is discarded, during a load it is
// queued for LoadFiles to pick up, and otherwise it is loaded at once.
void TForm1::DropFiles(const std::vector<std::string>& paths) {
    if (FBatchRunning) {
        return;
    }
    if (FLoading) {
        FPendingDrops.insert(FPendingDrops.end(), paths.begin(), paths.end());
        return;
    }
    Cb_PresaVisione->setChecked(false);
    if (paths.empty()) {
        return;
    }
    ClearSignedItems();
    LoadFiles(paths, true);
}

// Runs the whole batch inside the click: it locks the list and the settings menus, signs, and lets
// TUnlock undo the locks on the way out. The tests at the top also cover a call that does not come
// from an enabled button.
void TForm1::SignClick() {
    if (!Sp_FirmaFile->isEnabled() || FBatchRunning || FLoading) {
        return;
    }
    // Drops rows signed by an earlier batch, so they are not signed again, and clears old failure
    // flags.
    ClearSignedItems();
    // From here on closeEvent refuses to close the window, and the list commands return at once.
    FBatchRunning = true;
    // Nothing may change the list while the batch walks it.
    Sp_FirmaFile->setEnabled(false);
    Sb_SelectFile->setEnabled(false);
    Sb_RemoveAllFile->setEnabled(false);
    LB_FileToSign->setEnabled(false);
    // The batch processes window messages between files: the menus that change the settings,
    // the signing device or the mode it is using (or delete the configuration) wait for its end.
    QMenu* modes = findChild<QMenu*>(QStringLiteral("MenuTipoFirma"));
    MenuSetUp->menuAction()->setEnabled(false);
    if (modes != nullptr) {
        modes->menuAction()->setEnabled(false);
    }
    // A stop takes effect at the end of the current file, so with a single file there would be
    // nothing left to stop.
    if (LB_FileToSign->count() > 1) {
        Sb_StopSigning->show();
        Sb_StopSigning->setEnabled(true);
    }
    // Hidden only now, because ArrangeToolBar, called by ClearSignedItems above, shows both again
    // while the list has rows.
    Lb_PresaVisione->hide();
    Cb_PresaVisione->hide();
    SetForcedCursor(crDefault);

    // However the batch ends, the window is handed back to the user.
    struct TUnlock {
        TForm1& form;
        QMenu* modes;
        // Runs on every way out of SignClick. The object is declared before the try block, so the
        // window is still locked while an error message is open and is released only when the
        // method returns.
        ~TUnlock() {
            form.FBatchRunning = false;
            form.MenuSetUp->menuAction()->setEnabled(true);
            if (modes != nullptr) {
                modes->menuAction()->setEnabled(true);
            }
            form.Sb_StopSigning->hide();
            form.Sb_StopSigning->setEnabled(false);
            form.Sb_SelectFile->setEnabled(true);
            form.Sb_RemoveAllFile->setEnabled(true);
            form.LB_FileToSign->setEnabled(true);
            // If the box is still ticked, this also disables the sign button through the toggled
            // signal, so the next batch needs a new acknowledgement.
            form.Cb_PresaVisione->setChecked(false);
            // Brings back the caption and the box that were hidden for the batch, provided rows
            // remain.
            form.ArrangeToolBar();
        }
    } unlock{*this, modes};

    const int mode = CheckedMode();
    if (mode == 0 || mode == 1) {
        try {
            RunSigningBatch(*this, GD_SignatureMode, GD_Config.TipoSSCD);
        } catch (const std::exception& e) {
            // Nothing may escape into the event loop: the batch ends here, aloud.
            SetForcedCursor(crDefault);
            WriteLog(1, "FormMain", "SignClick", ExceptionLogText("Exception", e.what()));
            MessageDlg(std::string("La firma dei documenti è stata interrotta da un errore:\r\n") +
                           e.what(),
                       mtError, mbOK, 0);
        }
    } else {
        MessageDlg("Il tipo di firma selezionata non è al momento disponibile.", mtWarning, mbOK,
                   0);
    }
}

// Raises the same flag as closeEvent and returns at once; the file being signed is not
// interrupted.
void TForm1::StopSigningClick() {
    GD_StopSigning = true;
}

void TForm1::PresaVisioneChange(bool checked) {
    if (checked && FLoading) {
        // Unticking calls this method again with `checked` false, and that inner call disables the
        // sign button.
        Cb_PresaVisione->setChecked(false);  // nothing is signed on a half-loaded list
        return;
    }
    if (checked) {
        // Enabled before the clean-up below on purpose of order: if ClearSignedItems empties the
        // list, ArrangeToolBar switches the button off again, and enabling it afterwards would
        // undo that.
        Sp_FirmaFile->setEnabled(true);
        if (!FLastDialogSelection.empty()) {
            ClearSignedItems();
        }
    } else {
        Sp_FirmaFile->setEnabled(false);
    }
}

void TForm1::RemoveAllClick() {
    if (FBatchRunning || FLoading) {
        return;
    }
    // Removes only the rows; ArrangeToolBar then finds the list empty and clears the records and
    // the progress bar.
    LB_FileToSign->clear();
    ArrangeToolBar();
    SetStatusText(ModeStatusText());
}

void TForm1::RemoveFileClick(int row) {
    if (FBatchRunning || FLoading || row < 0) {
        return;
    }
    RemoveRow(row);
    ArrangeToolBar();
}

void TForm1::ViewPdfClick(int row) {
    const std::string path = ItemPath(row);
    if (!path.empty()) {
        CallBrowser::Open(path);
    }
}

void TForm1::ViewSignedPdfClick(int row) {
    const std::string path = ItemPath(row);
    // Finds the record by path. AddFileToList admits each path once, so the first match is the
    // only one. An empty NomeFilePdfSigned means no signed copy has been stored, and nothing is
    // opened.
    for (const TRec_File& record : GD_FileRecords) {
        if (record.NomeFilePdf == path) {
            if (!record.NomeFilePdfSigned.empty()) {
                CallBrowser::Open(record.NomeFilePdfSigned);
            }
            return;
        }
    }
}

void TForm1::SetUpClick() {
    // The steps below can open windows that process messages, during which the menu could be
    // opened again; the flag keeps a second check from starting inside the first.
    if (FInSetUpCheck) {
        return;
    }
    FInSetUpCheck = true;
    SetStatusText("SetUp: Configurazione dei parametri di funzionamento", true);
    // The order matters, because each test reads what the step before may have filled in. If
    // TokenId is still empty after AcquisisciToken, the signature configuration is not opened; it
    // is also skipped once SC_Verificata is set.
    if (GD_Config.UserId.empty()) {
        RequireServiceConfiguration();
    }
    if (GD_Config.TokenId.empty()) {
        AcquisisciToken();
    }
    if (!GD_Config.TokenId.empty() && !GD_Config.SC_Verificata) {
        ShowSignatureConfiguration();
    }
    PB_Activity->setValue(0);
    FInSetUpCheck = false;
}

void TForm1::DeleteConfigurationClick() {
    // Any answer other than yes keeps the configuration, and "no" is the preset button.
    if (MessageDlg("Sei sicuro di voler cancellare la configurazione?", mtConfirmation, mbYesNo, 0,
                   mbNo) != mrYes) {
        return;
    }
    if (DeleteSettingsFile() == -1) {
        MessageDlg("Errore La configurazione non è stata cancellata", mtError, mbOK, 0);
        return;
    }
    MessageDlg("La configurazione è stata cancellata", mtInformation, mbOK, 0);
    // Goes straight on to the step that SetUpClick takes when UserId is empty, so the user is not
    // left without a configuration until the menu is next opened.
    RequireServiceConfiguration();
}

void TForm1::ViewLogClick() {
    // Flushed before the file is looked for, so that pending entries are written out first.
    FlushLogWriter();
    const std::string log = LogFilePath("ERROR");
    if (!QFileInfo::exists(Q(log))) {
        MessageDlg("Nen è stato trovato il file di log.\r\nPer continuare premere OK.", mtWarning,
                   mbOK, 0);
        return;
    }
    // Starting an opener proves nothing on this system (it may even fall back to a browser):
    // the desktop's associations of the file's type are asked first.
    if (!CallBrowser::HasAssociatedApplication(log) || !CallBrowser::Open(log)) {
        MessageDlg(
            "Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo.",
            mtWarning, mbYes, 0);
    }
}

void TForm1::HelpClick() {
    CallBrowser::Open(std::string(ZS_SERVICES_BASE_URL) + "/help/ManualeUtenteZeltaSign.html");
}

void TForm1::AboutClick() {
    ShowAboutBox(this);
}

void TForm1::NewsClick() {
    TimerBlinkNews->stop();
    // The timer may have stopped in either phase of the blinking, so the plain picture is put back
    // explicitly. This happens even when there is no address to open.
    Image9->show();
    Image2->hide();
    const std::string news = GD_SoftwareList.NewsAddress;
    if (!news.empty() && CallBrowser::IsWebAddress(news)) {
        CallBrowser::Open(news);
    }
}

void TForm1::SetFontClick() {
    TFormMyFontSelection& dialog = FormMyFontSelection(this);
    if (dialog.exec() == mrOk) {
        ApplyFontToWindow(this, dialog.FontName, dialog.FontSize);
        // A new font changes how high the wrapped texts are, so both bars must be measured again.
        // A cancelled dialog changes nothing.
        LayoutBars();
    }
}

void TForm1::ResetToSystemFontClick() {
    FormMyFontSelection(this).ResetToSystemFont();
    // The bars are measured again for the restored font, as after a font choice.
    LayoutBars();
}
