#pragma once
// The batch's real partners: the certificate's signer data, the QR data and stamp of the visible
// signature, and the archive upload. The program installs them at start-up (InstallBatchSeams)
// and removes them before it ends; tests install the same ones.

#include <memory>

#include "signing/FirmaPadesSeams.h"
#include "signing/RemoteCredentialsPrompt.h"
#include "signing/uFirmaRemotaAruba.h"
#include "stamp/FormPDFPlaceSignature.h"
#include "stamp/FormPDFPlaceSignatureCalc.h"

class TSmartCardCertificateData : public TCertificateDataSource {
  public:
    std::string CertificateToJSON(const TX509Certificate& cert) override;
    void FillSignerData(const TX509Certificate& cert) override;
};

class TStampQRCodeData : public TQRCodeDataSource {
  public:
    TQRCodeData CostrisciDatiPerQR_Code(const std::string& sourcePath) override;
};

// The stamp picture and its placement; the placement choice is kept for one batch.
class TStampProvider : public TVisibleStampProvider {
  public:
    explicit TStampProvider(TPlacementDialogPort& dialog) : dialog_(dialog) {}
    void CostruisciTimbro(bool preview, int signatureMode, const std::string& qrText,
                          const std::string& stampPath, int padesPosQRCode,
                          int posizionamentoQRCode, bool getDataFromCertificate,
                          const std::string& sourcePath) override;
    bool PlaceVisibleSignature(const TStampPlacementRequest& request, TPDFDocument& doc,
                               TPDFSignature& signature) override;
    void ResetPlacement() override;

  private:
    TPlacementDialogPort& dialog_;
    TPlacementState state_;
};

class TZeltaArchiveUploader : public TArchiveUploader {
  public:
    int CaricaSuZeltaServer3(const TArchiveUpload& upload, bool& clientError) override;
};

// The remote signing session of the batch, on the window's certificate store and handler.
class TArubaRemoteSession : public TRemoteSigningSession {
  public:
    TArubaRemoteSession();
    bool AttivaFirmaRemotaARUBA() override;
    void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler) override;
    void CloseSession() override;
    TFRARUBA& Session() { return session_; }

  private:
    TFRARUBA session_;
};

// The remote session's credentials question answered by the batch's remote-signing dialog.
class TSigningPromptsCredentials : public TRemoteCredentialsPrompt {
  public:
    int AskRemoteCredentials(const std::string& mode, int providerIndex, const std::string& user,
                             TRemoteCredentials& credentials) override;
};

// Owns one of each and installs them; the destructor uninstalls them.
class TBatchSeams {
  public:
    explicit TBatchSeams(TPlacementDialogPort& placementDialog);
    ~TBatchSeams();
    TBatchSeams(const TBatchSeams&) = delete;
    TBatchSeams& operator=(const TBatchSeams&) = delete;

  private:
    TSmartCardCertificateData certificateData_;
    TStampQRCodeData qrCodeData_;
    TStampProvider stamp_;
    TZeltaArchiveUploader uploader_;
    TArubaRemoteSession remote_;
    TSigningPromptsCredentials credentials_;
};
