/*
 * Shows a modal dialog for the signer data of the stamp and hands the confirmed values to the rest
 * of the program. TSignerDataDialogRunner keeps one dialog and calls Apri, which fills the fields
 * through Riempi and then runs the dialog. The fields are loaded from GD_Config or from the shared
 * Cert* strings, and the user can switch between the two sources with one button. Confirming
 * writes both the Cert* strings and GD_Config and saves the settings; cancelling changes neither.
 */
#include "stamp/FormDatiFirma.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/GestioneIniFile.h"
#include "app/UserPrompts.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {
// These two captions are also the state of the button: BtGetDataFromCertificateClick compares the
// shown text with kFromCertificate to choose the source. Changing the caption anywhere else would
// change what the next click does.
const QString kFromCertificate = QStringLiteral("Prendi i dati dal certificato");
const QString kLastSettings = QStringLiteral("Recupera ultima impostazione");

QLineEdit* Edit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}
}  // namespace

// The widgets get this dialog as parent, so Qt deletes them with it and the raw pointers need no
// cleanup. Both boxes receive their initial state before the signals are connected, so the final
// UpdatePickers call is what first brings the pickers in line with Cb_SystemDate.
TFrmDatiFirma::TFrmDatiFirma(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmDatiFirma"));
    setWindowTitle(QStringLiteral("Richiesta dati per timbro ZeltaServer"));
    setModal(true);
    setFixedSize(500, 387);
    auto* layout = new QVBoxLayout(this);
    Cb_DatinellaImmagineTimbro =
        new QCheckBox(QStringLiteral("I dati del firmatario sono nell'immagine del timbro"), this);
    Cb_DatinellaImmagineTimbro->setObjectName(QStringLiteral("Cb_DatinellaImmagineTimbro"));
    Cb_DatinellaImmagineTimbro->setChecked(true);
    Cb_SystemDate = new QCheckBox(QStringLiteral("Prendere data di sistema"), this);
    Cb_SystemDate->setObjectName(QStringLiteral("Cb_SystemDate"));
    Cb_SystemDate->setChecked(true);
    BtGetDataFromCertificate = new QPushButton(kFromCertificate, this);
    BtGetDataFromCertificate->setObjectName(QStringLiteral("BtGetDataFromCertificate"));
    // With autoDefault off here and on the cancel button, Enter in a text field goes to btnOK,
    // which keeps the behaviour QDialog gives its push buttons.
    BtGetDataFromCertificate->setAutoDefault(false);
    layout->addWidget(Cb_DatinellaImmagineTimbro);
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(Cb_SystemDate);
    dateRow->addStretch(1);
    dateRow->addWidget(BtGetDataFromCertificate);
    layout->addLayout(dateRow);

    auto* form = new QFormLayout;
    DateEdit1 = new QDateEdit(QDate::currentDate(), this);
    DateEdit1->setObjectName(QStringLiteral("DateEdit1"));
    TimeEdit1 = new QTimeEdit(QTime::currentTime(), this);
    TimeEdit1->setObjectName(QStringLiteral("TimeEdit1"));
    auto* when = new QHBoxLayout;
    when->addWidget(DateEdit1);
    when->addWidget(TimeEdit1);
    when->addStretch(1);
    form->addRow(QStringLiteral("Data della Firma"), when);
    Ed_CommonName = Edit("Ed_CommonName", this);
    Ed_Codicefiscale = Edit("Ed_Codicefiscale", this);
    Ed_Organization = Edit("Ed_Organization", this);
    Ed_Title = Edit("Ed_Title", this);
    Ed_Country = Edit("Ed_Country", this);
    form->addRow(QStringLiteral("Firmatario"), Ed_CommonName);
    form->addRow(QStringLiteral("Codice Fiscale"), Ed_Codicefiscale);
    form->addRow(QStringLiteral("Organizzazione"), Ed_Organization);
    form->addRow(QStringLiteral("Titolo"), Ed_Title);
    form->addRow(QStringLiteral("Stato"), Ed_Country);
    layout->addLayout(form);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("Firma"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnAnnullaFirma = new QPushButton(QStringLiteral("Annulla Firma"), this);
    btnAnnullaFirma->setObjectName(QStringLiteral("btnAnnullaFirma"));
    btnAnnullaFirma->setAutoDefault(false);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnAnnullaFirma);
    layout->addLayout(buttons);

    connect(Cb_SystemDate, &QCheckBox::toggled, this, [this] { UpdatePickers(); });
    connect(BtGetDataFromCertificate, &QPushButton::clicked, this,
            [this] { BtGetDataFromCertificateClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnAnnullaFirma, &QPushButton::clicked, this, [this] { btnAnnullaFirmaClick(); });
    UpdatePickers();
}

// Overwrites whatever has been typed so far. Setting Cb_SystemDate emits toggled only when its
// state changes, and that signal then updates the pickers.
void TFrmDatiFirma::FromSettings() {
    Ed_CommonName->setText(QString::fromStdString(GD_Config.CommonName));
    Ed_Organization->setText(QString::fromStdString(GD_Config.Organization));
    Ed_Country->setText(QString::fromStdString(GD_Config.Stato));
    Ed_Codicefiscale->setText(QString::fromStdString(GD_Config.CodiceFiscale));
    Ed_Title->setText(QString::fromStdString(GD_Config.Title));
    Cb_SystemDate->setChecked(GD_Config.UseDateTimeFormSystem);
    Cb_DatinellaImmagineTimbro->setChecked(GD_Config.UseDataFromImage);
}

void TFrmDatiFirma::FromCertificate() {
    Ed_CommonName->setText(QString::fromStdString(CertCommonName));
    Ed_Organization->setText(QString::fromStdString(CertOrganization));
    Ed_Country->setText(QString::fromStdString(CertCountry));
    Ed_Codicefiscale->setText(QString::fromStdString(CertCF));
    Ed_Title->setText(QString::fromStdString(CertTitle));
    // The certificate carries no choice for these two boxes, so fixed values are used: system date
    // on, and data not in the image. With the second box off, btnOKClick takes the text fields
    // instead of blanking the data.
    Cb_SystemDate->setChecked(true);
    Cb_DatinellaImmagineTimbro->setChecked(false);
}

void TFrmDatiFirma::Riempi() {
    // The saved name alone decides. A saved organization or title with an empty CommonName is
    // ignored, and all fields come from the certificate strings.
    if (!GD_Config.CommonName.empty()) {
        FromSettings();
    } else {
        FromCertificate();
    }
}

int TFrmDatiFirma::Apri() {
    setWindowTitle(QStringLiteral("Richiesta dati per timbro ZeltaServer"));
    Riempi();
    // Closing with Escape or the window's close box gives a result other than mrOk, so callers see
    // just two outcomes.
    return exec() == mrOk ? mrOk : mrCancel;
}

// The pickers accept input only while the system date is not requested.
void TFrmDatiFirma::UpdatePickers() {
    const bool typed = !Cb_SystemDate->isChecked();
    DateEdit1->setEnabled(typed);
    TimeEdit1->setEnabled(typed);
}

void TFrmDatiFirma::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    // Override cursors form a stack in Qt, so each push needs exactly one pop. The flag keeps a
    // repeated show event from pushing a second arrow that done would not remove. The arrow
    // replaces any busy cursor set by the application while the user works here.
    if (!cursorOverridden_) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        cursorOverridden_ = true;
    }
    UpdatePickers();
}

