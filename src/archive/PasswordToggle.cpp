/*
 * Puts a small button beside a password field that switches its text between hidden and readable.
 * The field's echo mode is the only record of the state: Toggle and Mask change it, then Sync
 * derives from it which of the two stacked pictures shows. Code that changes the echo mode
 * elsewhere leaves the picture stale until one of them runs.
 */
#include "archive/PasswordToggle.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {

// An eye, crossed out for "hide".
QPixmap EyePicture(bool crossed) {
    const int size = 20;
    // 40 device pixels at ratio 2 make 20 logical units, the size all coordinates below use.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.6));
    QPainterPath eye;
    eye.moveTo(2, size / 2.0);
    eye.quadTo(size / 2.0, 2, size - 2, size / 2.0);
    eye.quadTo(size / 2.0, size - 2, 2, size / 2.0);
    p.drawPath(eye);
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(QPointF(size / 2.0, size / 2.0), 2.6, 2.6);
    if (crossed) {
        p.drawLine(QPointF(4, size - 4), QPointF(size - 4, 4));
    }
    return pixmap;
}

}  // namespace

TPasswordToggle::TPasswordToggle(QLineEdit* field, QWidget* parent)
    : QToolButton(parent), FField(field) {
    setObjectName(QStringLiteral("Bt_ShowPassword"));
    setAutoRaise(true);
    setFixedSize(26, 26);
    // A click leaves the keyboard focus in the field, so typing can go on.
    setFocusPolicy(Qt::NoFocus);
    Img_Visible = new QLabel(this);
    Img_Visible->setObjectName(QStringLiteral("Img_Visible"));
    Img_Visible->setPixmap(EyePicture(false));
    Img_Visible->setToolTip(QStringLiteral("Visualizza password."));
    Img_Hide = new QLabel(this);
    Img_Hide->setObjectName(QStringLiteral("Img_Hide"));
    Img_Hide->setPixmap(EyePicture(true));
    for (QLabel* image : {Img_Visible, Img_Hide}) {
        image->setGeometry(3, 3, 20, 20);
        // A click on either picture is a click on the button.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QToolButton::clicked, this, &TPasswordToggle::Toggle);
    // Comes last, as Sync needs both labels.
    Mask();
}

void TPasswordToggle::Toggle() {
    FField->setEchoMode(FField->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                  : QLineEdit::Password);
    Sync();
}

void TPasswordToggle::Mask() {
    FField->setEchoMode(QLineEdit::Password);
    Sync();
}

void TPasswordToggle::Sync() {
    const bool masked = FField->echoMode() == QLineEdit::Password;
    // The picture shows what a click will do, not the present state.
    Img_Visible->setVisible(masked);
    Img_Hide->setVisible(!masked);
}
