/*
 * Asks for the user name, password and OTP of the remote signing service in one reusable dialog.
 * The constructor builds the controls once, and showEvent puts them back to their starting state
 * whenever the dialog appears. FirmaRemotaOkCaption selects between signing and checking the
 * configuration, so it has to be set before the dialog is shown. The result is mrOk or mrCancel
 * from the two buttons, and the entries stay in the fields for the caller to read. FrmFirmaRemota
 * creates the single instance on demand and DestroyFrmFirmaRemota removes it.
 */
#include "signing/FormFirmaRemota.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "app/GestioneIniFile.h"
#include "app/UserPrompts.h"
#include "signing/FormPin.h"

// Read at show time. Empty counts as "Firma"; exactly "Verifica" switches to the check, which
// hides the OTP.
std::string FirmaRemotaOkCaption;

namespace {

QPointer<TFrmFirmaRemota>& Instance() {
    // QPointer turns null when the dialog is deleted, even by its parent window, so a later
    // request builds a new one instead of using a dead pointer.
    static QPointer<TFrmFirmaRemota> instance;
    return instance;
}

QLabel* EyeImage(QToolButton* button, const char* name, bool hide) {
    auto* image = new QLabel(button);
    image->setObjectName(QLatin1String(name));
    image->setPixmap(EyePixmap(hide));
    image->setGeometry(4, 2, 20, 20);
    // The picture covers the button; clicks must pass through it or the button would never receive
    // them.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!hide) {
        image->setToolTip(QStringLiteral("Visualizza password."));
    }
    image->setVisible(!hide);
    return image;
}

// Toggles the masking of edit and swaps the two images.
void ToggleMask(QLineEdit* edit, QLabel* show, QLabel* hide) {
    // Holds the state before the change. A masked field becomes readable, the show picture
    // disappears and the hide picture takes its place; the next click reverses this.
    const bool masked = edit->echoMode() == QLineEdit::Password;
    edit->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
    show->setVisible(!masked);
    hide->setVisible(masked);
}

}  // namespace

TFrmFirmaRemota::TFrmFirmaRemota(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmFirmaRemota"));
    // With CustomizeWindowHint only the listed parts of the frame are requested, so there is a
    // title but no close button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setFixedSize(477, 236);

    // Rows are 36 pixels apart, from 20 to 128. Labels start at 24 and fields at 160; a field ends
    // at 410, leaving 6 pixels before the eye button at 416.
    auto label = [this](const char* name, const char* text, int y) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(24, y, 130, 24);
        return l;
    };
    auto edit = [this](const char* name, int y, bool masked) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(160, y, 250, 24);
        if (masked) {
            e->setEchoMode(QLineEdit::Password);
        }
        return e;
    };
    auto eye = [this](const char* name, int y) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(416, y, 28, 24);
        b->setAutoRaise(true);
        // Clicking the eye leaves the cursor in the field, and Tab skips the button.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };

    LbServizioFirmaRemota = label("LbServizioFirmaRemota", "Servizio Firma", 20);
    CBRemoteSignatureProvider = new QComboBox(this);
    CBRemoteSignatureProvider->setObjectName(QStringLiteral("CBRemoteSignatureProvider"));
    CBRemoteSignatureProvider->setGeometry(160, 20, 250, 24);
    LbUser = label("LbUser", "User", 56);
    EdUser = edit("EdUser", 56, false);
    Label1 = label("Label1", "Password", 92);
    EdPassword = edit("EdPassword", 92, true);
    Bt_ShowPassword = eye("Bt_ShowPassword", 92);
    Img_ShowPW = EyeImage(Bt_ShowPassword, "Img_ShowPW", false);
    Img_HidePW = EyeImage(Bt_ShowPassword, "Img_HidePW", true);
    Label2 = label("Label2", "OTP", 128);
    EdOTP = edit("EdOTP", 128, true);
    Bt_ShowOTP = eye("Bt_ShowOTP", 128);
    Img_ShowOTP = EyeImage(Bt_ShowOTP, "Img_ShowOTP", false);
    Img_HideOTP = EyeImage(Bt_ShowOTP, "Img_HideOTP", true);
    connect(Bt_ShowPassword, &QToolButton::clicked, this,
            [this] { ToggleMask(EdPassword, Img_ShowPW, Img_HidePW); });
    connect(Bt_ShowOTP, &QToolButton::clicked, this,
            [this] { ToggleMask(EdOTP, Img_ShowOTP, Img_HideOTP); });

    btnOK = new QPushButton(QStringLiteral("Firma"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(130, 184, 100, 28);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        // With an empty field the click does nothing and the dialog stays open. In the check mode
        // the hidden OTP field passes this test because showEvent filled it with the placeholder.
        if (!EdUser->text().isEmpty() && !EdPassword->text().isEmpty() &&
            !EdOTP->text().isEmpty()) {
            done(mrOk);
        }
    });
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(250, 184, 100, 28);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TFrmFirmaRemota::showEvent(QShowEvent* event) {
    const std::string caption = FirmaRemotaOkCaption.empty() ? "Firma" : FirmaRemotaOkCaption;
    btnOK->setText(QString::fromStdString(caption));
    // A password typed earlier is not offered again, and the field returns to masked with matching
    // pictures even if it was last left readable.
    EdPassword->clear();
    EdPassword->setEchoMode(QLineEdit::Password);
    Img_ShowPW->show();
    Img_HidePW->hide();
    const bool verify = caption == "Verifica";
    EdOTP->setText(verify ? QString::fromLatin1(kVerificaOTPPlaceholder) : QString());
    EdOTP->setEchoMode(QLineEdit::Password);
    Img_ShowOTP->show();
    Img_HideOTP->hide();
    EdOTP->setVisible(!verify);
    Label2->setVisible(!verify);
    Bt_ShowOTP->setVisible(!verify);
    // The configured name replaces whatever was typed the last time.
    EdUser->setText(QString::fromStdString(GD_Config.FR_UserName));
    // Emptied first, or the entries would pile up with repeated showing. Index 0 is the prompt
    // line and index 1 is ARUBA, which is preselected and locked.
    CBRemoteSignatureProvider->clear();
    CBRemoteSignatureProvider->addItem(QStringLiteral("Selezionare il provider ..."));
    CBRemoteSignatureProvider->addItem(QStringLiteral("ARUBA"));
    CBRemoteSignatureProvider->setCurrentIndex(1);
    CBRemoteSignatureProvider->setEnabled(false);
    raise();
    QDialog::showEvent(event);
}

TFrmFirmaRemota& FrmFirmaRemota() {
    auto& instance = Instance();
    if (instance.isNull()) {
        // The window active at this moment becomes the parent and owns the dialog; with none
        // active it has no parent.
        instance = new TFrmFirmaRemota(QApplication::activeWindow());
    }
    return *instance;
}

void DestroyFrmFirmaRemota() {
    // Deleting a null pointer does nothing, so this may be called when no dialog was created.
    // References from FrmFirmaRemota are invalid afterwards.
    delete Instance().data();
}
