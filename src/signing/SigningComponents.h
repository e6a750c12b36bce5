#pragma once
// The signing components the main window owns for every batch: the token storage with its open
// session, the in-memory store holding the one signing certificate, the PAdES handler and the
// signer-data JSON of the session's certificate. Plain C++ so the batch runs without a window.

#include <string>

#include "pdf/PAdES.h"
#include "pdf/Security.h"
#include "smartcard/PKCS11CertStorage.h"

struct TSigningComponents {
    TPKCS11CertStorage PKCS11CertStorage;
    // The session on the chosen slot; owned by PKCS11CertStorage, null when none is open.
    TPKCS11SessionInfo* PKCS11Session = nullptr;
    // Declared after the token storage: its token keys are dropped before the session closes.
    TMemoryCertStorage CertStorage;
    TPDFAdvancedPublicKeySecurityHandler AdvancedPublicKeySecurityHandler;
    // Signer-data JSON of the session's certificate (sent encrypted with every archived file).
    std::string CertDataJSON;

    // Drops the certificates, closes the session (the token layer wipes the PIN) and the driver.
    void CloseToken() noexcept;
};

// Created on first use; lives until ReleaseSigningComponents.
TSigningComponents& SigningComponents();
// Closes everything before the process ends (drivers must not outlive their users).
void ReleaseSigningComponents() noexcept;
