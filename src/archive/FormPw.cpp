/*
 * Asks for the archive password in a reusable dialog and provides the widgets and portal addresses
 * that the login with a one-time password shares. The constructor builds the fields and then the
 * buttons; each showing passes through showEvent to FormActivate, which empties and masks the
 * field. The dialog ends with mrOk or mrCancel, after which the caller reads Password().
 */
#include "archive/FormPw.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "BuildConfig.h"
#include "app/GlobalDefinitions.h"
#include "app/UserPrompts.h"
#include "archive/PasswordToggle.h"

namespace {
// Owned by its parent window when it has one, else deleted by Destroy.
QPointer<TFrmPw>& Instance() {
    // QPointer turns null by itself when a parent window deletes the form, so the next FrmPw()
    // builds a new one and DestroyFrmPw() does not delete twice.
    static QPointer<TFrmPw> form;
    return form;
}
}  // namespace

std::string ServicesPortalHost() {
    std::string host = ZS_SERVICES_BASE_URL;
    if (const auto scheme = host.find("://"); scheme != std::string::npos) {
        host.erase(0, scheme + 3);
    }
    // Cuts at the first path, query or fragment mark; a port such as ":8443" stays part of the
    // result.
    if (const auto end = host.find_first_of("/?#"); end != std::string::npos) {
        host.resize(end);
    }
    return host;
}

std::string ServicesHelpPage() {
    return "https://" + ServicesPortalHost() + "/zeltaPage.php";
}

TPasswordFields AddPasswordFields(QDialog* dialog, int top) {
    TPasswordFields f{};
    f.Prompt = new QLabel(dialog);
    f.Prompt->setObjectName(QStringLiteral("Lb_Password"));
    f.Prompt->setText(
        QString::fromUtf8("Inserire la password scelta in fase di registrazione sul portale " +
                          ServicesPortalHost()));
    f.Prompt->setWordWrap(true);
    f.Prompt->setGeometry(8, 6, 236, 48);
    f.Password = new QLineEdit(dialog);
    f.Password->setObjectName(QStringLiteral("Ed_Password"));
    f.Password->setGeometry(8, top, 206, 24);
    f.Toggle = new TPasswordToggle(f.Password, dialog);
    f.Toggle->move(218, top - 1);
    return f;
}

TLoginButtons AddLoginButtons(QDialog* dialog, int top) {
    TLoginButtons b{};
    b.OK = new QPushButton(QStringLiteral("Procedi"), dialog);
    b.OK->setObjectName(QStringLiteral("btnOK"));
    b.OK->setGeometry(46, top, 75, 25);
    // Makes Enter press this button.
    b.OK->setDefault(true);
    b.Cancel = new QPushButton(QStringLiteral("Annulla"), dialog);
    b.Cancel->setObjectName(QStringLiteral("btnCancel"));
    b.Cancel->setGeometry(131, top, 75, 25);
    return b;
}

TFrmPw::TFrmPw(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmPw"));
    setFixedSize(252, 136);
    const TPasswordFields fields = AddPasswordFields(this, 60);
    Lb_Password = fields.Prompt;
    Ed_Password = fields.Password;
    Bt_ShowPassword = fields.Toggle;
    const TLoginButtons buttons = AddLoginButtons(this, 100);
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    connect(Ed_Password, &QLineEdit::textChanged, this, &TFrmPw::Ed_PasswordChange);
    connect(btnOK, &QPushButton::clicked, this, &TFrmPw::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmPw::btnCancelClick);
}

void TFrmPw::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TFrmPw::FormActivate() {
    setWindowTitle(QString::fromStdString(GD_ProgramName + " Insrimento Password"));
    raise();
    activateWindow();
    // Drops the password of the previous showing, since the same instance is reused.
    Ed_Password->clear();
    Bt_ShowPassword->Mask();
    Ed_Password->setFocus();
    // Needed besides the textChanged handler: clearing an already empty field emits no signal, so
    // on the first showing the button would stay enabled.
    btnOK->setEnabled(false);
}

void TFrmPw::Ed_PasswordChange() {
    btnOK->setEnabled(!Ed_Password->text().isEmpty());
}

void TFrmPw::btnOKClick() {
    if (!Ed_Password->text().isEmpty()) {
        done(mrOk);
    }
}

void TFrmPw::btnCancelClick() {
    done(mrCancel);
}

void TFrmPw::reject() {
    // QDialog's own reject would end with 0, which equals mrNone; this gives Escape the same
    // result as the button.
    done(mrCancel);
}

void TFrmPw::Img_VisibleClick() {
    Bt_ShowPassword->Toggle();
}

std::string TFrmPw::Password() const {
    // Still readable after the dialog closes, until the next showing clears it.
    return Ed_Password->text().toStdString();
}

TFrmPw& FrmPw(QWidget* parent) {
    // The parent counts only when the form is created; later calls get the existing form whatever
    // they pass.
    if (Instance().isNull()) {
        Instance() = new TFrmPw(parent);
    }
    return *Instance();
}

void DestroyFrmPw() {
    delete Instance().data();
}
