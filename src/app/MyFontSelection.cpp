/*
 * Lets the user choose the interface font size in a small dialog and carries the choice to the
 * current font value, the settings file and the widgets of the main window. Each showing reloads
 * the controls from the saved value. OK and the reset then follow the same order: set current,
 * write, mark as saved, apply. The dialog is a single instance created on demand, and it holds a
 * plain pointer to the main window without owning it.
 */
#include "app/MyFontSelection.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <cmath>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/MyFontSettings.h"
#include "app/UserPrompts.h"

namespace {
constexpr int kMinSize = 12;
constexpr int kMaxSize = 18;
QPointer<TFormMyFontSelection> gFontDialog;
}  // namespace

// A null window is accepted and ignored, which covers ApplyToMainWindow when no main window has
// been set.
void ApplyFontToWindow(QWidget* window, const std::string& family, float size) {
    if (window == nullptr) {
        return;
    }
    QFont font = window->font();
    font.setFamily(QString::fromStdString(family));
    font.setPointSizeF(size);
    window->setFont(font);
    // Children that set a font of their own keep their weight and style, take family and size.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // WA_SetFont marks a widget that was given an explicit font; the others inherit the
        // window's font through Qt's own propagation.
        if (child->testAttribute(Qt::WA_SetFont)) {
            QFont own = child->font();
            own.setFamily(font.family());
            own.setPointSizeF(size);
            child->setFont(own);
        }
    }
}

TFormMyFontSelection::TFormMyFontSelection(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("FormMyFontSelection"));
    setFixedSize(297, 180);

    Label1 = new QLabel(QStringLiteral("Sample Text"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(8, 8, 281, 80);

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(8, 96, 200, 24);

    SpinBox1 = new QSpinBox(this);
    SpinBox1->setObjectName(QStringLiteral("SpinBox1"));
    SpinBox1->setGeometry(216, 96, 73, 24);
    SpinBox1->setRange(kMinSize, kMaxSize);
    SpinBox1->setSingleStep(1);

    SBOK = new QPushButton(QStringLiteral("OK"), this);
    SBOK->setObjectName(QStringLiteral("SBOK"));
    SBOK->setGeometry(121, 144, 80, 26);
    SBCancel = new QPushButton(QStringLiteral("Cancel"), this);
    SBCancel->setObjectName(QStringLiteral("SBCancel"));
    SBCancel->setGeometry(209, 144, 80, 26);

    // Family list, the "in use" button and the style buttons are not offered in this build.
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->hide();
    SBFontInUso = new QPushButton(this);
    SBFontInUso->setObjectName(QStringLiteral("SBFontInUso"));
    SBFontInUso->hide();
    for (const char* style : {"B", "I", "U", "S"}) {
        auto* button = new QPushButton(QString::fromLatin1(style), this);
        button->setObjectName(QStringLiteral("SB_Style") + QString::fromLatin1(style));
        button->hide();
    }

    connect(SpinBox1, &QSpinBox::valueChanged, this, [this](int value) {
        FontSize = static_cast<float>(value);
        QFont f = Label1->font();
        f.setPointSizeF(value);
        Label1->setFont(f);
    });
    // itemClicked comes from the user's click and not from setCurrentItem, so OkClick can select a
    // row without marking the family as picked.
    connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        FFamilyPicked = true;
        FontName = item->text().toStdString();
        QFont f = Label1->font();
        f.setFamily(item->text());
        Label1->setFont(f);
    });
    connect(SBOK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(SBCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

int TFormMyFontSelection::GetLabelHeight(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    // A label without a layout may still have width 0; the text is measured against at least one
    // pixel.
    const int width = std::max(1, label->width());
    // The rectangle is practically unlimited in height, so the wrapped text alone decides the
    // result.
    const QRect bounds = metrics.boundingRect(
        QRect(0, 0, width, INT_MAX / 4),
        (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextExpandTabs, label->text());
    // Adding a half to a whole height rounds up to one pixel more than measured: 20 becomes 20.5
    // and then 21.
    return static_cast<int>(std::lround(bounds.height() + 0.5));
}

void TFormMyFontSelection::showEvent(QShowEvent* event) {
    Activate();
    QDialog::showEvent(event);
}

void TFormMyFontSelection::Activate() {
    FFamilyPicked = false;
    setWindowTitle(QString::fromStdString(GD_ProgramName) + QStringLiteral(" Selezione del Font"));
    Label2->setText(QStringLiteral("Font : ") + QString::fromStdString(SavedFontValue().Family));
    const int saved = static_cast<int>(SavedFontValue().Size);
    // A size outside 12 to 18 falls back to 12 instead of the nearer limit: 14.5 is cut to 14, but
    // 20 gives 12.
    SpinBox1->setValue(saved >= kMinSize && saved <= kMaxSize ? saved : kMinSize);
    // setValue emits nothing when the value stays the same, so FontSize is copied here explicitly.
    FontSize = static_cast<float>(SpinBox1->value());

    ListBox1->clear();
    QString previous;
    for (const QString& family : QFontDatabase::families()) {
        // Comparing neighbours is enough because Qt returns the families sorted; "Arial" followed
        // by "arial" adds one row.
        if (family.compare(previous, Qt::CaseInsensitive) != 0) {
            ListBox1->addItem(family);
        }
        previous = family;
    }
}

void TFormMyFontSelection::OkClick() {
    // Without a click in the list the system family is taken, whatever family was saved before.
    if (!FFamilyPicked) {
        FontName = SystemFontValue().Family;
        const auto found =
            ListBox1->findItems(QString::fromStdString(FontName), Qt::MatchFixedString);
        if (!found.isEmpty()) {
            ListBox1->setCurrentItem(found.first());
        }
    }
    FontSize = static_cast<float>(SpinBox1->value());
    SetCurrentFontValue({FontName, FontSize});
    // The saved value follows only a successful write, while the current font changes either way.
    if (WriteGuiFont(FontName, FontSize)) {
        SetSavedFontValue({FontName, FontSize});
    }
    ApplyToMainWindow();
    done(mrOk);
}

// Takes the system size as it is, without the spin box limits, and neither updates the controls
// nor closes the dialog.
void TFormMyFontSelection::ResetToSystemFont() {
    FontName = SystemFontValue().Family;
    FontSize = SystemFontValue().Size;
    SetCurrentFontValue({FontName, FontSize});
    if (WriteGuiFont(FontName, FontSize)) {
        SetSavedFontValue({FontName, FontSize});
    }
    ApplyToMainWindow();
}

void TFormMyFontSelection::ApplyToMainWindow() {
    ApplyFontToWindow(FMainWindow, FontName, FontSize);
}

TFormMyFontSelection& FormMyFontSelection(QWidget* mainWindow) {
    // The QPointer turns null when the dialog is deleted elsewhere, so the next call builds a new
    // one.
    if (gFontDialog.isNull()) {
        gFontDialog = new TFormMyFontSelection(nullptr);
    }
    if (mainWindow != nullptr) {
        gFontDialog->SetMainWindow(mainWindow);
    }
    return *gFontDialog;
}

void DestroyFormMyFontSelection() {
    // Deleting null does nothing, so this may run before the first use or twice.
    delete gFontDialog.data();
    gFontDialog = nullptr;
}
