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
    static QPointer<TFrmPw> form;
    return form;
}
}  // namespace

std::string ServicesPortalHost() {
    std::string host = ZS_SERVICES_BASE_URL;
    if (const auto scheme = host.find("://"); scheme != std::string::npos) {
        host.erase(0, scheme + 3);
    }
    if (const auto end = host.find_first_of("/?#"); end != std::string::npos) {
        host.resize(end);
    }
    return host;
}

std::string ServicesHelpPage() {
    return "https://" + ServicesPortalHost() + "/zeltaPage.php";
}

TFrmPw::TFrmPw(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmPw"));
    setFixedSize(252, 136);
    Lb_Password = new QLabel(this);
    Lb_Password->setObjectName(QStringLiteral("Lb_Password"));
    Lb_Password->setText(
        QString::fromUtf8("Inserire la password scelta in fase di registrazione sul portale " +
                          ServicesPortalHost()));
    Lb_Password->setWordWrap(true);
    Lb_Password->setGeometry(8, 6, 236, 48);
    Ed_Password = new QLineEdit(this);
    Ed_Password->setObjectName(QStringLiteral("Ed_Password"));
    Ed_Password->setGeometry(8, 60, 206, 24);
    Bt_ShowPassword = new TPasswordToggle(Ed_Password, this);
    Bt_ShowPassword->move(218, 59);
    btnOK = new QPushButton(QStringLiteral("Procedi"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(46, 100, 75, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(131, 100, 75, 25);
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
    Ed_Password->clear();
    Bt_ShowPassword->Mask();
    Ed_Password->setFocus();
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
    done(mrCancel);
}

void TFrmPw::Img_VisibleClick() {
    Bt_ShowPassword->Toggle();
}

std::string TFrmPw::Password() const {
    return Ed_Password->text().toStdString();
}

TFrmPw& FrmPw(QWidget* parent) {
    if (Instance().isNull()) {
        Instance() = new TFrmPw(parent);
    }
    return *Instance();
}

void DestroyFrmPw() {
    delete Instance().data();
}
