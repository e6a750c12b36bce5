#include "signing/FirmaPades.h"

#include <QDateTime>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "pdf/PDFCoreStream.h"
#include "pdf/PDFSignFile.h"
#include "pdf/Security.h"
#include "signing/FirmaPadesSeams.h"
#include "signing/SigningComponents.h"
#include "signing/uFirmaSmartCard.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace {

constexpr const char* kUnit = "FirmaPades";
constexpr const char* kRoutine = "DoFirmaPAdES";
constexpr std::int64_t kMaxUploadBytes = 4'000'000;

void Log(const std::string& message) {
    WriteLog(1, kUnit, kRoutine, message);
}

void DebugDialog(const std::string& message) {
    if (GD_Debug) {
        MessageDlg(message, mtInformation, mbOK, 0);
    }
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HexUpper(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// SHA-256 of a file's bytes, read in pieces.
std::string FileSha256(const std::string& path) {
    TFileStream in(path, TFileStream::fmOpenRead);
    THashFunction hash(ZS_ALGORITHM_DGST_SHA256);
    std::string buffer(1 << 16, '\0');
    for (std::size_t n; (n = in.Read(buffer.data(), buffer.size())) > 0;) {
        hash.Update(buffer.data(), n);
    }
    return hash.Finish();
}

// The signing date inside the signer-data JSON: the 19 characters after the member name
// "SignDate" with its colon and opening quote. The whole key is looked for, so a subject value
// that merely contains the word is never overwritten. A text without room is left as it is.
std::string WithSigningDate(std::string description,
                            std::chrono::system_clock::time_point signingTime) {
    constexpr std::string_view key = "\"SignDate\":\"";
    const auto at = description.find(key);
    const std::size_t start = at + key.size();
    if (at == std::string::npos || start + 19 > description.size()) {
        return description;
    }
    const QString formatted =
        QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(signingTime.time_since_epoch())
                .count())
            .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    description.replace(start, 19, formatted.toStdString());
    return description;
}

void DeleteCopy(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
    if (ec) {
        Log("Errore cancellazione file. " + path);
    }
}

struct TBatch {
    TBatchView& View;
    int Mode;
    int Tipo;
    int Count = 0;
    int Signed = 0;
    int LastReturnCode = 0;

    void CountSigned(int row) {
        View.MarkRowSigned(row);
        ++Signed;
        View.Lb_ActiveStepFirmaPades(1, {std::to_string(Signed), std::to_string(Count)});
    }

    void GestisciCaricamentoFileOk(int row, const std::string& encryptedCopy,
                                   const std::string& /*source*/) {
        WriteLog(1, kUnit, "GestisciCaricamentoFileOk", "Caricamento file " + encryptedCopy);
        CountSigned(row);
        // The archive holds it now; nothing else reads the local encrypted copy.
        DeleteCopy(encryptedCopy);
        View.ProcessMessages();
    }

    void UploadFailed(int row, int returnCode, const std::string& source,
                      const std::string& signedCopy, const std::string& encryptedCopy) {
        const int code = returnCode - 10000;
        Log("Errore caricamento file " + signedCopy + " RetCode = " + std::to_string(code));
        DeleteCopy(encryptedCopy);
        DeleteCopy(signedCopy);
        // The row's record no longer names the removed copies: "view signed copy" on it must
        // not open a file that is gone.
        View.AddFilePdfSignedToArrayNomeFile("", "", row);
        View.MarkRowFailed(row);
        if (code == 413) {
            MessageDlg(std::string("Errore caricamento file.\r\nIl file ") + FileNameOf(source) +
                           "non è stato caricato perchè eccede le dimensioni consentite." + "\r\n" +
                           "Il file firmato è stato rimosso.",
                       mtError, mbOK, 0);
        } else {
            MessageDlg("Errore non riconosciuto :\r\n ReturnCode = " + std::to_string(code) +
                           "\r\n" + "Il file firmato è stato rimosso.",
                       mtError, mbOK, 0);
        }
    }

    // Encrypts and uploads a signed copy (Zelta mode).
    void Archive(int row, const std::string& source, const std::string& signedCopy,
                 const TQRCodeData& qr) {
        TSigningComponents& c = SigningComponents();
        std::string encryptedCopy;
        std::string digest;
        std::string description;
        try {
            digest = HexUpper(FileSha256(signedCopy));
            encryptedCopy = PrivateTempFolder() + "/" + qr.DigestText + ".pdf";
        } catch (const std::exception& e) {
            Log("Exception Exception error raised, with message : " + std::string(e.what()));
            MessageDlg(std::string("Encryption error: ") + e.what(), mtError, mbOK, 0);
            DeleteCopy(signedCopy);
            View.MarkRowFailed(row);
            return;
        }
        if (!Encrypt_AES256File(signedCopy, encryptedCopy, qr.DocumentKey)) {
            // Not archived: the signed copy goes the way of a refused upload.
            DeleteCopy(signedCopy);
            View.MarkRowFailed(row);
            return;
        }
        const std::string descriptionKey =
            THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, qr.DocumentKey);
        description = Encrypt_AES256Text(WithSigningDate(c.CertDataJSON, FirmaPadesSigningTime),
                                         descriptionKey);
        View.AddFilePdfSignedToArrayNomeFile(signedCopy, encryptedCopy, row);
        Log("Sono prima di caricare su Zelta");
        DebugDialog("Sono prima di caricare su Zelta " + signedCopy);

        std::error_code ec;
        const auto size = std::filesystem::file_size(std::filesystem::u8path(encryptedCopy), ec);
        if (!ec && static_cast<std::int64_t>(size) > kMaxUploadBytes) {
            // Refused here as the archive would refuse it, so the user learns why.
            UploadFailed(row, 10413, source, signedCopy, encryptedCopy);
            return;
        }
        TArchiveUpload upload;
        upload.ServerName = GD_Config.NomeServerZelta;
        upload.UserId = GD_Config.UserId;
        upload.TokenId = GD_Config.TokenId;
        upload.FileName = FileNameOf(source);
        upload.FileNameWithDigest = qr.DigestText + ".pdf";
        upload.EncryptedCopyPath = encryptedCopy;
        upload.EncryptedDescription = description;
        upload.TimeText = qr.TimeText;
        upload.SignedCopyDigest = digest;
        bool clientError = false;
        try {
            LastReturnCode = ArchiveUploader()->CaricaSuZeltaServer3(upload, clientError);
        } catch (const std::exception& e) {
            // A client that gives up by throwing is a failed upload like any other: the row
            // fails, both copies go, and the batch (with its token session) carries on.
            Log("Exception Exception error raised, with message : " + std::string(e.what()));
            LastReturnCode = 0;
            clientError = true;
        }
        if (clientError || LastReturnCode != 0) {
            UploadFailed(row, LastReturnCode, source, signedCopy, encryptedCopy);
        } else {
            GestisciCaricamentoFileOk(row, encryptedCopy, source);
        }
    }

    bool OpenDevice() {
        if (Tipo == 1) {
            return AttivaFirmaSmartCard();
        }
        TRemoteSigningSession* remote = RemoteSigningSession();
        if (remote == nullptr) {
            MessageDlg(
                "La firma remota non è ancora disponibile in questa versione del programma.\r\n"
                "Configurare la firma con Smart Card.",
                mtWarning, mbOK, 0);
            return false;
        }
        try {
            return remote->AttivaFirmaRemotaARUBA();
        } catch (const std::exception& e) {
            // The service could not be reached or answered nonsense: nothing was started.
            Log("Exception Exception error raised, with message : " + std::string(e.what()));
            MessageDlg(
                std::string("Non è stato possibile avviare la sessione di firma remota.\r\n") +
                    e.what(),
                mtError, mbOK, 0);
            return false;
        }
    }

    // One row; false leaves the loop.
    bool SignRow(int row) {
        View.ProcessMessages();
        View.SetBusyCursor(true);
        const std::string source = View.RowPath(row);
        TQRCodeData qr;
        try {
            DebugDialog("Sono prima di CostrisciDatiPerQR_Code");
            if (Mode == 0) {
                qr = QRCodeDataSource()->CostrisciDatiPerQR_Code(source);
            }
            DebugDialog("Sono prima di CostruisciEvidenzaGraficaPAdESa.CostruisciTimbro");
            if (TVisibleStampProvider* stamp = VisibleStampProvider()) {
                stamp->CostruisciTimbro(false, Mode, qr.QRText, StampImagePath(),
                                        GD_Config.PadesPosQRCode, GD_Config.PosizionamentoQRCode,
                                        GD_Config.GetDataFromCertificate, source);
            }
        } catch (const ESecurityError& e) {
            Log("Exception " + std::string(e.ClassName()) +
                " error raised, with message : " + e.what());
            View.MarkRowFailed(row);
            return true;
        } catch (const EStampQRTooLarge& e) {
            // The QR code does not fit the seal: every other file would fail the same way.
            Log("Exception EStampQRTooLarge error raised, with message : " + std::string(e.what()));
            View.MarkRowFailed(row);
            GD_StopSigning = true;
            MessageDlg(e.what(), mtError, mbOK, 0);
            return false;
        } catch (const EStampSealError& e) {
            // A seal that cannot be read fails every document alike, the invisible ones too.
            Log("Exception EStampSealError error raised, with message : " + std::string(e.what()));
            View.MarkRowFailed(row);
            GD_StopSigning = true;
            MessageDlg(std::string("Non è stato possibile leggere l'immagine del timbro.\r\n"
                                   "Sceglierne un'altra nella configurazione del formato di "
                                   "firma.\r\n") +
                           e.what(),
                       mtError, mbOK, 0);
            return false;
        } catch (const std::exception& e) {
            Log("Exception Exception error raised, with message : " + std::string(e.what()));
            View.MarkRowFailed(row);
            return true;
        }

        std::string signedCopy = SignedCopyPath(source);
        Log("Sono prima di firmare");
        DebugDialog("Sono prima di firmare " + source);
        const bool ok = FirmaPAdESMultiMode(Tipo, source, signedCopy);
        Log(std::string("Esito firma boolean ") + (ok ? "-1" : "0") + " Nome File " + source);

        if (Tipo == 2 && ErroreFirmaRemota) {
            Log("Errore Firma remota file " + signedCopy +
                " RetCode = " + std::to_string(LastReturnCode));
            GD_StopSigning = true;
            UserPrompts().PlatformMessageDlg(
                "Si è verificato un errore con la firma remota.\r\nLa sessione di firma viene "
                "interrotta.\r\nRiprovare.",
                mtError, mbOK, 0);
            View.MarkRowFailed(row);
        } else if (!ok) {
            Log("Errore Firma locale file " + signedCopy +
                " RetCode = " + std::to_string(LastReturnCode));
            if (GD_StopSigning) {
                if (row == 0 || row == Count - 1) {
                    GD_StopSigning = false;
                } else if (MessageDlg("Si vuole interrompere la firma dei documenti?", mtCustom,
                                      mbYesNo, 0) == mrNo) {
                    GD_StopSigning = false;
                }
            }
            View.MarkRowFailed(row);
            View.Repaint();
        } else if (Mode == 1) {
            View.AddFilePdfSignedToArrayNomeFile(signedCopy, "", row);
            CountSigned(row);
        } else {
            Archive(row, source, signedCopy, qr);
        }

        View.SetProgress(0, Count, row + 1);
        View.Repaint();
        if (GD_StopSigning) {
            MessageDlg("La firma è stata interrotta su richiesta utente.", mtInformation, mbOK, 0);
            return false;
        }
        View.ProcessMessages();
        return true;
    }

    void Report() {
        if (GD_StopSigning) {
            return;
        }
        std::string text = "La firma dei documenti è terminata.\r\n";
        if (Signed == 0) {
            text += "Non sono stati firmati documenti.";
        } else if (Signed == 1) {
            text += "E' stato firmato 1 documento.";
        } else {
            text += "Sono stati firmati " + std::to_string(Signed) + " documenti.";
        }
        MessageDlg(text, mtInformation, mbOK, 0);
    }
};

}  // namespace