// Both buttons end here, and so does QDialog::reject, which calls done itself. That makes it the
// one place to undo the cursor override; without it the arrow would stay in force for the whole
// application after closing.
void TFrmDatiFirma::done(int result) {
    if (cursorOverridden_) {
        QGuiApplication::restoreOverrideCursor();
        cursorOverridden_ = false;
    }
    QDialog::done(result);
}

void TFrmDatiFirma::BtGetDataFromCertificateClick() {
    // The caption names the source that the next click will load, so each branch loads it and then
    // offers the other one.
    if (BtGetDataFromCertificate->text() == kFromCertificate) {
        FromCertificate();
        BtGetDataFromCertificate->setText(kLastSettings);
    } else {
        FromSettings();
        BtGetDataFromCertificate->setText(kFromCertificate);
    }
}

// The Cert* strings are settled first and then copied to the settings, so both hold the same
// values whichever branch ran.
void TFrmDatiFirma::btnOKClick() {
    if (Cb_DatinellaImmagineTimbro->isChecked()) {
        // When the picture already shows the signer, the text values are blanked. The copy below
        // then blanks the saved ones too, including the CommonName that Riempi tests.
        CertCommonName.clear();
        CertCF.clear();
        CertOrganization.clear();
        CertTitle.clear();
        CertCountry.clear();
    } else {
        CertCommonName = Ed_CommonName->text().toStdString();
        CertCF = Ed_Codicefiscale->text().toStdString();
        CertOrganization = Ed_Organization->text().toStdString();
        CertTitle = Ed_Title->text().toStdString();
        CertCountry = Ed_Country->text().toStdString();
    }
    GD_Config.CommonName = CertCommonName;
    GD_Config.Organization = CertOrganization;
    GD_Config.Stato = CertCountry;
    GD_Config.CodiceFiscale = CertCF;
    GD_Config.Title = CertTitle;
    GD_Config.UseDateTimeFormSystem = Cb_SystemDate->isChecked();
    GD_Config.UseDataFromImage = Cb_DatinellaImmagineTimbro->isChecked();
    // Saving comes after all assignments, so the stored settings include both check boxes, and
    // before done, which ends the modal loop in Apri.
    WriteSettings();
    done(mrOk);
}

void TFrmDatiFirma::btnAnnullaFirmaClick() {
    done(mrCancel);
}

int TSignerDataDialogRunner::RichiediDatiFirmatario() {
    // The dialog is built on the first request and reused later; Apri refills the fields at each
    // call, so edits abandoned by a cancel do not come back.
    if (!dialog_) {
        dialog_ = std::make_unique<TFrmDatiFirma>(parent_);
    }
    return dialog_->Apri();
}
