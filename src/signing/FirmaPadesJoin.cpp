/*
 * Connects the batch's abstract partners to the routines that do the work. The adapters mostly
 * forward to free functions or to the remote session, turning false results into exceptions or
 * stop flags where the batch expects them. TBatchSeams owns one adapter of each kind, registers
 * their addresses and takes them back in its destructor, so it has to outlive any batch that runs.
 * The signing components and the global flags GD_StopSigning and ErroreFirmaRemota are the state
 * shared with the signing code.
 */
#include "signing/FirmaPadesJoin.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "archive/InterfaceZeltaServer.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"
#include "pdf/PDFSignFile.h"
#include "signing/FirmaPades.h"
#include "signing/SigningComponents.h"
#include "signing/SigningPrompts.h"
#include "smartcard/FormConfSmartCard.h"
#include "smartcard/uCertificateDataEstraction.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

std::string TSmartCardCertificateData::CertificateToJSON(const TX509Certificate& cert) {
    // The leading :: selects the free function; without it the method would call itself.
    return ::CertificateToJSON(cert);
}

void TSmartCardCertificateData::FillSignerData(const TX509Certificate& cert) {
    std::vector<std::string> list;
    // The list is local, so nothing of a previous certificate is in it when the subject fields are
    // extracted.
    DescribeCertificate(cert, list);
    ExtractSubjectFields(list);
}

TQRCodeData TStampQRCodeData::CostrisciDatiPerQR_Code(const std::string& sourcePath) {
    TQRCodeData data;
    std::array<std::uint8_t, 32> key{};
    // The free function reports failure by returning false; it becomes an exception here, so no
    // half-filled data reaches the caller.
    if (!::CostrisciDatiPerQR_Code(sourcePath, data.QRText, data.DigestText, key, data.TimeText)) {
        throw std::runtime_error("Dati del QR-Code non generati per " + sourcePath);
    }
    // Copied with an explicit length because a random key may contain zero bytes, which would end
    // a C string early.
    data.DocumentKey.assign(reinterpret_cast<const char*>(key.data()), key.size());
    key.fill(0);
    return data;
}

void TStampProvider::CostruisciTimbro(bool preview, int signatureMode, const std::string& qrText,
                                      const std::string& stampPath, int padesPosQRCode,
                                      int posizionamentoQRCode, bool getDataFromCertificate,
                                      const std::string& sourcePath) {
    ::CostruisciTimbro(preview, signatureMode, qrText, stampPath, padesPosQRCode,
                       posizionamentoQRCode, getDataFromCertificate, sourcePath);
}

namespace {

// Binary mode keeps the JPEG bytes unchanged. A file that cannot be opened raises, while an empty
// one yields an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Immagine del timbro non leggibile: " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool TStampProvider::PlaceVisibleSignature(const TStampPlacementRequest& request, TPDFDocument& doc,
                                           TPDFSignature& signature) {
    TStampPosition pos;
    if (!PosizionaTimbro(request.SourcePath, doc, request.StampImagePath, state_, dialog_, pos)) {
        // Only a stop request ends the whole batch; without it, false concerns this file alone.
        if (state_.Stop) {
            GD_StopSigning = true;
        }
        return false;
    }
    TPDFStampPlacement stamp;
    // PosizionaTimbro has already turned the picture with the page.
    stamp.Jpeg = ReadWholeFile(request.StampImagePath);
    stamp.Page = pos.Page;
    stamp.FixedPosition = true;
    stamp.X = pos.X;
    stamp.Y = pos.Y;
    stamp.FixedSize = true;
    stamp.Width = pos.Width;
    // 0 stands for an empty setting and leaves the default of TPDFStampPlacement in force.
    if (request.PlacementMode != 0) {
        stamp.PlacementMode = request.PlacementMode;
    }
    ApplyStampConfiguration(signature.WidgetProps(), stamp);
    return true;
}

void TStampProvider::ResetPlacement() {
    // A fresh state also drops the Stop flag, so a stop in one batch does not carry over to the
    // next.
    state_ = TPlacementState{};
}

int TZeltaArchiveUploader::CaricaSuZeltaServer3(const TArchiveUpload& upload, bool& clientError) {
    int code = 0;
    clientError = false;
    // The nine fields before code are all strings, so the compiler would not notice two of them
    // exchanged. The outcome travels in code; clientError stays false.
    RequireArchiveClient().CaricaSuZeltaServer3(
        upload.ServerName, upload.UserId, upload.TokenId, upload.FileName,
        upload.FileNameWithDigest, upload.EncryptedCopyPath, upload.EncryptedDescription,
        upload.TimeText, upload.SignedCopyDigest, code);
    return code;
}