void DoFirmaPAdES(TBatchView& view, int SignatureMode, int TipoSSCD) {
    Log("");
    TBatch batch{view, SignatureMode, TipoSSCD};
    // The stamp picture carries the last document's QR text, its archive key included: it does
    // not outlive the batch.
    struct TStampCleanup {
        ~TStampCleanup() {
            try {
                DeleteCopy(StampImagePath());
            } catch (const std::exception& e) {
                Log("Stamp picture not removed: " + std::string(e.what()));
            }
        }
    } stampCleanup;
    GD_StopSigning = false;
    if (TVisibleStampProvider* stamp = VisibleStampProvider()) {
        stamp->ResetPlacement();
    }
    batch.Count = view.RowCount();
    if (batch.Count == 0) {
        Log("ERRORE: File da firmare " + std::to_string(batch.Count));
        MessageDlg("Errore non sono stati selezionati file da firmare.\r\n", mtInformation, mbOK,
                   0);
        return;
    }
    // Parts of the program that have not joined yet are named, never skipped in silence.
    if (SignatureMode == 0 && (QRCodeDataSource() == nullptr || ArchiveUploader() == nullptr)) {
        Log("Zelta mode: archive service client not available in this build");
        MessageDlg(
            "L'archiviazione dei documenti firmati sul servizio ZeltaServices non è ancora "
            "disponibile in questa versione del programma.\r\nNessun documento è stato "
            "firmato.\r\nPer firmare senza archiviare scegliere la modalità PAdES.",
            mtWarning, mbOK, 0);
        return;
    }
    if (GD_Config.PadesVisibileSignature == 1 && VisibleStampProvider() == nullptr) {
        Log("Visible signature stamp not available in this build");
        MessageDlg(
            "La firma visibile non è ancora disponibile in questa versione del programma.\r\n"
            "Nessun documento è stato firmato.\r\nScegliere la firma invisibile nella "
            "configurazione del formato di firma.",
            mtWarning, mbOK, 0);
        return;
    }

    view.Lb_ActiveStepFirmaPades(2, {std::to_string(batch.Count)});
    view.SetProgress(0, batch.Count - 1, 0);
    view.ShowProgress();
    Log("Tipo SSCD " + std::to_string(TipoSSCD));
    if (TipoSSCD != 1 && TipoSSCD != 2) {
        Log("Errore: Tipo SSCD non riconosciuto. Valore settato " + std::to_string(TipoSSCD));
        MessageDlg(
            "Non è stato possibile firmare i documenti perché la firma non è stata "
            "attivata.\r\nIl tipo SSCD " +
                std::to_string(TipoSSCD) + " memorizzato nel file ini è sonosciuto." + "\r\n" +
                "Reimpostare il tipo di firma con il menù SetUp Configurazione Firma "
                "Digitale.",
            mtInformation, mbOK, 0);
        view.HideActivityIndicator();
        return;
    }

    // Whatever ends the batch, even a fault that leaves it by an exception, the card session
    // (and with it the PIN) does not outlive it.
    struct TTokenClose {
        int Tipo;
        ~TTokenClose() {
            if (Tipo == 1) {
                SigningComponents().CloseToken();
            }
        }
    } tokenClose{TipoSSCD};
    if (batch.OpenDevice()) {
        Log("Sono dopo attivazione firma");
        DebugDialog("Sono dopo attivazione firma");
        for (int row = 0; row < batch.Count; ++row) {
            if (!batch.SignRow(row)) {
                break;
            }
        }
        view.SetBusyCursor(false);
        if (TipoSSCD == 2) {
            // Its reply does not matter; a session the service already lost is no error.
            try {
                RemoteSigningSession()->CloseSession();
            } catch (const std::exception& e) {
                Log("Exception Exception error raised, with message : " + std::string(e.what()));
            }
        }
    }
    if (TipoSSCD == 1) {
        // The PIN lives in the token session only for the batch: closing it wipes the PIN.
        SigningComponents().CloseToken();
    }
    // The last stamp picture carries the last file's QR text (its document key in Zelta mode);
    // each file gets a fresh one, so nothing of it is kept after the batch.
    try {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(StampImagePath()), ec);
    } catch (const std::exception&) {
        // No private temporary folder: no picture was written either.
    }
    batch.Report();
    view.HideActivityIndicator();
}
