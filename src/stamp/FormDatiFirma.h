#pragma once
// The signer data dialog: the user types or confirms the signer data printed on the stamp.

#include <QDialog>
#include <memory>

#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class TFrmDatiFirma : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmDatiFirma(QWidget* parent = nullptr);

    // Fills the dialog as the stamp builder opens it (settings when a name was saved, else the
    // signer data of the certificate) and shows it modally; mrOk or mrCancel.
    int Apri();
    // Fills without showing (the first steps of Apri).
    void Riempi();

    void BtGetDataFromCertificateClick();
    void btnOKClick();
    void btnAnnullaFirmaClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void FromSettings();
    void FromCertificate();
    void UpdatePickers();

    QCheckBox* Cb_DatinellaImmagineTimbro = nullptr;
    QCheckBox* Cb_SystemDate = nullptr;
    QPushButton* BtGetDataFromCertificate = nullptr;
    QDateEdit* DateEdit1 = nullptr;
    QTimeEdit* TimeEdit1 = nullptr;
    QLineEdit* Ed_CommonName = nullptr;
    QLineEdit* Ed_Codicefiscale = nullptr;
    QLineEdit* Ed_Organization = nullptr;
    QLineEdit* Ed_Title = nullptr;
    QLineEdit* Ed_Country = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnAnnullaFirma = nullptr;
    bool cursorOverridden_ = false;
};

// The dialog behind the stamp builder's port: created on first use, kept for the program's life.
class TSignerDataDialogRunner : public TSignerDataPort {
  public:
    explicit TSignerDataDialogRunner(QWidget* parent = nullptr) : parent_(parent) {}
    int RichiediDatiFirmatario() override;

  private:
    QWidget* parent_;
    std::unique_ptr<TFrmDatiFirma> dialog_;
};
