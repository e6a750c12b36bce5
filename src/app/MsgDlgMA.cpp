#include "app/MsgDlgMA.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "app/ShellIcons.h"

namespace {

constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 20;
constexpr int kButtonMargin = 5;
// Wide enough for two buttons and a readable caption, whatever the text.
constexpr int kMinWidth = 3 * kButtonMargin + 2 * kButtonWidth + 30;

struct TSingleButton {
    TMsgDlgButtons bit;
    const char* text;
    int result;
};

// Text and result of a button when it is alone ("YES" is how the single Yes button reads).
constexpr TSingleButton kSingle[] = {
    {mbYes, "YES", mrYes}, {mbNo, "No", mrNo},
    {mbOK, "OK", mrOk},    {mbCancel, "Cancel", mrCancel},
    {16, "Abort", 3},      {mbRetry, "Retry", mrRetry},
    {64, "Ignore", 5},
};

const TSingleButton& SingleFor(TMsgDlgButtons bit) {
    for (const auto& b : kSingle) {
        if (b.bit == bit) {
            return b;
        }
    }
    return kSingle[2];  // unknown kinds close like OK
}

const char* PairText(TMsgDlgButtons bit) {
    if (bit == mbYes) {
        return "Yes";
    }
    if (bit == mbOK) {
        return "Ok";
    }
    return SingleFor(bit).text;
}

QString DisplayText(const std::string& message) {
    QString text = QString::fromStdString(message);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QPointer<TFrmMsgDlgMA> gInstance;

}  // namespace

TMsgDlgButtonLayout MsgDlgButtonLayout(TMsgDlgButtons buttons) {
    TMsgDlgButtonLayout layout;
    std::uint16_t set = buttons;
    if (set == 0) {
        set = mbOK;  // a dialog without buttons could never be closed
    }
    const int count = std::popcount(set);
    const auto lowest = static_cast<TMsgDlgButtons>(set & (~set + 1));
    if (count == 1) {
        const auto& b = SingleFor(lowest);
        layout.leftText = b.text;
        layout.leftResult = b.result;
        return layout;
    }
    // Two (or, never used by the program, more) buttons: the two lowest, in bit order, except
    // that Cancel goes left of Retry.
    const auto rest = static_cast<std::uint16_t>(set & ~lowest);
    const auto second = static_cast<TMsgDlgButtons>(rest & (~rest + 1));
    layout.leftText = PairText(lowest);
    layout.leftResult = SingleFor(lowest).result;
    layout.rightText = PairText(second);
    layout.rightResult = SingleFor(second).result;
    return layout;
}

TFrmMsgDlgMA::TFrmMsgDlgMA(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("FrmMsgDlgMA"));
    setModal(true);

    auto makeIcon = [this](const char* name, TShellIcon icon) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(ShellPixmap(icon, 48));
        label->hide();
        return label;
    };
    ImgWarning = makeIcon("ImgWarning", TShellIcon::DlgWarning);
    ImgError = makeIcon("ImgError", TShellIcon::DlgError);
    ImgInfo = makeIcon("ImgInfo", TShellIcon::DlgInformation);
    ImgConfirmation = makeIcon("ImgConfirmation", TShellIcon::DlgConfirmation);

    LbMessage = new QLabel(this);
    LbMessage->setObjectName(QStringLiteral("LbMessage"));
    LbMessage->setTextFormat(Qt::PlainText);
    LbMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LbMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);

    StatusBar1 = new QWidget(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setAutoFillBackground(true);
    StatusBar1->setBackgroundRole(QPalette::Window);
    StatusBar1->setStyleSheet(
        QStringLiteral("#StatusBar1 { border-top: 1px solid palette(mid); }"));

    auto makeButton = [this](const char* name) {
        auto* button = new QPushButton(StatusBar1);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(kButtonWidth, kButtonHeight);
        button->hide();
        connect(button, &QPushButton::clicked, this,
                [this, button] { done(button->property("modalResult").toInt()); });
        return button;
    };
    SB_N1 = makeButton("SB_N1");
    SB_N2 = makeButton("SB_N2");

    setFixedSize(kDesignWidth, kDesignHeight);
}

QSize TFrmMsgDlgMA::SizeForMessage(const QString& text, bool* wraps, bool* cut) const {
    const QFontMetrics metrics(LbMessage->font());
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, INT_MAX / 4, INT_MAX / 4), Qt::TextExpandTabs, text);
    const double textWidth = std::ceil(static_cast<double>(bounds.width()));
    double textHeight = bounds.height();
    int width =
        static_cast<int>(std::lround(kIconWidth + 0.5) + textWidth + std::lround(textWidth * 0.1));
    width = std::max(width, kMinWidth);

    // A text wider than the screen wraps instead of pushing the buttons out of reach.
    int maxWidth = 1600;
    int maxHeight = 1200;
    if (const QScreen* screen = this->screen()) {
        maxWidth = std::max(kMinWidth, screen->availableGeometry().width() - 40);
        maxHeight = std::max(kMinHeight, screen->availableGeometry().height() - 40);
    }
    if (wraps != nullptr) {
        *wraps = width > maxWidth;
    }
    if (width > maxWidth) {
        width = maxWidth;
        const int labelWidth = width - kIconWidth - 2 * kButtonMargin;
        textHeight = metrics
                         .boundingRect(QRect(0, 0, labelWidth, INT_MAX / 4),
                                       Qt::TextWordWrap | Qt::TextExpandTabs, text)
                         .height();
    }
    int height = static_cast<int>(std::lround(std::ceil(textHeight * 1.5) + 2 * kStatusBarHeight));
    height = std::max(height, kMinHeight);
    // Likewise a text taller than the screen is cut rather than the buttons.
    if (cut != nullptr) {
        *cut = height > maxHeight;
    }
    return {width, std::min(height, maxHeight)};
}

