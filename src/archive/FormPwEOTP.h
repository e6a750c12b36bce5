#pragma once
// Password and one-time password dialog of the archive login.

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TPasswordToggle;

class TFrmPwOTP : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmPwOTP(QWidget* parent = nullptr);

    // Caption, both fields emptied, focus on the password; run at every showing.
    void FormActivate();
    // Keeps the OTP a valid 32-bit number: a character that would break it is taken off.
    void Ed_OTPTyping();
    void btnOKClick();
    void btnCancelClick();
    void Bt_ShowPasswordClick();

    std::string Password() const;
    std::string OTP() const;

    // Escape answers like "Annulla".
    void reject() override;

    QLabel* Lb_Password;
    QLineEdit* Ed_Password;
    TPasswordToggle* Bt_ShowPassword;
    QLabel* Lb_OTP;
    QLineEdit* Ed_OTP;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  protected:
    void showEvent(QShowEvent* event) override;
};

// The one instance, created on first use.
TFrmPwOTP& FrmPwOTP(QWidget* parent = nullptr);
void DestroyFrmPwOTP();
