#pragma once
// Service configuration form: log in with an existing archive account ("Configura") or create
// one ("Registrati").

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class TPasswordToggle;

// Set once the account was verified or registered; cleared at every showing of the form.
extern bool ServiceConfigDone;

class TFrmRegistraz : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmRegistraz(QWidget* parent = nullptr);

    void FormActivate();
    void Img_VisibleClick();
    void BtConfiguraClick();
    void BtRegistratiClick();
    // The check of user code and password both buttons run first.
    bool CheckCredentials();

    static bool IsStrongPassword(const QString& text);
    static bool IsValidEmail(const QString& text);

    // Shows the signature configuration form and returns its modal result (the main window
    // sets it). Unset: the configuration counts as not done.
    std::function<int()> OnSignatureConfiguration;
    // Number 0..9999 appended to the suggested user code after code 93 (a plain PRNG; tests fix
    // it).
    std::function<int()> SuggestionNumber;

    QLabel* LbUtente;
    QLineEdit* EdUtente;
    QLabel* LbPassword;
    QLineEdit* EdPassword;
    TPasswordToggle* Bt_ShowPassword;
    QPushButton* BtConfigura;
    QLabel* LbRegistrati;
    QLabel* LbMail;
    QLineEdit* EdMail;
    QPushButton* BtRegistrati;

  protected:
    void showEvent(QShowEvent* event) override;
};

// The one instance, created on first use.
TFrmRegistraz& FrmRegistraz(QWidget* parent = nullptr);
void DestroyFrmRegistraz();
