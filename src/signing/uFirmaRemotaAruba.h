#pragma once
// The remote signing session (FRARUBA): credentials, the user's certificate from the service,
// the signer data for the stamp and the archive, a service session, and one remote signature
// per document through the PAdES handler's OnRemoteSign event. User-interface thread only;
// every service call blocks until its reply.

#include <string>

#include "pdf/PAdES.h"
#include "signing/ArubaSignService11.h"

class TFRARUBA {
  public:
    // The main window's in-memory certificate store and PAdES handler; both outlive the session.
    TFRARUBA(TMemoryCertStorage& CertStorage,
             TPDFAdvancedPublicKeySecurityHandler& AdvancedPublicKeySecurityHandler);
    ~TFRARUBA();
    TFRARUBA(const TFRARUBA&) = delete;
    TFRARUBA& operator=(const TFRARUBA&) = delete;

    // Starts a signing session: asks for user, password and OTP, fetches the certificate, sets
    // the signer data and CertDataJSON, opens a service session. False (after telling the user
    // where a message exists) when the session did not start. Transport and SOAP errors
    // (EHTTPSError, ESOAPError) reach the caller.
    bool AttivaFirmaRemotaARUBA();
    // Checks the credentials of the configuration ("Verifica"): no session is opened.
    bool AttivaFirmaRemota2ARUBA(int ServizioConf, const std::string& UtenteConf);
    // OnRemoteSign of the PAdES handler: has the service sign the 32-byte digest. A refusal, or
    // a signature the session certificate does not verify, leaves SignedHash untouched and the
    // remote error flag set.
    void EseguiFirmaRemota(TPDFSecurityHandler* Sender, const std::string& Hash,
                           std::string& SignedHash);
    // Ends the service session after a batch (the reply is ignored; a transport error is only
    // logged) and wipes the credentials. Harmless without a session.
    void ChiudiSessione();

    // Set at the start of every remote signature, cleared when the service returns one.
    bool ErroreFirmaRemota() const noexcept { return remoteError_; }
    void ClearErroreFirmaRemota() noexcept { remoteError_ = false; }
    // Status and description of the last refused signature (no secrets), for error texts.
    const std::string& LastSignRefusal() const noexcept { return lastRefusal_; }

    // "Firma" or "Verifica": what the dialog was last asked for.
    const std::string& DialogMode() const noexcept { return dialogMode_; }
    const auth2& Identity() const noexcept { return identity_; }
    const std::string& User() const noexcept { return user_; }
    const std::string& CertId() const noexcept { return certId_; }
    const std::string& SessionId() const noexcept { return sessionId_; }
    bool SessionOpen() const noexcept { return !sessionId_.empty(); }
    TX509CertificatePtr Certificate() const { return certificate_; }

  private:
    bool StartSigningSession();
    bool CheckCredentials(int ServizioConf, const std::string& UtenteConf);
    void ResetSession();
    void FillIdentity(const std::string& user, const std::string& password, const std::string& otp);
    // Takes the first certificate of app1; false when there is none or it cannot be read.
    bool TakeFirstCertificate(const userCertList& list);
    void DeriveSignerData();

    TMemoryCertStorage& certStorage_;
    TPDFAdvancedPublicKeySecurityHandler& handler_;
    std::string dialogMode_ = "Firma";
    auth2 identity_;
    std::string user_;
    std::string certId_;
    std::string sessionId_;
    TX509CertificatePtr certificate_;
    bool remoteError_ = false;
    std::string lastRefusal_;
};

// The signer-data JSON of a signing session: Subject, Organization, OrganizationUnit, Country,
// SerialNumber, SignDate (placeholder), Valid From, Valid To, Issuer, IssuerCommonName,
// IssuerCountry, without white space.
std::string RemoteSessionCertJSON(const TX509Certificate& cert);

// The messages of the session start.
inline constexpr const char* FR_MsgPasswordErrata =
    "Password errata\r\nLa sessione di firma viene interrotta.\r\nRiprovare.";
inline constexpr const char* FR_MsgOTPErrata =
    "OTP errata o scaduta\r\nLa sessione di firma viene interrotta.\r\nRiprovare.";
inline constexpr const char* FR_MsgServizioNonGestito = "IdServizio di firma remota non gestito.";
