/*
 * Lets the user configure signing with a smart card or with a remote service and writes the choice
 * to GD_Config. On first show, FormActivate picks the tab from the card's ATR; a usable card leads
 * to a check of the stored configuration, then to a driver search that fills the slot and
 * certificate lists, the data labels and the signing marks. Each access to a driver opens its own
 * short-lived OpenStorage. The "attached" flags keep widget signals from running handlers while
 * code changes the widgets. The dialog ends with 1 when a configuration is saved or still valid,
 * and with 2 when cancelled.
 */
#include "smartcard/FormConfSmartCard.h"

#include <openssl/x509v3.h>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "smartcard/PKCS11CertStorage.h"
#include "smartcard/SmartCardInterface.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {

constexpr const char* kUnit = "FormConfSmartCard";
// A placeholder takes index 0 of its list, so slot or certificate n is found at list index n + 1.
constexpr const char* kSlotPlaceholder = "<Please select a slot>";
constexpr const char* kCertPlaceholder = "<Please select certificate>";
constexpr const char* kBadDriver = "Il driver selezionato non è corretto.";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The error_code overload makes an unreadable path count as missing instead of throwing; an empty
// path or a folder also gives false.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Only ESecurityError carries a class name of its own here; other exceptions are logged under the
// general name "Exception".
void LogException(const char* routine, const std::exception& e) {
    const auto* se = dynamic_cast<const ESecurityError*>(&e);
    WriteLog(1, kUnit, routine,
             ExceptionLogText(se != nullptr ? se->ClassName() : "Exception", e.what()));
}

// Serves both as the text in the certificate list and as the stored SC_Cert value. A change to its
// format would make configurations already saved stop matching their certificates.
std::string CertificateEntry(const TX509Certificate& cert) {
    return "Subject: " + GetSubjectFieldByLabel("CommonName", cert.SubjectEntries()) +
           ", Issuer: " + GetSubjectFieldByLabel("CommonName", cert.IssuerEntries());
}

// OpenSSL returns UINT32_MAX when a certificate has no key usage extension. All bits are set in
// that value, so without the first test such a certificate would pass as one for signing.
bool HasNonRepudiation(const TX509Certificate& cert) {
    const uint32_t usage = X509_get_key_usage(cert.Handle());
    return usage != UINT32_MAX && (usage & KU_NON_REPUDIATION) != 0;
}

