/*
 * Answers the signing questions by running the dialogs modally and moving what was typed into the
 * caller's objects. Any result other than mrOk counts as mrCancel for the PIN and the credentials,
 * while the three-way choice hands back the dialog's own result.
 */
#include "signing/SigningPrompts.h"

#include <QLineEdit>

#include "signing/FormFirmaRemota.h"
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"
#include "signing/FormPin.h"

namespace {

// Takes a secret out of an edit and leaves the edit empty.
void TakeSecret(QLineEdit* edit, TSecretText& secret) {
    secret.Wipe();
    QByteArray bytes = edit->text().toUtf8();
    secret.Value().assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The UTF-8 copy is overwritten before its buffer is released.
    bytes.fill('\0');
    edit->clear();
}

}  // namespace

int TDialogSigningPrompts::AskPin(TSecretText& pin) {
    TFrmPin& form = FrmPin();
    const int result = form.exec();
    // Runs after a cancel as well, because the dialog object lives on and would otherwise keep the
    // typed PIN.
    TakeSecret(form.Ed_Pin, pin);
    return result == mrOk ? mrOk : mrCancel;
}

int TDialogSigningPrompts::AskRemoteCredentials(const std::string& okCaption, std::string& user,
                                                TSecretText& password, TSecretText& otp) {
    // Has to be set before exec(), as the dialog takes no caption argument.
    FirmaRemotaOkCaption = okCaption;
    TFrmFirmaRemota& form = FrmFirmaRemota();
    const int result = form.exec();
    user = form.EdUser->text().toStdString();
    TakeSecret(form.EdPassword, password);
    TakeSecret(form.EdOTP, otp);
    return result == mrOk ? mrOk : mrCancel;
}

int TDialogSigningPrompts::AskChoice(const std::string& message, const std::string& button1,
                                     const std::string& button2, const std::string& button3) {
    // The dialog reads these four strings when it is shown, so all of them are set before exec().
    SCardOrRemotaMessage = message;
    SCardOrRemotaButton1 = button1;
    SCardOrRemotaButton2 = button2;
    SCardOrRemotaButton3 = button3;
    return FR_SCardOrReomota().exec();
}
