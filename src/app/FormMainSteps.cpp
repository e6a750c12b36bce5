// Start-up and menu steps that belong to other parts of the program (smart card, archive
// service, signing configuration, stamp settings). Until those parts are in place each step
// does nothing and records that in the log.
#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "smartcard/FormConfSmartCard.h"
#include "smartcard/PKCS11CertStorage.h"
#include "smartcard/SmartCardInterface.h"
#include "stamp/FormConfFormatoFirmaPAdES.h"

#include <QPointer>

void TForm1::CreateSmartCardInterface() {
    FSmartCard = std::make_shared<TSmartCardInterface>(
        GlobalIniDir, [this](unsigned delay) { PauseFunc(delay); });
    // Settings without an ATR table version take the one of the table just read.
    std::weak_ptr<TSmartCardInterface> sc = FSmartCard;
    SetATRFileVersionProvider([sc] {
        const auto s = sc.lock();
        return s ? s->Get_ATR_FilEVer() : std::string();
    });
}

void TForm1::ReinitCertStorage() {
    if (FCertStorage) {
        FCertStorage->Close();
    }
    FCertStorage = std::make_shared<TPKCS11CertStorage>();
    FCertStorage->TrySingleThreadedMode = true;
    FCertStorage->MonitorSlotEvents = false;
    FCertStorage->PKCS11Options = (1u << pcsoCreatePublicKeyObjects) | (1u << pcsoUniqueIDs);
    FCertStorage->TokenAccessMode = tamCompatible;
}

void TForm1::CreateSignatureConfigurationForm() {
    if (FConfSmartCard == nullptr) {
        FConfSmartCard = new TFR_ConfSmartCard(FSmartCard.get(), this);
    }
}

bool TForm1::ShowSignatureConfiguration() {
    CreateSignatureConfigurationForm();
    return FConfSmartCard->exec() == 1;
}

void TForm1::ShowAppearanceSettings() {
    // Created on first use and kept; the fields are refilled at each opening.
    static QPointer<TFR_ConfFirmPAdES> dialog;
    if (dialog.isNull()) {
        dialog = new TFR_ConfFirmPAdES(this);
    }
    dialog->ClearInitialised();
    dialog->exec();
}
