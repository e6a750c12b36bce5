/*
 * Asks for the smart card PIN in a small modal dialog that is created once and reused. Each edit
 * passes through FilterPin, which trims the text until it is a number fitting a signed 32-bit
 * integer. showEvent empties and masks the field again at each showing, so nothing carries over
 * from the previous one. The typed PIN stays in Ed_Pin after the dialog closes, and the code that
 * ran the dialog has to take it out and clear the field.
 */
#include "signing/FormPin.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

#include "app/GlobalDefinitions.h"
#include "app/UserPrompts.h"

namespace {

constexpr int kWidth = 224;
constexpr int kHeight = 150;

// Guarded: the owner window may delete the dialog with itself.
QPointer<TFrmPin>& Instance() {
    static QPointer<TFrmPin> instance;
    return instance;
}

// True for one or more ASCII digits worth at most 2147483647. Leading zeros are accepted, and a
// number too big even for 64 bits fails in toLongLong already.
bool ValidInt32(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || text.isEmpty()) {
        return false;
    }
    // toLongLong also takes a sign or surrounding blanks, as in "-5" or " 5", so each character is
    // checked too. isDigit accepts the digits of other scripts, hence the limit of 127.
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 127) {
            return false;
        }
    }
    return value <= 2147483647LL;
}

}  // namespace

QPixmap EyePixmap(bool hide) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.drawEllipse(QRectF(2, 6, 16, 8));
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(QRectF(7.5, 7.5, 5, 5));
    if (hide) {
        p.drawLine(QPointF(3, 17), QPointF(17, 3));
    }
    return pixmap;
}

TFrmPin::TFrmPin(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmPin"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    setFixedSize(kWidth, kHeight);

    lPrompt = new QLabel(QStringLiteral("Inserire il Pin della SmartCard"), this);
    lPrompt->setObjectName(QStringLiteral("lPrompt"));
    lPrompt->setAlignment(Qt::AlignCenter);
    lPrompt->setGeometry(8, 16, kWidth - 16, 20);

    Ed_Pin = new QLineEdit(this);
    Ed_Pin->setObjectName(QStringLiteral("Ed_Pin"));
    Ed_Pin->setEchoMode(QLineEdit::Password);
    Ed_Pin->setGeometry(32, 50, kWidth - 96, 24);
    // textEdited fires for the user's edits only, not for setText, so writing the trimmed text
    // back does not call this handler again.
    connect(Ed_Pin, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString kept = FilterPin(text);
        if (kept != text) {
            Ed_Pin->setText(kept);
        }
    });

    Bt_ShowPassword = new QToolButton(this);
    Bt_ShowPassword->setObjectName(QStringLiteral("Bt_ShowPassword"));
    Bt_ShowPassword->setGeometry(kWidth - 60, 50, 28, 24);
    Bt_ShowPassword->setAutoRaise(true);
    Bt_ShowPassword->setFocusPolicy(Qt::NoFocus);
    Img_Visible = new QLabel(Bt_ShowPassword);
    Img_Visible->setObjectName(QStringLiteral("Img_Visible"));
    Img_Visible->setPixmap(EyePixmap(false));
    Img_Visible->setToolTip(QStringLiteral("Visualizza password."));
    Img_Visible->setGeometry(4, 2, 20, 20);
    // Mouse clicks pass through the picture to the button beneath; otherwise the label covering it
    // would take them.
    Img_Visible->setAttribute(Qt::WA_TransparentForMouseEvents);
    Img_Hide = new QLabel(Bt_ShowPassword);
    Img_Hide->setObjectName(QStringLiteral("Img_Hide"));
    Img_Hide->setPixmap(EyePixmap(true));
    Img_Hide->setGeometry(4, 2, 20, 20);
    Img_Hide->setAttribute(Qt::WA_TransparentForMouseEvents);
    Img_Hide->hide();
    connect(Bt_ShowPassword, &QToolButton::clicked, this, [this] { ToggleMask(); });

    btnOK = new QPushButton(QStringLiteral("Firma"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(24, 100, 80, 28);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        // With an empty field the click does nothing and the dialog stays open, so mrOk implies at
        // least one digit.
        if (!Ed_Pin->text().isEmpty()) {
            done(mrOk);
        }
    });
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(kWidth - 104, 100, 80, 28);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

// Drops characters from the end until the rest is valid or empty: "12a4" becomes "12",
// "2147483648" becomes "214748364", and "a12" ends up empty because its first character is the bad
// one.
QString TFrmPin::FilterPin(QString text) {
    while (!text.isEmpty() && !ValidInt32(text)) {
        text.chop(1);
    }
    return text;
}

void TFrmPin::showEvent(QShowEvent* event) {
    setWindowTitle(QString::fromStdString(GD_ProgramName) + QStringLiteral(" Inserimento Pin"));
    raise();
    activateWindow();
    // The instance survives between uses, so the text, the echo mode and both eye pictures have to
    // return to their starting state together.
    Ed_Pin->clear();
    Ed_Pin->setEchoMode(QLineEdit::Password);
    Img_Visible->show();
    Img_Hide->hide();
    Ed_Pin->setFocus();
    QDialog::showEvent(event);
}

void TFrmPin::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The inner resize raises another resize event, which finds the right size and stops the
    // recursion.
    if (size() != QSize(kWidth, kHeight)) {
        resize(kWidth, kHeight);
    }
}

void TFrmPin::ToggleMask() {
    // Holds the state before the switch: when the text was masked it becomes readable and the
    // crossed-out eye replaces the open one.
    const bool masked = Ed_Pin->echoMode() == QLineEdit::Password;
    Ed_Pin->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
    Img_Visible->setVisible(!masked);
    Img_Hide->setVisible(masked);
}

TFrmPin& FrmPin() {
    auto& instance = Instance();
    if (instance.isNull()) {
        instance = new TFrmPin(QApplication::activeWindow());
    }
    return *instance;
}

void DestroyFrmPin() {
    delete Instance().data();
}
