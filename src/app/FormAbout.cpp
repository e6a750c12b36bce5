/*
 * Builds one fixed-size about dialog on first request and reuses it until it is destroyed. The
 * constructor creates the labels and the texts that stay the same; Activate, run by showEvent
 * before each showing, fills in the program name and version and stacks the labels below the
 * picture. ShowAboutBox centres the box on its owner and then blocks in exec. Clicks on the web
 * address arrive through an event filter, because a plain label has no click signal.
 */
#include "app/FormAbout.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <cstdio>

#include "BuildConfig.h"
#include "app/CallURLBrowser.h"
#include "app/GlobalDefinitions.h"
#include "app/ShellIcons.h"

namespace {

constexpr int kClientWidth = 300;
constexpr int kClientHeight = 411;
constexpr int kPictureWidth = 301;
constexpr int kPictureHeight = 201;

// Becomes null by itself when a parent window deletes the dialog, so FrmAbout then builds a new
// one instead of returning a dangling reference.
QPointer<TFrmAbout> gAbout;

QLabel* CenteredLabel(QWidget* parent, const char* name, double pointSize) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    return label;
}

// The product logo: the factory seal, fitted into the picture area without distortion.
QPixmap LogoPicture() {
    QPixmap seal;
    seal.load(QStringLiteral(":/JPG/Timbr2"));
    QPixmap canvas(kPictureWidth, kPictureHeight);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!seal.isNull()) {
        // The emblem and name in the seal's upper left corner make the logo.
        if (seal.width() >= 1400 && seal.height() >= 600) {
            // The cut covers x 110 to 1379 and y 95 to 524, which the 1400 by 600 test keeps
            // inside the image; smaller pictures are used whole.
            seal = seal.copy(QRect(110, 95, 1270, 430));
        }
        // Taking 10 off each side length leaves a margin of at least 5 pixels: a 1270 by 430 cut
        // shrinks to 291 by about 98 and is drawn at x 5.
        const QPixmap fitted = seal.scaled(kPictureWidth - 10, kPictureHeight - 10,
                                           Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawPixmap((kPictureWidth - fitted.width()) / 2, (kPictureHeight - fitted.height()) / 2,
                     fitted);
    } else {
        p.drawPixmap((kPictureWidth - 160) / 2, (kPictureHeight - 160) / 2,
                     ShellPixmap(TShellIcon::AppLogo, 160));
    }
    return canvas;
}

}  // namespace

std::string TFrmAbout::GetAppVersionStr(char Tipo) {
    char text[64];
    if (Tipo == 'C' || Tipo == 'c') {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", ZS_VERSION_MAJOR, ZS_VERSION_MINOR,
                      ZS_VERSION_RELEASE, ZS_VERSION_BUILD);
    } else {
        std::snprintf(text, sizeof text, "%d.%d.%d", ZS_VERSION_MAJOR, ZS_VERSION_MINOR,
                      ZS_VERSION_RELEASE);
    }
    return text;
}

TFrmAbout::TFrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FrmAbout"));
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ImageViewer1 = new QLabel(this);
    ImageViewer1->setObjectName(QStringLiteral("ImageViewer1"));
    ImageViewer1->setGeometry(0, 0, kPictureWidth, kPictureHeight);
    ImageViewer1->setPixmap(LogoPicture());

    Lb_NomeApp = CenteredLabel(this, "Lb_NomeApp", 28);
    Lb_Versione = CenteredLabel(this, "Lb_Versione", 20);
    Lb_ContctInf = CenteredLabel(this, "Lb_ContctInf", 15);
    Lb_ContctInf->setText(QStringLiteral("Contact information:"));
    Lb_WebAddress = CenteredLabel(this, "Lb_WebAddress", 14);
    QFont link(QStringLiteral("Tahoma"));
    link.setPointSizeF(14);
    link.setUnderline(true);
    Lb_WebAddress->setFont(link);
    // Only the caption loses the scheme; the tool tip and the click use the full address.
    Lb_WebAddress->setText(QString::fromLatin1(kWebAddress).remove(QStringLiteral("https://")));
    Lb_WebAddress->setStyleSheet(QStringLiteral("color: #1f6fc5;"));
    Lb_WebAddress->setCursor(Qt::PointingHandCursor);
    Lb_WebAddress->setToolTip(QString::fromLatin1(kWebAddress));
    Lb_WebAddress->installEventFilter(this);
    Lb_InfoMail = CenteredLabel(this, "Lb_InfoMail", 11);
    Lb_InfoMail->setText(QString::fromLatin1(kMailAddress));
    Lb_InfoMail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Lb_Company = CenteredLabel(this, "Lb_Company", 11);
    Lb_Company->setText(QString::fromLatin1(kCompany));
    Lb_Rights = CenteredLabel(this, "Lb_Rights", 9);
    Lb_Rights->setText(QStringLiteral("Tutti i diritti riservati."));
}

bool TFrmAbout::eventFilter(QObject* watched, QEvent* event) {
    // The web address is a label: a click on it opens the product page.
    if (watched == Lb_WebAddress && event->type() == QEvent::MouseButtonRelease) {
        CallBrowser::Open(kWebAddress);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmAbout::showEvent(QShowEvent* event) {
    Activate();
    QDialog::showEvent(event);
}

void TFrmAbout::Activate() {
    setWindowTitle(QStringLiteral("About ") + QString::fromStdString(GD_ProgramName));
    raise();
    Lb_NomeApp->setText(QString::fromStdString(GD_ProgramName));
    Lb_Versione->setText(QStringLiteral("Version ") +
                         QString::fromStdString(GetAppVersionStr('C')));

    // Gives the label the full width at `top` and the height its text needs, and returns the y
    // just below it, which feeds the next call. The texts must be set before this measures them.
    auto place = [this](QLabel* label, int top) {
        label->adjustSize();
        label->setGeometry(0, top, kClientWidth, label->sizeHint().height());
        return top + label->height();
    };
    int y = place(Lb_NomeApp, kPictureHeight + 5);
    y = place(Lb_Versione, y + 5);
    y = place(Lb_ContctInf, y + 1);
    y = place(Lb_WebAddress, y + 2);
    y = place(Lb_InfoMail, y + 2);
    y = place(Lb_Company, y + 2);
    // Normally 22 pixels above the bottom edge, at y 389, but pushed further down when the labels
    // above reach past that.
    place(Lb_Rights, std::max(y + 2, kClientHeight - 22));
}

// `owner` counts only in the call that creates the box; later calls return the same dialog with
// its first parent.
TFrmAbout& FrmAbout(QWidget* owner) {
    if (gAbout.isNull()) {
        gAbout = new TFrmAbout(owner);
    }
    return *gAbout;
}

// Harmless when no box exists, since deleting a null pointer does nothing.
void DestroyFrmAbout() {
    delete gAbout.data();
    gAbout = nullptr;
}

void ShowAboutBox(QWidget* owner) {
    TFrmAbout& about = FrmAbout(owner);
    if (owner != nullptr) {
        // For a top-level owner geometry() is in screen coordinates, as move() on a dialog
        // expects; a nested widget would give coordinates relative to its parent.
        about.move(owner->geometry().center() - QPoint(about.width() / 2, about.height() / 2));
    }
    about.exec();
}
