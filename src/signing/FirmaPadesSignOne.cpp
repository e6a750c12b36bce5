// FirmaPAdESMultiMode: one PDF of the batch into its signed copy, through the engine's file
// signing path that zeltasign-cli uses too.
#include <QPdfDocument>
#include <QString>

#include <cctype>
#include <string>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignFile.h"
#include "signing/FirmaPades.h"
#include "signing/FirmaPadesSeams.h"
#include "signing/SigningComponents.h"

// Cleared in Customize, written by the remote signing callback and read in BeforeCommit; it
// therefore describes the current file only.
bool ErroreFirmaRemota = false;
std::chrono::system_clock::time_point FirmaPadesSigningTime;

namespace {

constexpr const char* kUnit = "FirmaPades";
constexpr const char* kRoutine = "FirmaPAdESMultiMode";

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LogException(const std::string& className, const std::string& message) {
    WriteLog(1, kUnit, kRoutine,
             "Exception " + className + " error raised, with message : " + message);
}

// The visible stamp's request: page count and page 1 size as the page viewer displays them.
bool PlaceStamp(TVisibleStampProvider& provider, const std::string& source, TPDFDocument& doc,
                TPDFSignature& sig) {
    // The size fields start at 0 and stay so when the viewer cannot load the file, because
    // pageCount is then 0.
    TStampPlacementRequest request;
    request.SourcePath = source;
    request.StampImagePath = StampImagePath();
    {
        QPdfDocument viewer;
        viewer.load(QString::fromStdString(source));
        request.PageCount = viewer.pageCount();
        if (request.PageCount > 0) {
            // Fractions are cut off, not rounded: an A4 page of 595.28 by 841.89 points gives 595
            // and 841.
            const QSizeF size = viewer.pagePointSize(0);
            request.FirstPageWidth = static_cast<int>(size.width());
            request.FirstPageHeight = static_cast<int>(size.height());
        }
    }
    // A reference, so the lower-case letter is written back into the configuration. Only a single
    // character is converted: "B" becomes "b", while a longer value stays as it is and its first
    // character is used. The cast to unsigned char is needed because tolower is undefined for
    // negative values.
    std::string& mode = GD_Config.PadesPagePosMode;
    if (mode.size() == 1) {
        mode[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(mode[0])));
    }
    request.PlacementMode = mode.empty() ? 0 : mode[0];
    sig.Invisible = false;
    return provider.PlaceVisibleSignature(request, doc, sig);
}

}  // namespace

std::string StampImagePath() {
    // One fixed name serves all files, so a new stamp replaces the previous picture and the path
    // is valid only for the file in hand. Raises when the private folder is refused.
    return PrivateTempFolder() + "/QR-CodeTest.jpg";
}

