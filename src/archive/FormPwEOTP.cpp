/*
 * Asks for password and one-time password together, reusing the field and button builders of the
 * plain password dialog. Each showing resets both fields through FormActivate. While the user
 * edits, the one-time password is trimmed to a number that fits 32 bits, and the dialog closes
 * with mrOk only when neither field is empty.
 */
#include "archive/FormPwEOTP.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <limits>

#include "app/GlobalDefinitions.h"
#include "app/UserPrompts.h"
#include "archive/FormPw.h"
#include "archive/PasswordToggle.h"

namespace {

// Owned by its parent window when it has one, else deleted by Destroy.
QPointer<TFrmPwOTP>& Instance() {
    static QPointer<TFrmPwOTP> form;
    return form;
}

// Digits only, within the 32-bit range.
bool IsInt32Digits(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    // Tested character by character because the conversion below would also accept a sign, as in
    // "+5".
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    bool ok = false;
    // Parsed in 64 bits so the limit can be compared: "2147483647" passes, "2147483648" converts
    // but is too large, and a text beyond 64 bits clears ok.
    const qlonglong value = text.toLongLong(&ok);
    return ok && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

TFrmPwOTP::TFrmPwOTP(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmPwOTP"));
    setFixedSize(252, 179);
    const TPasswordFields fields = AddPasswordFields(this, 58);
    Lb_Password = fields.Prompt;
    Ed_Password = fields.Password;
    Bt_ShowPassword = fields.Toggle;
    Lb_OTP = new QLabel(QStringLiteral("Inserire la OTP"), this);
    Lb_OTP->setObjectName(QStringLiteral("Lb_OTP"));
    Lb_OTP->setGeometry(8, 90, 236, 18);
    Ed_OTP = new QLineEdit(this);
    Ed_OTP->setObjectName(QStringLiteral("Ed_OTP"));
    Ed_OTP->setGeometry(8, 110, 206, 24);
    const TLoginButtons buttons = AddLoginButtons(this, 145);
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    // textEdited reports user edits only, so the setText in the handler does not call it again.
    connect(Ed_OTP, &QLineEdit::textEdited, this, &TFrmPwOTP::Ed_OTPTyping);
    connect(btnOK, &QPushButton::clicked, this, &TFrmPwOTP::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmPwOTP::btnCancelClick);
}

void TFrmPwOTP::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TFrmPwOTP::FormActivate() {
    setWindowTitle(QString::fromStdString(GD_ProgramName + " Password e OTP"));
    raise();
    activateWindow();
    Ed_Password->clear();
    Ed_OTP->clear();
    Bt_ShowPassword->Mask();
    // The OK button is not disabled here, unlike in the password-only dialog; btnOKClick does the
    // checking.
    Ed_Password->setFocus();
}

void TFrmPwOTP::Ed_OTPTyping() {
    QString text = Ed_OTP->text();
    if (text.isEmpty() || IsInt32Digits(text)) {
        return;
    }
    // Typing takes off the one wrong character; a pasted text loses its tail down to a number.
    while (!text.isEmpty() && !IsInt32Digits(text)) {
        // Cuts from the end until a number is left: "12a4" becomes "12a", then "12". A wrong
        // character in the middle therefore takes everything after it along, and a wrong first one
        // leaves the field empty.
        text.chop(1);
    }
    Ed_OTP->setText(text);
}

void TFrmPwOTP::btnOKClick() {
    // With either field empty the click does nothing and the dialog stays open.
    if (!Ed_Password->text().isEmpty() && !Ed_OTP->text().isEmpty()) {
        done(mrOk);
    }
}

void TFrmPwOTP::btnCancelClick() {
    done(mrCancel);
}

void TFrmPwOTP::reject() {
    // Replaces QDialog's result 0 with mrCancel.
    done(mrCancel);
}

void TFrmPwOTP::Bt_ShowPasswordClick() {
    Bt_ShowPassword->Toggle();
}

std::string TFrmPwOTP::Password() const {
    return Ed_Password->text().toStdString();
}

std::string TFrmPwOTP::OTP() const {
    // Returned as text, not as a number, so leading zeros survive: "012345" stays six characters.
    return Ed_OTP->text().toStdString();
}

TFrmPwOTP& FrmPwOTP(QWidget* parent) {
    if (Instance().isNull()) {
        // Only this first call's parent becomes the owner.
        Instance() = new TFrmPwOTP(parent);
    }
    return *Instance();
}

void DestroyFrmPwOTP() {
    delete Instance().data();
}