// The session works on the same certificate store that ConfigureHandler later gives to the signing
// handler.
TArubaRemoteSession::TArubaRemoteSession()
    : session_(SigningComponents().CertStorage,
               SigningComponents().AdvancedPublicKeySecurityHandler) {}

bool TArubaRemoteSession::AttivaFirmaRemotaARUBA() {
    // On failure the components keep the signer data they had.
    if (!session_.AttivaFirmaRemotaARUBA()) {
        return false;
    }
    // The session set the program's signer-data JSON; the batch encrypts the components' copy.
    SigningComponents().CertDataJSON = ::CertDataJSON;
    return true;
}

void TArubaRemoteSession::ConfigureHandler(TPDFAdvancedPublicKeySecurityHandler& handler) {
    // The common set-up comes first and the remote settings are laid over it.
    ConfigureSigningHandler(handler, &SigningComponents().CertStorage);
    handler.RemoteSigningMode = true;
    handler.SetRemoteSigningCertIndex(0);
    // The callback holds this object's address, so the session must stay alive as long as the
    // handler may still sign.
    handler.OnRemoteSign = [this](TPDFSecurityHandler* sender, const std::string& hash,
                                  std::string& signedHash) {
        // Set before the call: a service that cannot be reached fails the signature by
        // throwing, and the batch must stop on it as on a refusal.
        ErroreFirmaRemota = true;
        session_.EseguiFirmaRemota(sender, hash, signedHash);
        // The batch stops the session on it, and the copy is not committed.
        ErroreFirmaRemota = session_.ErroreFirmaRemota();
    };
}

void TArubaRemoteSession::CloseSession() {
    session_.ChiudiSessione();
}

int TSigningPromptsCredentials::AskRemoteCredentials(const std::string& mode, int,
                                                     const std::string& user,
                                                     TRemoteCredentials& credentials) {
    TSigningPrompts* prompts = InstalledSigningPrompts();
    // Without an installed dialog the question counts as cancelled, and the caller needs no
    // separate case for it.
    if (prompts == nullptr) {
        return mrCancel;
    }
    // The dialog starts from the given user name and may change it, so the name is read back
    // below.
    std::string name = user;
    TSecretText password, otp;
    const int result = prompts->AskRemoteCredentials(mode, name, password, otp);
    if (result != mrOk) {
        return result;
    }
    // The caller's credentials are written only after OK. A configuration check has no OTP to ask
    // for, so the fixed placeholder takes its place.
    credentials.User = name;
    credentials.Password = password.Value();
    credentials.OTP = mode == FR_ModeVerifica ? std::string(FR_OTPPlaceholder) : otp.Value();
    return result;
}

// The setters receive addresses of members, which is why this class cannot be copied: a copy's
// destructor would uninstall partners still in use.
TBatchSeams::TBatchSeams(TPlacementDialogPort& placementDialog) : stamp_(placementDialog) {
    SetCertificateDataSource(&certificateData_);
    SetQRCodeDataSource(&qrCodeData_);
    SetVisibleStampProvider(&stamp_);
    SetArchiveUploader(&uploader_);
    SetRemoteSigningSession(&remote_);
    SetRemoteCredentialsPrompt(&credentials_);
    // The check goes through remote_, the same session object the batch signs with, and is removed
    // first in the destructor.
    SetRemoteConfigurationCheck([this](int providerIndex, const std::string& userName) {
        try {
            return remote_.Session().AttivaFirmaRemota2ARUBA(providerIndex, userName);
        } catch (const std::exception& e) {
            // Transport and service faults: the check failed, the dialog stays usable.
            WriteLog(1, "FirmaPadesJoin", "VerificaFirmaRemotaConfigurazione", e.what());
            MessageDlg(std::string("Verifica della firma remota non riuscita:\r\n") + e.what(),
                       mtError, mbOK, 0);
            return false;
        }
    });
}

// Uninstalls in the reverse order of installation. The body runs before the members are destroyed,
// so no registered pointer outlives its object.
TBatchSeams::~TBatchSeams() {
    SetRemoteConfigurationCheck({});
    SetRemoteCredentialsPrompt(nullptr);
    SetRemoteSigningSession(nullptr);
    SetArchiveUploader(nullptr);
    SetVisibleStampProvider(nullptr);
    SetQRCodeDataSource(nullptr);
    SetCertificateDataSource(nullptr);
}