// SignPdfFile does the work and is steered by three callbacks: CheckDocument may refuse the
// document, Customize sets the appearance and the key handler, BeforeCommit can veto the result.
// They capture locals by reference, which is valid because request does not outlive this call.
// Failures are shown to the user here, and the caller gets just true or false.
bool FirmaPAdESMultiMode(int TipoSSCD, const std::string& source, std::string& signedCopy) {
    WriteLog(1, kUnit, kRoutine, "");
    TSigningComponents& c = SigningComponents();
    // Taken once and handed to both the global and the request, so whatever reads the global sees
    // the same time as the signature.
    FirmaPadesSigningTime = std::chrono::system_clock::now();
    const std::string fileName = FileNameOf(source);
    // Tells a refusal already explained to the user from a failure of the engine; without it a
    // second error message would follow.
    bool refused = false;

    TSignFileRequest request;
    request.SigningTime = FirmaPadesSigningTime;
    request.Handler = &c.AdvancedPublicKeySecurityHandler;
    try {
        request.WorkFolder = PrivateTempFolder();
    } catch (const std::exception& e) {
        LogException("Exception", e.what());
        MessageDlg(
            "Non sono riuscito a generare il file temporaneo. Non posso procedere con la firma.",
            mtError, mbOK, 0);
        return false;
    }
    request.CheckDocument = [&](TPDFDocument& doc) {
        if (doc.Encrypted()) {
            MessageDlg("Il file \"" + fileName + "\" è cifrato. Non è possibile firmarlo.", mtError,
                       mbOK, 0);
            refused = true;
            return false;
        }
        // With multiple signatures switched off, a signed document is refused. With them on, the
        // question appears only if PadesAllertMultifirma is set; otherwise signing goes on
        // silently.
        if (doc.Signed()) {
            if (!GD_Config.PadesMultifirma) {
                MessageDlg("Il documento \"" + fileName +
                               "\" è gia firmato e l'opzione di multi firma è disattiva.\r\n"
                               "Non posso firmarlo nuovamente.",
                           mtError, mbOK, 0);
                refused = true;
                return false;
            }
            if (GD_Config.PadesAllertMultifirma &&
                MessageDlg("Il file è già firmato. Si vuole procedere con la firma?", mtInformation,
                           mbYesNo, 0) != mrYes) {
                refused = true;
                return false;
            }
        }
        return true;
    };
    request.Customize = [&](TPDFDocument& doc, TPDFSignature& sig) {
        // 0 signs invisibly, 1 places the stamp picture, 2 changes the signature type to stMDP,
        // and any other value makes the signature visible without asking the stamp provider.
        switch (GD_Config.PadesVisibileSignature) {
            case 0:
                sig.Invisible = true;
                break;
            case 1: {
                TVisibleStampProvider* provider = VisibleStampProvider();
                if (provider == nullptr) {
                    MessageDlg(
                        "La firma visibile non è ancora disponibile in questa versione del "
                        "programma.\r\nScegliere la firma invisibile nella configurazione del "
                        "formato di firma.",
                        mtError, mbOK, 0);
                    return false;
                }
                if (!PlaceStamp(*provider, source, doc, sig)) {
                    return false;
                }
                break;
            }
            case 2:
                sig.SignatureType = stMDP;
                break;
            default:
                sig.Invisible = false;
                break;
        }
        // Must be reset for this file: a remote failure on the previous one would otherwise make
        // BeforeCommit reject a good signature.
        ErroreFirmaRemota = false;
        // The handler is shared by all files, so it is set up again for this one. Any device type
        // other than 2 takes the local certificate store.
        if (TipoSSCD == 2) {
            TRemoteSigningSession* remote = RemoteSigningSession();
            if (remote == nullptr) {
                return false;
            }
            remote->ConfigureHandler(c.AdvancedPublicKeySecurityHandler);
        } else {
            ConfigureSigningHandler(c.AdvancedPublicKeySecurityHandler, &c.CertStorage);
        }
        return true;
    };
    // The flag is global and is read when the callback runs, after the remote service has had its
    // chance to set it.
    request.BeforeCommit = [] { return !ErroreFirmaRemota; };

    const TSignFileResult result = SignPdfFile(source, signedCopy, request);
    if (result.Ok) {
        // The engine may have used another free name, and the caller needs the one really written.
        signedCopy = result.Output;
        return true;
    }
    if (refused) {
        return false;
    }
    // Prepare and Save show their own message and return. Sign shows the reason and then goes on
    // to the general message below, as None does.
    switch (result.FailedAt) {
        case TSignFileStage::Prepare:
            LogException("Exception", result.Reason);
            MessageDlg(
                "Non sono riuscito a generare il file temporaneo. Non posso procedere con la "
                "firma.",
                mtError, mbOK, 0);
            return false;
        case TSignFileStage::Save:
            LogException("Exception", result.Reason);
            MessageDlg("Non sono riuscito a salvare il file temporaneo.", mtError, mbOK, 0);
            return false;
        case TSignFileStage::Sign:
            LogException(result.ErrorClass.empty() ? "Exception" : result.ErrorClass,
                         result.Reason);
            // The working copy has no name of its own: the user is shown the document it was
            // made from.
            MessageDlg("Error: Non sono riuscito ad aprire il file " + source +
                           " Il codice di errore è " + result.Reason,
                       mtError, mbOK, 0);
            break;
        case TSignFileStage::None:
            break;
    }
    // A stop requested by the user, such as a cancelled stamp placement, is not reported as a
    // failed signature.
    if (!GD_StopSigning) {
        MessageDlg("La firma non è riscita.", mtError, mbOK, 0);
    }
    return false;
}
