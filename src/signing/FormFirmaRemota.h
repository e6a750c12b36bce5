#pragma once
// TFrmFirmaRemota: asks for the remote signing credentials (user, password, one-time password).

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// Caption the caller wants on btnOK: "Firma" to sign, "Verifica" to check the configuration.
extern std::string FirmaRemotaOkCaption;
// What the OTP field holds in verification mode, where no OTP is asked.
inline constexpr const char* kVerificaOTPPlaceholder = "00000000";

class TFrmFirmaRemota : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmFirmaRemota(QWidget* parent = nullptr);

    QLabel* LbServizioFirmaRemota;
    QComboBox* CBRemoteSignatureProvider;
    QLabel* LbUser;
    QLineEdit* EdUser;
    QLabel* Label1;
    QLineEdit* EdPassword;
    QLabel* Label2;
    QLineEdit* EdOTP;
    QToolButton* Bt_ShowPassword;
    QLabel* Img_ShowPW;
    QLabel* Img_HidePW;
    QToolButton* Bt_ShowOTP;
    QLabel* Img_ShowOTP;
    QLabel* Img_HideOTP;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  protected:
    void showEvent(QShowEvent* event) override;
};

TFrmFirmaRemota& FrmFirmaRemota();
void DestroyFrmFirmaRemota();
