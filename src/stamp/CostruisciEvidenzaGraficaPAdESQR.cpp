// The QR text of a document and the QR symbol.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zint.h>

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <memory>

#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "pdf/SecurityCrypto.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace {

constexpr const char* kUnit = "CostruisciEvidenzaGraficaPAdES";
constexpr const char* kRoutine = "CostrisciDatiPerQR_Code";

// Runs only for a non-null pointer, as unique_ptr guarantees. fclose also closes the descriptor
// the stream was made from.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// ZBarcode_Delete frees the bitmap together with the symbol, so pixels must be copied out before
// the owner goes out of scope.
struct ZintDeleter {
    void operator()(zint_symbol* s) const noexcept { ZBarcode_Delete(s); }
};

// Two digits per byte, high half first: 0xAF gives "AF". The unsigned loop variable matters, since
// a signed byte from 0x80 up would index the table with a negative number.
std::string HexUpper(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// className is the name put in the log line, whatever the real type of e. The dialog gets only the
// fixed text in shown; the detail of e.what() goes to the log.
void Report(const std::exception& e, const std::string& className, const char* shown,
            TMsgDlgType type) {
    WriteLog(1, kUnit, kRoutine, ExceptionLogText(className, e.what()));
    if (GD_Debug) {
        MessageDlg(shown, type, mbOK, 0);
    }
}

// Class names of the log line, after the kinds of failure the routine tells apart.
class EFOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace

std::string SampleQRText() {
    return std::string("MEBKM:TITLE:Scarica l'App Verisca;URL:") + kVeriscaProductUrl +
           ";;SQ:0306;bla bla bla bla bla bla bla bl; bla bla bla bla bla bla bla bl; nome "
           "file;20180617;";
}

// Works in two stages with separate handlers, so that a file that cannot be opened is reported as
// a warning and a later failure as an error. The stream is declared outside both because the
// second stage reads what the first one opened.
bool CostrisciDatiPerQR_Code(const std::string& documentPath, std::string& qrText,
                             std::string& digestHex, std::array<std::uint8_t, 32>& key,
                             std::string& timeText) {
    FilePtr source;
    try {
        // Non-blocking, so that a FIFO is refused below instead of waiting for a writer; only a
        // regular file is read at all.
        const int fd = ::open(documentPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            throw EFOpenError("Cannot open file \"" + documentPath + "\"");
        }
        // The check is made on the open descriptor, not on the path, so the file examined is the
        // very one that is read.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw EFOpenError("Not a regular file \"" + documentPath + "\"");
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // On success the stream owns the descriptor and FilePtr closes both. Until then each
        // failing branch has to close it by hand.
        source.reset(::fdopen(fd, "rb"));
        if (!source) {
            ::close(fd);
            throw EFOpenError("Cannot open file \"" + documentPath + "\"");
        }
    } catch (const std::exception& e) {
        Report(e, "EFOpenError", "Errore in CostrisciDatiPerQR_Code, Source := TFileStream.Create",
               mtWarning);
        return false;
    }
    try {
        // The document may be large: it is hashed in pieces, never held whole.
        THashFunction sha(ZS_ALGORITHM_DGST_SHA256);
        std::string buffer(1 << 16, '\0');
        while (true) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), source.get());
            if (got > 0) {
                sha.Update(buffer.data(), got);
            }
            // A short count means either end of file or a read error, and only ferror tells them
            // apart; without it a partly read file would get a digest. A file of 150000 bytes is
            // read as 65536, 65536 and 18928, then the loop ends. When the size is an exact
            // multiple of the buffer, one more read returns 0 and adds nothing to the hash.
            if (got < buffer.size()) {
                if (std::ferror(source.get()) != 0) {
                    throw std::runtime_error("Error reading file \"" + documentPath + "\"");
                }
                break;
            }
        }
        const std::string digest = HexUpper(sha.Finish());
        // The key encrypts the archived copy: it must come from the system's CSPRNG.
        const std::string random = RandomBytes(32);
        // The length is passed explicitly because the random bytes may include zeros. 32 bytes
        // become 44 Base64 characters.
        const QByteArray base64 =
            QByteArray(random.data(), static_cast<qsizetype>(random.size())).toBase64();
        const std::string fileName =
            QFileInfo(QString::fromStdString(documentPath)).fileName().toStdString();
        // Local time as 14 digits; the same string goes into the QR text and into timeText.
        const std::string now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
        std::string text = std::string(
                               "MEBKM:TITLE:Per la verifica del contrassegno elettronico e "
                               "l'accesso al documento firmato, utilizzare l'App gratuita "
                               "Verisca;URL:") +
                           kVeriscaInfoUrl + ";;SQ:0306;" + digest + ";" + base64.toStdString() +
                           ";" + fileName + ";" + now + ";";
        // Outputs are assigned together, so a failure above leaves them all as they were.
        digestHex = digest;
        // These are the bytes encoded in the text above, so the caller's key and the one in the QR
        // code agree.
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(random[i]);
        }
        timeText = now;
        qrText = std::move(text);
        return true;
    } catch (const std::exception& e) {
        Report(e, "Exception", "Errore in CostrisciDatiPerQR_Code", mtError);
        return false;
    }
}

QImage RenderQRCode(const std::string& text) {
    std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        throw EStampError("Error QR-Code: out of memory");
    }
    symbol->symbology = BARCODE_QRCODE;
    symbol->input_mode = DATA_MODE;
    symbol->scale = 10.0f;
    symbol->border_width = 1;
    // The length is given, so the text is not cut at a zero byte. The last argument is the
    // rotation angle.
    const int rc = ZBarcode_Encode_and_Buffer(symbol.get(),
                                              reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int>(text.size()), 0);
    // Codes below ZINT_ERROR are warnings, for which the symbol is still drawn, so they are
    // accepted.
    if (rc >= ZINT_ERROR || symbol->bitmap == nullptr) {
        throw EStampError(std::string("Error QR-Code: ") + symbol->errtxt);
    }
    const int w = symbol->bitmap_width;
    const int h = symbol->bitmap_height;
    QImage image(w, h, QImage::Format_RGB32);
    const unsigned char* px = symbol->bitmap;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The bitmap holds three bytes per pixel with no padding between rows, so px simply runs
        // on from one row to the next, while the target line is fetched afresh for each y.
        for (int x = 0; x < w; ++x, px += 3) {
            line[x] = qRgb(px[0], px[1], px[2]);
        }
    }
    return image;
}

void GeneraQRCode(const std::string& text, const std::string& imagePath) {
    SaveImageFile(RenderQRCode(text), imagePath);
}