// Storage opened on a driver; closed when it goes away.
struct OpenStorage {
    TPKCS11CertStorage storage;
    // If Open throws, construction fails and the destructor body does not run, so an existing
    // OpenStorage has been through a successful Open.
    explicit OpenStorage(const std::string& driver) {
        storage.Close();
        storage.SetDLLName(driver);
        storage.Open();
    }
    ~OpenStorage() { storage.Close(); }
    // Index of the first slot with a token (whose description equals `description` when that
    // is given), -1 when none.
    int TokenSlot(const std::string* description = nullptr) {
        // The result is the module's own slot index, not a count of tokens: with slot 0 empty and
        // a card in slot 1 it is 1, and it can be passed to OpenSession as it is.
        TPKCS11Module* m = storage.Module();
        for (std::size_t i = 0; i < m->SlotCount(); ++i) {
            const TPKCS11SlotInfo& s = m->Slot(i);
            if (s.TokenPresent && (description == nullptr || s.SlotDescription == *description)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

}  // namespace

namespace {
TRemoteConfigurationCheck& RemoteConfigurationCheck() {
    // The local static is built at first use, so a check can be installed before main without
    // depending on the order in which static objects are initialised.
    static TRemoteConfigurationCheck check;
    return check;
}
}  // namespace

void SetRemoteConfigurationCheck(TRemoteConfigurationCheck check) {
    RemoteConfigurationCheck() = std::move(check);
}

bool VerificaFirmaRemotaConfigurazione(int providerIndex, const std::string& userName) {
    // Without an installed check the user is told so and the answer is false, which makes
    // BtVerificaFirmaRemotaClick disable the save button.
    if (const TRemoteConfigurationCheck& check = RemoteConfigurationCheck()) {
        return check(providerIndex, userName);
    }
    MessageDlg("La verifica della firma remota non è ancora disponibile in questa versione.",
               mtInformation, mbOK, 0);
    return false;
}

// Builds both tabs in code and connects their signals; nothing is read from the card or the
// configuration until the dialog is shown. smartCard may be null: the methods that use sc_ test it
// first.
TFR_ConfSmartCard::TFR_ConfSmartCard(TSmartCardInterface* smartCard, QWidget* parent)
    : QDialog(parent), sc_(smartCard) {
    setObjectName(QStringLiteral("FR_ConfSmartCard"));
    resize(642, 340);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("TabControl1"));
    layout->addWidget(tabs_);

    // The order of these five rows is shared with the fields array in ShowCertificateData and the
    // index numbers in ShowRemoteCertificateData. Moving a caption here without changing both
    // would put values beside the wrong caption.
    const char* captions[5] = {
        "CommonName:", "Title:", "Codice Fiscale:", "Organization:", "Country:"};
    const char* names[5] = {"Lb_CommonName", "Lb_Title", "Lb_CodiceFiscale", "Lb_Organization",
                            "Lb_Country"};

    // Smart card tab.
    tabSmartCard_ = new QWidget;
    tabSmartCard_->setObjectName(QStringLiteral("TabSmartCard"));
    auto* form = new QFormLayout(tabSmartCard_);
    auto* driverRow = new QHBoxLayout;
    EdDiriverSmartCard = new QLineEdit;
    EdDiriverSmartCard->setObjectName(QStringLiteral("EdDiriverSmartCard"));
    Bt_SelDriver = new QPushButton(QStringLiteral("Sel Driver"));
    Bt_SelDriver->setObjectName(QStringLiteral("Bt_SelDriver"));
    driverRow->addWidget(EdDiriverSmartCard);
    driverRow->addWidget(Bt_SelDriver);
    form->addRow(QStringLiteral("Driver:"), driverRow);
    Cb_SelSlot = new QComboBox;
    Cb_SelSlot->setObjectName(QStringLiteral("Cb_SelSlot"));
    form->addRow(QStringLiteral("Slot:"), Cb_SelSlot);
    Cb_SelectCert = new QComboBox;
    Cb_SelectCert->setObjectName(QStringLiteral("Cb_SelectCert"));
    auto* certRow = new QHBoxLayout;
    certRow->addWidget(Cb_SelectCert, 1);
    // Both marks sit in the same row; ShowSigningIndicators makes exactly one of them visible, and
    // ClearCertificatePanel hides both.
    ImgCertificatoDiFirma = new QLabel(QStringLiteral("✔"));
    ImgCertificatoDiFirma->setObjectName(QStringLiteral("ImgCertificatoDiFirma"));
    ImgCertificatoDiFirma->setToolTip(
        QStringLiteral("l certificato selezionato è un certificato di firma"));
    ImgCertificatoFirmaNonValido = new QLabel(QStringLiteral("✘"));
    ImgCertificatoFirmaNonValido->setObjectName(QStringLiteral("ImgCertificatoFirmaNonValido"));
    ImgCertificatoFirmaNonValido->setToolTip(
        QStringLiteral("Il certificato selezionato non è un certificati di firma."));
    certRow->addWidget(ImgCertificatoDiFirma);
    certRow->addWidget(ImgCertificatoFirmaNonValido);
    form->addRow(QStringLiteral("Certificato:"), certRow);
    for (int i = 0; i < 5; ++i) {
        labels_[i] = new QLabel;
        labels_[i]->setObjectName(QString::fromLatin1(names[i]));
        form->addRow(QString::fromUtf8(captions[i]), labels_[i]);
    }
    auto* scButtons = new QHBoxLayout;
    BtnSaveSmartCard = new QPushButton(QStringLiteral("Salva"));
    BtnSaveSmartCard->setObjectName(QStringLiteral("BtnSaveSmartCard"));
    BtnAnnullaSmartCard = new QPushButton(QStringLiteral("Annulla"));
    BtnAnnullaSmartCard->setObjectName(QStringLiteral("BtnAnnullaSmartCard"));
    scButtons->addStretch();
    scButtons->addWidget(BtnSaveSmartCard);
    scButtons->addWidget(BtnAnnullaSmartCard);
    form->addRow(scButtons);
    tabs_->addTab(tabSmartCard_, QStringLiteral("SmartCard"));

    // Remote signing tab.
    tabRemote_ = new QWidget;
    tabRemote_->setObjectName(QStringLiteral("TabFirmaRemota"));
    auto* remote = new QFormLayout(tabRemote_);
    CBRemoteSignatureProvider = new QComboBox;
    CBRemoteSignatureProvider->setObjectName(QStringLiteral("CBRemoteSignatureProvider"));
    remote->addRow(QStringLiteral("Servizio Firma"), CBRemoteSignatureProvider);
    Ed_FR_userName = new QLineEdit;
    Ed_FR_userName->setObjectName(QStringLiteral("Ed_FR_userName"));
    remote->addRow(QStringLiteral("User"), Ed_FR_userName);
    for (int i = 0; i < 5; ++i) {
        remoteLabels_[i] = new QLabel;
        // The suffix keeps the object names of the remote labels apart from those of the smart
        // card tab, which are built from the same array.
        remoteLabels_[i]->setObjectName(QString::fromLatin1(names[i]) + QStringLiteral("_FR"));
        remote->addRow(QString::fromUtf8(captions[i]), remoteLabels_[i]);
    }
    auto* frButtons = new QHBoxLayout;
    BtVerificaFirmaRemota = new QPushButton(QStringLiteral("Verifica"));
    BtVerificaFirmaRemota->setObjectName(QStringLiteral("BtVerificaFirmaRemota"));
    BtnSaveFirmaRemota = new QPushButton(QStringLiteral("Salva"));
    BtnSaveFirmaRemota->setObjectName(QStringLiteral("BtnSaveFirmaRemota"));
    BtnAnnullaFirmaRemota = new QPushButton(QStringLiteral("Annulla"));
    BtnAnnullaFirmaRemota->setObjectName(QStringLiteral("BtnAnnullaFirmaRemota"));
    frButtons->addWidget(BtVerificaFirmaRemota);
    frButtons->addStretch();
    frButtons->addWidget(BtnSaveFirmaRemota);
    frButtons->addWidget(BtnAnnullaFirmaRemota);
    remote->addRow(frButtons);
    tabs_->addTab(tabRemote_, QStringLiteral("Firma Remota"));

    // The lists get their placeholders before the signals are connected, so no handler can run on
    // a half-built dialog.
    ResetList(Cb_SelSlot, kSlotPlaceholder);
    ResetList(Cb_SelectCert, kCertPlaceholder);

    connect(Bt_SelDriver, &QPushButton::clicked, this, [this] { Bt_SelDriverClick(); });
    // textChanged also fires when code sets the text; the flag limits the handler to moments when
    // a change should lead to a new configuration.
    connect(EdDiriverSmartCard, &QLineEdit::textChanged, this, [this] {
        if (driverChangeAttached_) {
            EdDiriverSmartCardChange();
        }
    });
    // Filling, clearing and preselecting the list also emit this signal, and each run of the
    // handler opens the driver again, so those steps switch the flag off first.
    connect(Cb_SelectCert, &QComboBox::currentIndexChanged, this, [this] {
        if (certChangeAttached_) {
            Cb_SelectCertChange();
        }
    });
    connect(BtnSaveSmartCard, &QPushButton::clicked, this, [this] { BtnSaveSmartCardClick(); });
    connect(BtnAnnullaSmartCard, &QPushButton::clicked, this,
            [this] { BtnAnnullaSmartCardClick(); });
    connect(Ed_FR_userName, &QLineEdit::textChanged, this, [this] { Ed_FR_userNameChange(); });
    connect(BtVerificaFirmaRemota, &QPushButton::clicked, this,
            [this] { BtVerificaFirmaRemotaClick(); });
    connect(BtnSaveFirmaRemota, &QPushButton::clicked, this, [this] { BtnSaveFirmaRemotaClick(); });
    connect(BtnAnnullaFirmaRemota, &QPushButton::clicked, this,
            [this] { BtnAnnullaFirmaRemotaClick(); });
}

void TFR_ConfSmartCard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormActivate clears this flag and the save and cancel handlers set it again, so the set-up
    // runs once for each use of the dialog and not at every show event.
    if (activationAttached_) {
        // Posted, so that a configuration that closes the dialog runs inside its event loop.
        QTimer::singleShot(0, this, [this] {
            // Tested again because the timer fires later: by then the dialog may be hidden, or an
            // earlier posted call may have done the activation.
            if (activationAttached_ && isVisible()) {
                FormActivate();
            }
        });
    }
}

// Leaves the list with its placeholder only, selected and disabled. The flag is put back to its
// former value rather than to true, so a caller that has already switched the handler off keeps it
// off.
void TFR_ConfSmartCard::ResetList(QComboBox* list, const char* placeholder) {
    const bool attached = certChangeAttached_;
    certChangeAttached_ = false;
    list->clear();
    list->addItem(QString::fromUtf8(placeholder));
    list->setCurrentIndex(0);
    ApplyEntryRule(list);
    certChangeAttached_ = attached;
}

void TFR_ConfSmartCard::ApplyEntryRule(QComboBox* list) {
    // The placeholder counts as an entry: with one real entry the count is 2 and there is nothing
    // to choose, so the list is disabled; with two the count is 3 and it opens.
    list->setEnabled(list->count() >= 3);
}

void TFR_ConfSmartCard::SelectTab(bool smartCard) {
    tabSmartCard_->setEnabled(smartCard);
    tabRemote_->setEnabled(!smartCard);
    // Tab 0 is the smart card and tab 1 the remote service, as the constructor adds them; a
    // different order there would have to be followed here.
    tabs_->setTabVisible(0, smartCard);
    tabs_->setTabVisible(1, !smartCard);
    tabs_->setCurrentIndex(smartCard ? 0 : 1);
}

void TFR_ConfSmartCard::ShowSigningIndicators(bool nonRepudiation) {
    ImgCertificatoDiFirma->setVisible(nonRepudiation);
    ImgCertificatoFirmaNonValido->setVisible(!nonRepudiation);
}

void TFR_ConfSmartCard::ClearCertificatePanel() {
    ImgCertificatoDiFirma->setVisible(false);
    ImgCertificatoFirmaNonValido->setVisible(false);
    for (QLabel* l : labels_) {
        l->clear();
    }
    const bool attached = driverChangeAttached_;
    // The driver handler is held off while the field is emptied, then gets its former state back.
    driverChangeAttached_ = false;
    EdDiriverSmartCard->clear();
    driverChangeAttached_ = attached;
    ResetList(Cb_SelSlot, kSlotPlaceholder);
}

// Writes the field without starting EdDiriverSmartCardChange, which would run ConfiguraSmartCard a
// second time beside the call its users make themselves.
void TFR_ConfSmartCard::SetDriverText(const std::string& driver) {
    const bool attached = driverChangeAttached_;
    driverChangeAttached_ = false;
    EdDiriverSmartCard->setText(Q(driver));
    driverChangeAttached_ = attached;
}

int TFR_ConfSmartCard::SelectedCertificatePosition() const {
    // Takes the placeholder off the list index: index 3 is certificate 2. The placeholder (0) and
    // no selection (-1) would both give a negative number and are raised to 0, the first
    // certificate.
    return std::max(Cb_SelectCert->currentIndex() - 1, 0);
}

// True when the stored driver, slot and certificate still fit the card in the reader. It is more
// than a query: it can save a new ATR file version, drop the configuration of another card, and
// enable the save button when it meets a token or certificate other than the stored one.
bool TFR_ConfSmartCard::CheckSmarCardConfiguration(Rec_GV& Config) {
    if (sc_ == nullptr) {
        return false;
    }
    if (!sc_->Get_CardReader_Acquisito().empty()) {
        sc_->AggiornaLettore(sc_->Get_CardReader_Acquisito());
    }
    // A new version of the ATR file is recorded on its own and does not invalidate the stored card
    // configuration.
    if (!sc_->Get_ATR_FilEVer().empty() && sc_->Get_ATR_FilEVer() != Config.ATRFileVersion) {
        Config.ATRFileVersion = sc_->Get_ATR_FilEVer();
        WriteSettings();
    }
    const std::string atr = sc_->Get_ATR_Aquisito();
    if (atr.find("Card state") != std::string::npos) {
        // The card was pulled out (or is unusable): nothing fits, but the stored configuration
        // is kept for its return instead of being replaced by the state text.
        return false;
    }
    // Another card makes the stored driver, slot and certificate meaningless, so they are dropped
    // and the new ATR is kept. If the same card is checked again before a save, the ATR now
    // matches but the driver path is empty, so the answer is still false.
    if (!atr.empty() && atr != Config.SC_ATR) {
        Config.SC_Verificata = false;
        Config.SC_ATR = atr;
        Config.SC_DriverPKCS11.clear();
        Config.SC_Slot.clear();
        Config.SC_Cert.clear();
        Config.SC_CertNum = -1;
        WriteSettings();
        ReadSettings();
        return false;
    }
    // An empty path, as left after a change of card, ends here too, before a driver is loaded.
    if (!FileExists(Config.SC_DriverPKCS11)) {
        return false;
    }
    try {
        OpenStorage s(Config.SC_DriverPKCS11);
        TPKCS11Module* m = s.storage.Module();
        int chosen = -1;
        for (std::size_t i = 0; i < m->SlotCount(); ++i) {
            const TPKCS11SlotInfo& slot = m->Slot(i);
            if (!slot.TokenPresent) {
                continue;
            }
            if (slot.SlotDescription == Config.SC_Slot) {
                chosen = static_cast<int>(i);
                break;
            }
            // A token is present but is not the stored one, so there is something the user could
            // save instead.
            BtnSaveSmartCard->setEnabled(true);
        }
        if (chosen < 0) {
            return false;
        }
        s.storage.OpenSession(static_cast<std::size_t>(chosen), m->Slot(chosen).ReadOnly);
        for (std::size_t i = 0; i < s.storage.Count(); ++i) {
            // The match is by text and not by SC_CertNum, so a certificate that has moved to
            // another position on the token is still recognised. Two certificates with equal
            // subject and issuer names cannot be told apart here.
            if (CertificateEntry(*s.storage.Certificates(i)) == Config.SC_Cert) {
                return true;
            }
            BtnSaveSmartCard->setEnabled(true);
        }
        return false;
    } catch (const std::exception& e) {
        // A driver that fails counts as a configuration that does not fit. It is only logged,
        // because the callers go on to configure the card and show messages of their own.
        LogException("CheckSmarCardConfiguration", e);
        return false;
    }
}

void TFR_ConfSmartCard::FormActivate() {
    WriteLog(1, kUnit, "TFR_ConfSmartCard.FormActivate", "Inizio");
    // Cleared first, so that a further show event during the set-up does not start it again.
    activationAttached_ = false;
    setWindowTitle(Q(GD_ProgramName) + QStringLiteral(" Configurazione modalità di firma"));
    raise();
    activateWindow();
    ClearCertificatePanel();
    CBRemoteSignatureProvider->clear();
    CBRemoteSignatureProvider->addItems(
        {QStringLiteral("Selezionare il provider ..."), QStringLiteral("ARUBA")});
    // Entry 0 is only a prompt; ARUBA is the single provider and is therefore fixed at index 1,
    // the value later stored as the provider index.
    CBRemoteSignatureProvider->setCurrentIndex(1);
    CBRemoteSignatureProvider->setEnabled(false);
    if (sc_ != nullptr && !sc_->Get_CardReader_Acquisito().empty()) {
        sc_->AggiornaLettore(sc_->Get_CardReader_Acquisito());
    }
    const std::string atr = sc_ != nullptr ? sc_->Get_ATR_Aquisito() : std::string();
    // A text with "Card state" is a status and not an ATR. It is treated like an empty one, and
    // the dialog then offers remote signing.
    if (!atr.empty() && atr.find("Card state") == std::string::npos) {
        SelectTab(true);
        // The answer is taken before Configura_SmartCard, which runs in either case and fills the
        // tab, and is used only afterwards to decide whether the dialog closes by itself.
        const bool valid = CheckSmarCardConfiguration(GD_Config);
        Configura_SmartCard();
        // A stored configuration that still fits the card needs nothing from the user; any
        // other stays open until it is saved or cancelled.
        if (valid) {
            done(1);
        }
        return;
    }
    SelectTab(false);
    BtnSaveFirmaRemota->setEnabled(false);
    if (!GD_Config.FR_UserName.empty()) {
        Ed_FR_userName->setText(Q(GD_Config.FR_UserName));
        // Called directly because setText emits no signal when the text stays the same, as on a
        // second activation with the same user; the save button disabled above would then stay
        // off.
        Ed_FR_userNameChange();
    }
}

// Fills the tab for a configuration that has passed the check. The certificate handler is off for
// the whole method, since the lists are reset, filled and reselected several times.
void TFR_ConfSmartCard::ListValidConfiguration(const std::string& driver) {
    certChangeAttached_ = false;
    ResetList(Cb_SelSlot, kSlotPlaceholder);
    ResetList(Cb_SelectCert, kCertPlaceholder);
    if (!driver.empty()) {
        SetDriverText(driver);
        if (ConfiguraSmartCard(driver)) {
            BtnSaveSmartCard->setText(QStringLiteral("Salva"));
        }
        ShowCertificateData(driver);
    }
    if (Cb_SelSlot->count() > 1) {
        Cb_SelSlot->setCurrentIndex(1);
    }
    // Comes after ConfiguraSmartCard so that the stored choice replaces its preselection. A stored
    // number 2 selects index 3, and -1 selects the placeholder; a number beyond the list leaves
    // the preselection in place.
    if (GD_Config.SC_CertNum + 1 < Cb_SelectCert->count()) {
        Cb_SelectCert->setCurrentIndex(GD_Config.SC_CertNum + 1);
    }
    // With the flag set, the marks are updated only if the certificate at the stored position
    // still carries the stored text.
    CheckCertificateSignature(GD_Config, true);
    // Set to true and not restored: from here on a choice by the user must update the signing
    // marks.
    certChangeAttached_ = true;
}

// Looks up the driver from the card's ATR and fills the tab with what that driver reports. It
// separates four cases: the stored configuration fits, the ATR is unknown, the driver is known and
// present, or the driver is known but absent from the system.
void TFR_ConfSmartCard::Configura_SmartCard() {
    BtnAnnullaSmartCard->setEnabled(true);
    Bt_SelDriver->setEnabled(false);
    BtnSaveSmartCard->setEnabled(false);
    // Kept for the cancel buttons, which write it back; it is read before the check below, which
    // can clear the flag.
    savedVerificata_ = GD_Config.SC_Verificata;
    const std::string atr = sc_ != nullptr ? sc_->Get_ATR_Aquisito() : std::string();
    std::string driver;
    bool found = false;
    if (CheckSmarCardConfiguration(GD_Config)) {
        // The caption also acts as state: BtnSaveSmartCardClick compares it with this exact text
        // and then configures again instead of saving. Changing or translating it in one place
        // only would alter what the button does.
        BtnSaveSmartCard->setText(QStringLiteral("Configura SmartCard"));
        if (sc_ != nullptr) {
            sc_->CercaDriverSCNoti(atr, driver, found);
        }
        ListValidConfiguration(driver);
        return;
    }
    BtnSaveSmartCard->setText(QStringLiteral("Save Conf"));
    if (sc_ != nullptr) {
        sc_->CercaDriverSCNoti(atr, driver, found);
    }
    // An empty driver means that the ATR is not known, so the user may choose a file; a name
    // without found means that the driver is known but not on this system.
    if (driver.empty()) {
        // Starts a new row for the ATR table with the ATR and its separator. The file name follows
        // when the user picks a driver, and the row is written only after the settings are saved.
        pendingATRLine_ = atr + ";";
        WriteLog(1, kUnit, "TFR_ConfSmartCard.Configura_SmartCard",
                 "ATR sconosciuto " + Upper(atr));
        EdDiriverSmartCard->setEnabled(true);
        Bt_SelDriver->setEnabled(true);
        BtnSaveSmartCard->setEnabled(false);
        MessageDlg("Non è stato trovato un driver per la Smart Card con\r\nATR = " + atr +
                       "\r\nSelezionare il driver della SmartCard oppure, per trovare una "
                       "soluzione,\r\ncontattare l'assistenza indicando il fornitore del "
                       "certificato e l'ATR.",
                   mtInformation, mbOK, 0);
    } else if (found) {
        EdDiriverSmartCard->setEnabled(false);
        Bt_SelDriver->setEnabled(false);
        SetDriverText(driver);
        if (ConfiguraSmartCard(driver)) {
            BtnSaveSmartCard->setText(QStringLiteral("Salva"));
        }
        ShowCertificateData(driver);
    } else {
        EdDiriverSmartCard->setEnabled(true);
        Bt_SelDriver->setEnabled(true);
        BtnSaveSmartCard->setEnabled(false);
        MessageDlg("Il driver della Smart Card \"" + atr +
                       "\" non è stato trovato nel sistema.\r\nInstallare il driver e ripetere "
                       "la configurazione.",
                   mtError, mbOK, 0);
    }
}

// Does the work of Configura_SmartCard for a driver the user has chosen: the path comes from the
// field and not from a search by ATR, so the messages about unknown or missing drivers do not
// arise.
void TFR_ConfSmartCard::ReconfigureFromDriverField() {
    BtnAnnullaSmartCard->setEnabled(true);
    Bt_SelDriver->setEnabled(false);
    BtnSaveSmartCard->setEnabled(false);
    savedVerificata_ = GD_Config.SC_Verificata;
    const std::string driver = EdDiriverSmartCard->text().toStdString();
    if (CheckSmarCardConfiguration(GD_Config)) {
        BtnSaveSmartCard->setText(QStringLiteral("Configura SmartCard"));
        ListValidConfiguration(driver);
        return;
    }
    BtnSaveSmartCard->setText(QStringLiteral("Save Conf"));
    if (!driver.empty()) {
        SetDriverText(driver);
        if (ConfiguraSmartCard(driver)) {
            BtnSaveSmartCard->setText(QStringLiteral("Salva"));
        }
        ShowCertificateData(driver);
    }
}

// Opens the driver, lists its slots and fills the certificate list from the first token. True
// means that a session was opened; the token may still hold no certificate. A driver that cannot
// be loaded or used gives a message and false.
bool TFR_ConfSmartCard::ConfiguraSmartCard(const std::string& driver) {
    // Held by pointer so that opening has its own try block while the storage lives on to the end
    // of the method and is closed on each way out.
    std::unique_ptr<OpenStorage> s;
    try {
        s = std::make_unique<OpenStorage>(driver);
    } catch (const std::exception& e) {
        LogException("ConfiguraSmartCard", e);
        MessageDlg(kBadDriver, mtError, mbOK, 0);
        return false;
    }
    try {
        TPKCS11Module* m = s->storage.Module();
        ResetList(Cb_SelSlot, kSlotPlaceholder);
        for (std::size_t i = 0; i < m->SlotCount(); ++i) {
            const TPKCS11SlotInfo& slot = m->Slot(i);
            // Slots without a token are listed too. Leaving them out would shift the later entries
            // and break the rule that slot n stands at index n + 1.
            Cb_SelSlot->addItem(
                Q(slot.TokenPresent ? slot.SlotDescription : slot.SlotDescription + " (no token)"));
        }
        ApplyEntryRule(Cb_SelSlot);
        // The session opens on the first slot that holds a token, wherever it is listed.
        const int slot = s->TokenSlot();
        // With no token the certificate list shows a notice in place of its placeholder, and
        // saving is blocked because there is no certificate to store.
        if (slot < 0) {
            Cb_SelSlot->setCurrentIndex(Cb_SelSlot->count() > 1 ? 1 : 0);
            certChangeAttached_ = false;
            Cb_SelectCert->clear();
            Cb_SelectCert->addItem(QStringLiteral("Nessuna Smart Card riconosciuta."));
            Cb_SelectCert->setCurrentIndex(0);
            ApplyEntryRule(Cb_SelectCert);
            BtnSaveSmartCard->setEnabled(false);
            return false;
        }
        Cb_SelSlot->setCurrentIndex(slot + 1);
        if (s->storage.OpenSession(static_cast<std::size_t>(slot), m->Slot(slot).ReadOnly) ==
            nullptr) {
            MessageDlg(kBadDriver, mtError, mbOK, 0);
            return false;
        }
        const bool attached = certChangeAttached_;
        certChangeAttached_ = false;
        ResetList(Cb_SelectCert, kCertPlaceholder);
        // FillCertificateList expects at least one certificate, as it always selects an entry
        // after the placeholder.
        if (s->storage.Count() > 0) {
            FillCertificateList(s->storage);
        }
        ApplyEntryRule(Cb_SelectCert);
        certChangeAttached_ = attached;
        return true;
    } catch (const std::exception& e) {
        LogException("ConfiguraSmartCard", e);
        MessageDlg(kBadDriver, mtError, mbOK, 0);
        return false;
    }
}

// Adds the certificates in storage order, so list positions and storage positions differ only by
// the placeholder, and selects one suited to signing.
void TFR_ConfSmartCard::FillCertificateList(TPKCS11CertStorage& storage) {
    int preselect = -1;
    for (std::size_t i = 0; i < storage.Count(); ++i) {
        const auto cert = storage.Certificates(i);
        Cb_SelectCert->addItem(Q(CertificateEntry(*cert)));
        const bool signing = HasNonRepudiation(*cert);
        ShowSigningIndicators(signing);
        if (signing) {
            // The last certificate with the non-repudiation bit wins: if certificate 0 is for
            // authentication and 1 for signing, index 2 is selected. With no such certificate
            // preselect stays -1 and index 1, the first certificate, is used.
            preselect = static_cast<int>(i);
        }
    }
    Cb_SelectCert->setCurrentIndex((preselect < 0 ? 0 : preselect) + 1);
}

// Fills the five labels from the global certificate strings that AcquisisciDatiCertificato sets.
// It must follow the filling of the certificate list, because the marks are worked out for the
// entry selected there.
void TFR_ConfSmartCard::ShowCertificateData(const std::string& driver) {
    if (AcquisisciDatiCertificato(driver) != 0) {
        return;
    }
    const std::string* fields[5] = {&CertCommonName, &CertTitle, &CertCF, &CertOrganization,
                                    &CertCountry};
    for (int i = 0; i < 5; ++i) {
        if (!fields[i]->empty()) {
            labels_[i]->setText(Q(*fields[i]));
        }
    }
    CheckCertificateSignature2(driver, SelectedCertificatePosition());
    BtnSaveSmartCard->setText(QStringLiteral("Salva"));
    // Reached only when the certificate data could be read, which is what makes a newly configured
    // card ready to be saved.
    BtnSaveSmartCard->setEnabled(true);
}

// Sets the marks for one certificate of the given driver, using the first slot with a token, as
// ConfiguraSmartCard does. The position counts from 0 without the placeholder. A missing driver
// file leaves the marks as they are and is not reported as a failure.
bool TFR_ConfSmartCard::CheckCertificateSignature2(const std::string& driver, int position) {
    if (!FileExists(driver)) {
        return true;
    }
    try {
        OpenStorage s(driver);
        const int slot = s.TokenSlot();
        if (slot < 0) {
            return false;
        }
        s.storage.OpenSession(static_cast<std::size_t>(slot),
                              s.storage.Module()->Slot(slot).ReadOnly);
        ShowSigningIndicators(
            HasNonRepudiation(*s.storage.Certificates(static_cast<std::size_t>(position))));
        return true;
    } catch (const std::exception& e) {
        LogException("CheckCertificateSignature2", e);
        return false;
    }
}

// Works from a stored configuration and not from the form: the slot must carry the stored
// description, and with flag set the certificate must also carry the stored text. With flag false,
// whichever certificate is at the stored position is accepted.
bool TFR_ConfSmartCard::CheckCertificateSignature(const Rec_GV& Config, bool flag) {
    if (!FileExists(Config.SC_DriverPKCS11)) {
        return false;
    }
    try {
        OpenStorage s(Config.SC_DriverPKCS11);
        const int slot = s.TokenSlot(&Config.SC_Slot);
        if (slot < 0) {
            return false;
        }
        s.storage.OpenSession(static_cast<std::size_t>(slot),
                              s.storage.Module()->Slot(slot).ReadOnly);
        // SC_CertNum is -1 after a change of card; it is raised to 0 so that the conversion to an
        // unsigned index cannot turn it into a huge number.
        const auto cert =
            s.storage.Certificates(static_cast<std::size_t>(std::max(Config.SC_CertNum, 0)));
        if (CertificateEntry(*cert) == Config.SC_Cert || !flag) {
            ShowSigningIndicators(HasNonRepudiation(*cert));
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        LogException("CheckCertificateSignature", e);
        return false;
    }
}

void TFR_ConfSmartCard::Bt_SelDriverClick() {
    const bool activation = activationAttached_;
    // Activation is held off while the file dialog is open and the driver is tried, so a show
    // event in between cannot reset the form; the former state returns at the end.
    activationAttached_ = false;
    std::vector<std::string> chosen;
    // The file dialog starts in the first known driver folder, or in /usr/lib when none is listed.
    const std::string folder =
        PKCS11DriverFolders().empty() ? std::string("/usr/lib") : PKCS11DriverFolders().front();
    if (UserPrompts().SelectFiles("Sel Driver", folder, "Driver PKCS#11|*.so*", chosen) &&
        !chosen.empty() && FileExists(chosen.front())) {
        const std::string path = chosen.front();
        pendingATRLine_ += std::filesystem::path(path).filename().string();
        SetDriverText(path);
        SelectTab(true);
        driverChangeAttached_ = false;
        if (ConfiguraSmartCard(path)) {
            ShowCertificateData(path);
            const std::string atr = sc_ != nullptr ? sc_->Get_ATR_Aquisito() : std::string();
            const std::string line = "Nuovo ATR " + Upper(atr) + " Driver seleionato " + path;
            WriteLog(1, kUnit, "TFR_ConfSmartCard.Bt_SelDriverClick", line);
            WriteLog(2, kUnit, "TFR_ConfSmartCard.Bt_SelDriverClick", line);
            BtnSaveSmartCard->setText(QStringLiteral("Save"));
            BtnSaveSmartCard->setEnabled(true);
        }
        driverChangeAttached_ = true;
        ReconfigureFromDriverField();
    }
    activationAttached_ = activation;
}

void TFR_ConfSmartCard::EdDiriverSmartCardChange() {
    const std::string text = EdDiriverSmartCard->text().toStdString();
    // An emptied field is not a wrong driver, so it gives no message.
    if (text.empty()) {
        return;
    }
    if (FileExists(text)) {
        // The caption decides what the next press of the button does: after a success it saves,
        // after a failure it tries the driver again.
        BtnSaveSmartCard->setText(ConfiguraSmartCard(text) ? QStringLiteral("Salva")
                                                           : QStringLiteral("Configura SmartCard"));
    } else {
        MessageDlg(kBadDriver, mtWarning, mbOK, 0);
    }
}

void TFR_ConfSmartCard::Cb_SelectCertChange() {
    // The driver being configured is the one in the field (the stored one may be empty or old).
    CheckCertificateSignature2(EdDiriverSmartCard->text().toStdString(),
                               SelectedCertificatePosition());
}

// The button has two jobs, told apart by its caption: it configures the driver in the field, or it
// stores what the form shows and closes the dialog.
void TFR_ConfSmartCard::BtnSaveSmartCardClick() {
    if (BtnSaveSmartCard->text() == QStringLiteral("Configura SmartCard")) {
        EdDiriverSmartCardChange();
        certChangeAttached_ = true;
        return;
    }
    if (Cb_SelectCert->currentIndex() < 0) {
        MessageDlg("La configurazione non è stata realizzata con successo.", mtError, mbOK, 0);
        return;
    }
    // The value 1 selects smart card signing; the remote tab stores 2 in the same field.
    GD_Config.TipoSSCD = 1;
    GD_Config.SC_Verificata = true;
    GD_Config.SC_DriverPKCS11 = EdDiriverSmartCard->text().toStdString();
    // Slot and certificate are stored as the texts shown, because CheckSmarCardConfiguration later
    // compares them with the slot description and the certificate entry. The number is the
    // position without the placeholder: list index 2 is stored as 1.
    GD_Config.SC_Slot = Cb_SelSlot->currentText().toStdString();
    GD_Config.SC_Cert = Cb_SelectCert->currentText().toStdString();
    GD_Config.SC_CertNum = SelectedCertificatePosition();
    GD_Config.SignatureSec = 0.5f;
    WriteSettings();
    // Set again so that the next show of the dialog runs FormActivate with the settings as they
    // are then.
    activationAttached_ = true;
    // The row exists only if the card's ATR was unknown. It is added after the settings are
    // written, so a failure here cannot cost the user the configuration; it is logged only when
    // there is a table to write to.
    if (!pendingATRLine_.empty() && sc_ != nullptr) {
        if (!AppendATRLine(sc_->Get_GlobalIniDir(), pendingATRLine_) &&
            !ATRTablePath(sc_->Get_GlobalIniDir()).empty()) {
            // The settings are saved; only the table misses the row (read-only file, full disk).
            WriteLog(1, kUnit, "TFR_ConfSmartCard.BtnSaveSmartCardClick",
                     "ATR.txt non aggiornato: " + pendingATRLine_);
        }
    }
    done(1);
}

void TFR_ConfSmartCard::BtnAnnullaSmartCardClick() {
    // Only this flag is put back, and only in memory: what the check has already written to the
    // settings, such as a new ATR, stays.
    GD_Config.SC_Verificata = savedVerificata_;
    activationAttached_ = true;
    done(2);
}

void TFR_ConfSmartCard::Ed_FR_userNameChange() {
    // The handler only ever enables the button; a name deleted afterwards is caught when the
    // button is pressed.
    if (!Ed_FR_userName->text().isEmpty()) {
        BtnSaveFirmaRemota->setEnabled(true);
    }
}

void TFR_ConfSmartCard::BtVerificaFirmaRemotaClick() {
    const std::string user = Ed_FR_userName->text().toStdString();
    const int provider = CBRemoteSignatureProvider->currentIndex();
    // Provider index 0 is the prompt entry and -1 means no selection, so neither can be checked.
    if (user.empty() || provider <= 0) {
        return;
    }
    if (VerificaFirmaRemotaConfigurazione(provider, user)) {
        // Cleared first because the JSON may lack some of the keys, and a label without a value
        // would otherwise keep the data of an earlier check.
        for (QLabel* l : remoteLabels_) {
            l->clear();
        }
        ShowRemoteCertificateData(CertDataJSON);
        BtnSaveFirmaRemota->setEnabled(true);
    } else {
        BtnSaveFirmaRemota->setEnabled(false);
    }
}

// Writes the labels from inside the parser callback and not from the finished object, which would
// hold a repeated key only once. With Subject given as "A" and then "B", the label is set twice
// and ends as "B".
void TFR_ConfSmartCard::ShowRemoteCertificateData(const std::string& json) {
    // Token by token, so a repeated key is seen each time it occurs.
    const std::pair<const char*, int> wanted[] = {
        {"Subject", 0}, {"Title", 1}, {"CF", 2}, {"Organization", 3}, {"Country", 4}};
    int depth = 0;
    int target = -1;
    bool done = false;
    nlohmann::json::parser_callback_t cb = [&](int d, nlohmann::json::parse_event_t event,
                                               nlohmann::json& value) {
        using E = nlohmann::json::parse_event_t;
        // Once the outer object has ended, further events are refused, so nothing after it can
        // change the labels.
        if (done) {
            return false;
        }
        depth = d;
        // Depth 1 is the inside of the outermost object. A key of the same name in a nested object
        // is deeper and is ignored; an unwanted key leaves target at -1, so its value is skipped.
        if (event == E::key && depth == 1) {
            target = -1;
            for (const auto& [key, index] : wanted) {
                if (value == key) {
                    target = index;
                }
            }
        } else if (event == E::value && depth == 1 && target >= 0) {
            // Strings are shown without quotes; other values appear as their JSON text, so the
            // number 12 becomes "12".
            remoteLabels_[target]->setText(
                Q(value.is_string() ? value.get<std::string>() : value.dump()));
            target = -1;
        } else if (event == E::object_end && depth == 0) {
            done = true;
        }
        return true;
    };
    // The last argument turns parser exceptions off: malformed JSON ends the parse quietly, and
    // labels set before the error keep their text. The parsed value itself is not needed.
    const nlohmann::json parsed = nlohmann::json::parse(json, cb, false);
    static_cast<void>(parsed);
}

void TFR_ConfSmartCard::BtnSaveFirmaRemotaClick() {
    const std::string user = Ed_FR_userName->text().toStdString();
    // The field may have been emptied after the button was enabled, so the name is tested again
    // before anything is stored.
    if (user.empty()) {
        BtnSaveFirmaRemota->setEnabled(false);
        return;
    }
    // The value 2 selects remote signing. The stored driver, slot and certificate are left alone,
    // so the smart card configuration survives the switch.
    GD_Config.TipoSSCD = 2;
    GD_Config.FR_UserName = user;
    GD_Config.FR_PoviderIndex = CBRemoteSignatureProvider->currentIndex();
    GD_Config.SignatureSec = 0.5f;
    WriteSettings();
    // As in the smart card tab, this lets the next show of the dialog run its set-up again.
    activationAttached_ = true;
    done(1);
}

void TFR_ConfSmartCard::BtnAnnullaFirmaRemotaClick() {
    GD_Config.SC_Verificata = savedVerificata_;
    activationAttached_ = true;
    done(2);
}