void TFrmMsgDlgMA::SetButton(QPushButton* button, const char* text, int result) {
    if (text == nullptr) {
        button->hide();
        return;
    }
    button->setText(QString::fromLatin1(text));
    button->setProperty("modalResult", result);
    button->show();
}

void TFrmMsgDlgMA::Prepare(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                           TMsgDlgButtons defaultButton) {
    FMessage = message;
    FType = type;
    FButtons = buttons;
    FDefaultButton = defaultButton;

    const QString text = DisplayText(message);
    LbMessage->setText(text);

    const QSize oldSize = size();
    bool wraps = false;
    bool cut = false;
    const QSize newSize = SizeForMessage(text, &wraps, &cut);
    LbMessage->setWordWrap(wraps);
    // A text cut at the screen's height shows its beginning.
    LbMessage->setAlignment(Qt::AlignLeft | (cut ? Qt::AlignTop : Qt::AlignVCenter));
    setFixedSize(newSize);
    // Stay centred where the dialog was, and on the screen: after a dialog as tall as the screen,
    // a short one would otherwise be centred far below it.
    if (newSize != oldSize) {
        int left = std::max(0, x() - (newSize.width() - oldSize.width()) / 2);
        int top = std::max(0, y() - (newSize.height() - oldSize.height()) / 2);
        if (const QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            left = std::max(area.left(), std::min(left, area.right() + 1 - newSize.width()));
            top = std::max(area.top(), std::min(top, area.bottom() + 1 - newSize.height()));
        }
        move(left, top);
    }

    const int bodyHeight = newSize.height() - kStatusBarHeight;
    for (QLabel* icon : {ImgWarning, ImgError, ImgInfo, ImgConfirmation}) {
        icon->hide();
        icon->setGeometry(0, 0, kIconWidth, std::max(kIconHeight, bodyHeight));
    }
    LbMessage->setGeometry(kIconWidth, 0, newSize.width() - kIconWidth - kButtonMargin, bodyHeight);
    StatusBar1->setGeometry(0, bodyHeight, newSize.width(), kStatusBarHeight);

    switch (type) {
        case mtWarning:
            setWindowTitle(QStringLiteral("Warning"));
            ImgWarning->show();
            break;
        case mtError:
            setWindowTitle(QStringLiteral("Error"));
            ImgError->show();
            break;
        case mtInformation:
            setWindowTitle(QStringLiteral("Information"));
            ImgInfo->show();
            break;
        case mtConfirmation:
            setWindowTitle(QStringLiteral("Confirmation"));
            ImgConfirmation->show();
            break;
        case mtCustom:
        default:
            setWindowTitle(QStringLiteral("Custom"));
            break;
    }

    const TMsgDlgButtonLayout layout = MsgDlgButtonLayout(buttons);
    SetButton(SB_N1, layout.leftText, layout.leftResult);
    SetButton(SB_N2, layout.rightText, layout.rightResult);
    // Buttons sit at the right edge, SB_N2 rightmost; a lone SB_N1 takes the edge.
    const int right = newSize.width() - kButtonMargin - kButtonWidth;
    const int top = (kStatusBarHeight - kButtonHeight) / 2;
    if (layout.rightText != nullptr) {
        SB_N2->move(right, top);
        SB_N1->move(right - kButtonMargin - kButtonWidth, top);
    } else {
        SB_N1->move(right, top);
    }
    // The requested default (SB_N1 when none, or when it is not one of the shown buttons) is the
    // button Enter presses and the one holding the focus, so Space answers the same. Buttons do
    // not become the default by taking the focus: Enter keeps answering with the requested one.
    QPushButton* byDefault = SB_N1;
    if (defaultButton != 0 && layout.rightText != nullptr &&
        SingleFor(defaultButton).result == layout.rightResult) {
        byDefault = SB_N2;
    }
    for (QPushButton* button : {SB_N1, SB_N2}) {
        button->setAutoDefault(false);
        button->setDefault(button == byDefault);
    }
    byDefault->setFocus();

    FEscapeResult = mrNone;
    for (int result : {layout.leftResult, layout.rightResult}) {
        if (result == mrCancel || result == mrNo) {
            FEscapeResult = result;
        }
    }
}

int TFrmMsgDlgMA::Execute(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                          TMsgDlgButtons defaultButton) {
    if (!isVisible()) {
        // Centred on the active window; with none (a message before the main window is up),
        // centred on the screen rather than left at its corner.
        const QSize before = size();
        const QPoint half(before.width() / 2, before.height() / 2);
        if (QWidget* owner = QApplication::activeWindow(); owner != nullptr && owner != this) {
            move(owner->geometry().center() - half);
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - half);
        }
    }
    Prepare(message, type, buttons, defaultButton);
    return exec();
}

void TFrmMsgDlgMA::reject() {
    // No close box: Escape only answers for a Cancel or No button.
    if (FEscapeResult != mrNone) {
        done(FEscapeResult);
    }
}

TFrmMsgDlgMA& FrmMsgDlgMA() {
    if (gInstance.isNull()) {
        gInstance = new TFrmMsgDlgMA(nullptr);
    }
    return *gInstance;
}

void DestroyFrmMsgDlgMA() {
    delete gInstance.data();
    gInstance = nullptr;
}
