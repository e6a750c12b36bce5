/*
 * Puts a warning with up to three buttons in front of the user and reports which one was pressed.
 * Text and captions travel through four global strings: the caller fills them, then runs the
 * dialog, and showEvent copies them into the widgets. One instance is therefore reused for
 * different questions. It belongs to the window that was active when it was created and is rebuilt
 * on demand after that window has deleted it.
 */
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

std::string SCardOrRemotaMessage;
std::string SCardOrRemotaButton1;
std::string SCardOrRemotaButton2;
std::string SCardOrRemotaButton3;

namespace {

// QPointer turns null by itself when the dialog is deleted, whether by its parent window or by
// DestroyFR_SCardOrReomota, and that null tells the accessor to build a new one.
QPointer<TFR_SCardOrReomota>& Instance() {
    static QPointer<TFR_SCardOrReomota> instance;
    return instance;
}

void ShowCaption(QPushButton* button, const std::string& caption) {
    button->setText(QString::fromStdString(caption));
    button->setVisible(!caption.empty());
}

}  // namespace

TFR_SCardOrReomota::TFR_SCardOrReomota(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FR_SCardOrReomota"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::CustomizeWindowHint);
    setFixedSize(393, 156);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("TopArea"));
    top->setGeometry(0, 0, 393, 156 - 44);
    top->setAutoFillBackground(true);
    QPalette palette = top->palette();
    palette.setColor(QPalette::Window, Qt::white);
    top->setPalette(palette);
    ImgWarning = new QLabel(top);
    ImgWarning->setObjectName(QStringLiteral("ImgWarning"));
    ImgWarning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    ImgWarning->setGeometry(8, 10, 48, 48);
    LbMessage = new QLabel(top);
    LbMessage->setObjectName(QStringLiteral("LbMessage"));
    LbMessage->setWordWrap(true);
    LbMessage->setGeometry(64, 10, 393 - 64 - 10, 156 - 44 - 20);

    // The number given to done() becomes the return value of exec(), so the result depends on the
    // button's position and not on its caption: 1, 7 and 2 from left to right.
    auto button = [this](const char* name, int x, int result) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 156 - 44 + 10, 100, 25);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        return b;
    };
    Button1 = button("Button1", 32, 1);
    Button2 = button("Button2", 152, 7);
    Button3 = button("Button3", 272, 2);
}

void TFR_SCardOrReomota::showEvent(QShowEvent* event) {
    setWindowTitle(QStringLiteral("Warning"));
    QString message = QString::fromStdString(SCardOrRemotaMessage);
    // The label gets plain line feeds: "A\r\nB" is shown as the two lines A and B.
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    LbMessage->setText(message);
    ShowCaption(Button1, SCardOrRemotaButton1);
    ShowCaption(Button2, SCardOrRemotaButton2);
    ShowCaption(Button3, SCardOrRemotaButton3);
    QDialog::showEvent(event);
}

TFR_SCardOrReomota& FR_SCardOrReomota() {
    auto& instance = Instance();
    if (instance.isNull()) {
        instance = new TFR_SCardOrReomota(QApplication::activeWindow());
    }
    return *instance;
}

void DestroyFR_SCardOrReomota() {
    // With no dialog alive this deletes a null pointer, which does nothing.
    delete Instance().data();
}
