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

// Host name of the services portal, named in the login dialogs' prompt.
std::string ServicesPortalHost();
// "https://<services host>/zeltaPage.php": the help page offered after repeated failed logins.
std::string ServicesHelpPage();

// The one instance, created on first use.
TFrmPw& FrmPw(QWidget* parent = nullptr);
void DestroyFrmPw();
