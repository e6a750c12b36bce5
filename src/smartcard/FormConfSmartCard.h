#pragma once
// The signature configuration dialog: a smart card (driver, slot, certificate) or the remote
// signing service (provider, user name). Modal results: 1 saved, 2 cancelled.

#include <QDialog>
#include <functional>
#include <string>

#include "app/GestioneIniFile.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class TSmartCardInterface;

// Checks the remote signing account for the provider and user name; true when the service
// answered with the user's certificate and left its signer-data JSON in CertDataJSON. Without
// an installed check (the remote signing session lives above this unit) it tells the user that
// the check is not available and returns false.
bool VerificaFirmaRemotaConfigurazione(int providerIndex, const std::string& userName);

using TRemoteConfigurationCheck =
    std::function<bool(int providerIndex, const std::string& userName)>;
// Installs the check behind VerificaFirmaRemotaConfigurazione (empty: none).
void SetRemoteConfigurationCheck(TRemoteConfigurationCheck check);

class TFR_ConfSmartCard : public QDialog {
    Q_OBJECT
  public:
    TFR_ConfSmartCard(TSmartCardInterface* smartCard, QWidget* parent = nullptr);

    // True when the stored smart card configuration fits the card in the reader; updates the
    // settings when the card or the ATR table changed.
    bool CheckSmarCardConfiguration(Rec_GV& Config);

    // Event handlers (public so the program and tests drive them as the controls do).
    void FormActivate();
    void Bt_SelDriverClick();
    void EdDiriverSmartCardChange();
    void Cb_SelectCertChange();
    void BtnSaveSmartCardClick();
    void BtnAnnullaSmartCardClick();
    void Ed_FR_userNameChange();
    void BtVerificaFirmaRemotaClick();
    void BtnSaveFirmaRemotaClick();
    void BtnAnnullaFirmaRemotaClick();

    const std::string& PendingATRLine() const noexcept { return pendingATRLine_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Configura_SmartCard();
    void ReconfigureFromDriverField();
    bool ConfiguraSmartCard(const std::string& driver);
    void FillCertificateList(class TPKCS11CertStorage& storage);
    void ShowCertificateData(const std::string& driver);
    bool CheckCertificateSignature(const Rec_GV& Config, bool flag);
    bool CheckCertificateSignature2(const std::string& driver, int position);
    void ClearCertificatePanel();
    void SetDriverText(const std::string& driver);
    void ShowRemoteCertificateData(const std::string& json);
    void ShowSigningIndicators(bool nonRepudiation);
    void ResetList(QComboBox* list, const char* placeholder);
    void ApplyEntryRule(QComboBox* list);
    void SelectTab(bool smartCard);
    void ListValidConfiguration(const std::string& driver);
    int SelectedCertificatePosition() const;

    TSmartCardInterface* sc_;
    bool activationAttached_ = true;
    bool driverChangeAttached_ = true;
    bool certChangeAttached_ = true;
    bool savedVerificata_ = false;
    std::string pendingATRLine_;

    QTabWidget* tabs_;
    QWidget* tabSmartCard_;
    QWidget* tabRemote_;
    QLineEdit* EdDiriverSmartCard;
    QPushButton* Bt_SelDriver;
    QComboBox* Cb_SelSlot;
    QComboBox* Cb_SelectCert;
    QLabel* labels_[5];
    QLabel* remoteLabels_[5];
    QLabel* ImgCertificatoDiFirma;
    QLabel* ImgCertificatoFirmaNonValido;
    QPushButton* BtnSaveSmartCard;
    QPushButton* BtnAnnullaSmartCard;
    QComboBox* CBRemoteSignatureProvider;
    QLineEdit* Ed_FR_userName;
    QPushButton* BtVerificaFirmaRemota;
    QPushButton* BtnSaveFirmaRemota;
    QPushButton* BtnAnnullaFirmaRemota;
};
