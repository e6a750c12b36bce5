#pragma once
// Where the batch meets the work of other parts of the program that join it later: the QR data
// and the stamp picture with its placement (visible signature stamp), the archive upload, the
// remote signing session and the certificate's signer data. Each part installs its
// implementation at start-up; while one is missing, the batch tells the user what is not
// available instead of skipping it.

#include <string>

class TPDFDocument;
class TPDFSignature;
class TPDFAdvancedPublicKeySecurityHandler;
class TX509Certificate;

// ---- visible signature stamp ----

// What CostrisciDatiPerQR_Code makes for one source file.
struct TQRCodeData {
    std::string QRText;       // text of the QR code
    std::string DigestText;   // digest of the unsigned file, as written in the QR text
    std::string DocumentKey;  // 32 random bytes: the AES-256 key of the archived copy
    std::string TimeText;     // "yyyymmddhhnnss"
};

class TQRCodeDataSource {
  public:
    virtual ~TQRCodeDataSource() = default;
    // QR text, digest, per-document key and time of one source file. Throws on failure.
    virtual TQRCodeData CostrisciDatiPerQR_Code(const std::string& sourcePath) = 0;
};

// What the signing of one file knows when it asks for the stamp's place.
struct TStampPlacementRequest {
    std::string SourcePath;
    std::string StampImagePath;  // the picture CostruisciTimbro wrote
    int PageCount = 0;
    // Page 1 as displayed (points, truncated), read with the page viewer.
    int FirstPageWidth = 0;
    int FirstPageHeight = 0;
    // First character of PadesPagePosMode ('b' = picture as background), 0 when empty.
    char PlacementMode = 0;
};

class TVisibleStampProvider {
  public:
    virtual ~TVisibleStampProvider() = default;
    // CostruisciTimbro: writes the stamp picture for the document at sourcePath to stampPath.
    // Throws on failure (a refusal names sourcePath).
    virtual void CostruisciTimbro(bool preview, int signatureMode, const std::string& qrText,
                                  const std::string& stampPath, int padesPosQRCode,
                                  int posizionamentoQRCode, bool getDataFromCertificate,
                                  const std::string& sourcePath) = 0;
    // Finds or asks for the page and rectangle of the stamp (over a page preview), turns the
    // picture with the page and configures the signature's widget on the opened document.
    // false when the user cancelled the placement (GD_StopSigning is set then).
    virtual bool PlaceVisibleSignature(const TStampPlacementRequest& request, TPDFDocument& doc,
                                       TPDFSignature& signature) = 0;
    // Called once at the start of each batch: forgets the kept placement.
    virtual void ResetPlacement() = 0;
};

// ---- archive service ----

// The members of one upload, in the order the archive client sends them.
struct TArchiveUpload {
    std::string ServerName;  // NomeServerZelta
    std::string UserId;
    std::string TokenId;
    std::string FileName;            // source file name without folder
    std::string FileNameWithDigest;  // digest text + ".pdf"
    std::string EncryptedCopyPath;
    std::string EncryptedDescription;
    std::string TimeText;
    std::string SignedCopyDigest;  // SHA-256 of the signed copy, 64 upper-case hex digits
};

class TArchiveUploader {
  public:
    virtual ~TArchiveUploader() = default;
    // CaricaSuZeltaServer3: returns the upload's return code (0 success, the service's code,
    // 10000 + HTTP status, ...); clientError is the archive client's error flag.
    virtual int CaricaSuZeltaServer3(const TArchiveUpload& upload, bool& clientError) = 0;
};

// ---- remote signing service ----

class TRemoteSigningSession {
  public:
    virtual ~TRemoteSigningSession() = default;
    // AttivaFirmaRemotaARUBA: asks the credentials, fetches the certificate, opens a service
    // session and fills CertDataJSON and the signer data. false when it could not.
    virtual bool AttivaFirmaRemotaARUBA() = 0;
    // Sets the handler for remote signing (RemoteSigningMode, OnRemoteSign, certificates); the
    // callback sets ErroreFirmaRemota when the service fails.
    virtual void ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler) = 0;
    // "closesession" after a remote batch.
    virtual void CloseSession() = 0;
};

// ---- certificate data ----

class TCertificateDataSource {
  public:
    virtual ~TCertificateDataSource() = default;
    // CertificateToJSON: the signer-data JSON of a certificate.
    virtual std::string CertificateToJSON(const TX509Certificate& cert) = 0;
    // DescribeCertificate into a fresh list, then ExtractSubjectFields: fills the signer data.
    virtual void FillSignerData(const TX509Certificate& cert) = 0;
};

// Installation (nullptr: not available). The caller keeps ownership.
void SetQRCodeDataSource(TQRCodeDataSource* source);
TQRCodeDataSource* QRCodeDataSource();
void SetVisibleStampProvider(TVisibleStampProvider* provider);
TVisibleStampProvider* VisibleStampProvider();
void SetArchiveUploader(TArchiveUploader* uploader);
TArchiveUploader* ArchiveUploader();
void SetRemoteSigningSession(TRemoteSigningSession* session);
TRemoteSigningSession* RemoteSigningSession();
void SetCertificateDataSource(TCertificateDataSource* source);
TCertificateDataSource* CertificateDataSource();
