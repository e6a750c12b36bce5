#pragma once
// Password dialog of the archive login (accounts without one-time passwords).

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TPasswordToggle;

class TFrmPw : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmPw(QWidget* parent = nullptr);

    // Caption, empty password, focus, "Procedi" disabled; run at every showing.
    void FormActivate();
    void Ed_PasswordChange();
    void btnOKClick();
    void btnCancelClick();
    void Img_VisibleClick();

    std::string Password() const;

    // Escape answers like "Annulla".
    void reject() override;

    QLabel* Lb_Password;
    QLineEdit* Ed_Password;
    TPasswordToggle* Bt_ShowPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  protected:
    void showEvent(QShowEvent* event) override;
};

// What both login dialogs show, built in this order so that Tab follows it: the prompt naming the
// portal with the password field and its eye button at top, then (after any fields of the
// dialog's own) the "Procedi" (default) and "Annulla" buttons at top.
struct TPasswordFields {
    QLabel* Prompt;
    QLineEdit* Password;
    TPasswordToggle* Toggle;
};
TPasswordFields AddPasswordFields(QDialog* dialog, int top);
struct TLoginButtons {
    QPushButton* OK;
    QPushButton* Cancel;
};
TLoginButtons AddLoginButtons(QDialog* dialog, int top);

// Host name of the services portal, named in the login dialogs' prompt.
std::string ServicesPortalHost();
// "https://<services host>/zeltaPage.php": the help page offered after repeated failed logins.
std::string ServicesHelpPage();

// The one instance, created on first use.
TFrmPw& FrmPw(QWidget* parent = nullptr);
void DestroyFrmPw();
