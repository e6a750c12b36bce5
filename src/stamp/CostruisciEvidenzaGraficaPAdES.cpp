// Composition of the stamp picture: seal, signer text, QR code.
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/UserPrompts.h"
#include "smartcard/uCertificateDataEstraction.h"

namespace {

// Builds the picture of a signature stamp as an image file: a seal scaled to a fixed width, the
// signer's details written on it, and, in signature mode 0, a QR code laid over it or beside it.
// CostruisciTimbro fills a request from the settings and the signer data, and ComponiTimbro
// composes the picture in memory and then writes it. Pixels pass through TMatImage matrices while
// seal and code are joined. The scaled seal is cached between calls under a mutex, while the
// signer data come from program-wide strings that must be filled before a real stamp is composed.
constexpr int kStampWidth = 600;
// White border in pixels kept around the QR code; Compose subtracts it twice from the seal's
// height to get the side of the code.
constexpr int kQRMargin = 15;

// First character of a locale format that is not part of a field, or the fallback.
QChar SeparatorOf(const QString& format, QChar fallback) {
    // Letters, spaces and quotes are skipped, so "dd/MM/yy" gives '/' and "HH:mm" gives ':'. The
    // fallback serves a format made only of those.
    for (QChar c : format) {
        if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\'')) {
            return c;
        }
    }
    return fallback;
}

// A missing file is no error. A failed deletion is only reported to the user, and the caller goes
// on.
void DeleteWithMessage(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (file.exists() && !file.remove()) {
        MessageDlg("Errore nella cancellazione del QR-Code.", mtError, mbOK, 0);
    }
}

}  // namespace

// Only the separators follow the locale; the order year, month, day, hour, minute is fixed. With
// '.' and ':' the result looks like "2024.03.07 09:05".
std::string FormatDataFirma() {
    const QLocale locale;
    const QChar date = SeparatorOf(locale.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
    const QChar time = SeparatorOf(locale.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
    // The clock is read once, so date and time cannot fall on two sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString text =
        now.toString(QStringLiteral("yyyy")) + date + now.toString(QStringLiteral("MM")) + date +
        now.toString(QStringLiteral("dd")) + QLatin1Char(' ') + now.toString(QStringLiteral("HH")) +
        time + now.toString(QStringLiteral("mm"));
    return text.toStdString();
}

// Every field that SignerLines tests is non-empty here, so the preview shows the full set of lines
// and the space they take.
TDatiFirmatario PreviewSignerData() {
    TDatiFirmatario d;
    d.CommonName = "CommonName       ";
    d.Organization = "Organization     ";
    d.Country = "Country          ";
    d.CodiceFiscale = "CodiceFidcale    ";
    d.Title = "Title            ";
    d.DataFirma = FormatDataFirma();
    d.UseDateTimeFormSystem = false;
    return d;
}

// The folder name carries the effective user id, so each user gets a separate one. A folder that
// already exists is accepted only after the checks on type, owner and permissions below.
std::string StampTempFolder() {
    const std::string folder = QDir::tempPath().toStdString() + "/zeltasign-" +
                               std::to_string(static_cast<unsigned long>(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw EStampError("Cannot create the folder " + folder + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link with this name fails the S_ISDIR test. Any
    // permission for group or others is refused too: mode 0755 leaves 055 after the mask 077.
    if (::lstat(folder.c_str(), &st) != 0) {
        throw EStampError("Cannot read the folder " + folder + ": " + std::strerror(errno));
    }
    // Another local user could have made it first, to read or swap the stamp.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw EStampError("The temporary folder " + folder +
                          " is not a private folder of this user");
    }
    return folder;
}

std::string SigningStampPath() {
    return StampTempFolder() + "/" + kSigningStampFileName;
}

// Reads the size from the header before decoding, to choose between a full and a reduced decode.
// The text in `what` serves only the error message.
QImage LoadSealPicture(QIODevice* device, const std::string& what) {
    QImageReader reader(device);
    const QSize stored = reader.size();
    // Qt gives the limit in megabytes, and 0 means no limit. At 256 MB, a picture of 10000 x 8000
    // needs 320,000,000 bytes at 4 per pixel, exceeds 268,435,456 and is decoded at 600 x 480.
    const long long limit = static_cast<long long>(QImageReader::allocationLimit()) * 1024 * 1024;
    // A format that cannot tell its size in advance gives a non-positive width or height and is
    // decoded normally. The product is computed in long long because it can pass the range of int.
    if (limit > 0 && stored.width() > 0 && stored.height() > 0 &&
        static_cast<long long>(stored.width()) * stored.height() * 4 > limit) {
        // Too large to be decoded whole (a high-resolution scan), but only ever used 600 pixels
        // wide: decoded straight at that size, which the JPEG decoder does in little memory.
        const long long height =
            static_cast<long long>(stored.height()) * kStampWidth / stored.width();
        // A very flat picture can round to height 0; no reduced size is set then, and read()
        // decides the outcome.
        if (height > 0 && height <= std::numeric_limits<int>::max()) {
            reader.setScaledSize(QSize(kStampWidth, static_cast<int>(height)));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw EStampError("Cannot load the image " + what + ": " +
                          reader.errorString().toStdString());
    }
    return image;
}

QImage LoadSealPicture(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw EStampError("Cannot load the image " + path + ": " +
                          file.errorString().toStdString());
    }
    return LoadSealPicture(&file, path);
}

QImage LoadImageFile(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    QImage image = reader.read();
    if (image.isNull()) {
        throw EStampError("Cannot load the image " + path + ": " +
                          reader.errorString().toStdString());
    }
    return image;
}

void SaveImageFile(const QImage& image, const std::string& path) {
    const QString qpath = QString::fromStdString(path);
    // The target's suffix chooses the encoder, so it is taken from `path`; the temporary name used
    // later ends in random characters.
    const QByteArray format = QFileInfo(qpath).suffix().toLower().toLatin1();
    // JPEG stores no alpha channel, so the picture is made opaque before encoding.
    const QImage opaque =
        format == "jpg" || format == "jpeg" ? image.convertToFormat(QImage::Format_RGB32) : image;
    // Encoding happens wholly in memory, so a picture that cannot be encoded leaves the target
    // untouched and no temporary file behind.
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!opaque.save(&buffer, format.isEmpty() ? nullptr : format.constData())) {
            throw EStampError("Cannot encode the image " + path);
        }
    }
    // Written beside the target and renamed over it: never a half-written picture, and a link
    // planted at the target is replaced, not followed. The pictures are working files read back
    // within the same run and removed after it, so they are not forced to the disk: a sync per
    // document cost a batch more than composing the stamp.
    std::string temp = path + ".XXXXXX";
    // mkostemp replaces the six X characters inside `temp` itself, so the later rename and unlink
    // use the real name. Staying in the target's directory keeps the rename within one file
    // system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        throw EStampError("Cannot write the image " + path + ": " + std::strerror(errno));
    }
    const char* data = encoded.constData();
    std::size_t left = static_cast<std::size_t>(encoded.size());
    bool ok = true;
    while (ok && left > 0) {
        // A write may take only part of the data, so the loop advances by what was accepted. An
        // interrupted call is repeated, and a result of 0 ends the loop as a failure.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    int error = ok ? 0 : errno;
    // close can report a write error that came late, so its result counts, but it does not replace
    // an earlier error.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // The error number was saved before this point because unlink may change errno. If none was
    // recorded, the message falls back to EIO.
    if (!ok) {
        ::unlink(temp.c_str());
        throw EStampError("Cannot write the image " + path + ": " +
                          std::strerror(error != 0 ? error : EIO));
    }
}

// Rows come first, then columns, and negative sizes become 0. All rows have the same length, which
// the functions below rely on when they take the width from the first row.
TMatImage NewMatImage(int rows, int columns) {
    return TMatImage(
        static_cast<std::size_t>(std::max(rows, 0)),
        std::vector<std::uint32_t>(static_cast<std::size_t>(std::max(columns, 0)), kOpaqueWhite));
}

// Copies the top left part of the bitmap into the matrix, shifted right by columnOffset; pixels
// that fall outside are dropped.
void CaricaMatImage(const QImage& bitmap, int height, int width, TMatImage& mat, int columnOffset) {
    const std::size_t columns = mat.empty() ? 0 : mat.front().size();
    // The whole matrix is reset to white first, so a second call would wipe out the first picture.
    // This is why Compose loads the seal this way and then adds the QR code with UnisciImmagini.
    for (auto& row : mat) {
        row.assign(columns, kOpaqueWhite);
    }
    // Format_ARGB32 holds one 32-bit value per pixel, which makes the cast to QRgb below valid.
    const QImage src = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height && y < src.height() && y < static_cast<int>(mat.size()); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < width && x < src.width(); ++x) {
            const int column = columnOffset + x;
            if (column >= 0 && column < static_cast<int>(columns)) {
                mat[y][column] = line[x];
            }
        }
    }
}

void ScriviMatImage(QImage& bitmap, int height, int width, const TMatImage& mat) {
    // The matrix may be larger than the area asked for but not smaller; both checks run before the
    // bitmap is changed.
    if (mat.empty() || static_cast<int>(mat.front().size()) < width) {
        throw EStampError("Error DimW Mat Errata");
    }
    if (static_cast<int>(mat.size()) < height) {
        throw EStampError("Error DimH Mat Errata");
    }
    if (bitmap.format() != QImage::Format_ARGB32) {
        bitmap = bitmap.convertToFormat(QImage::Format_ARGB32);
    }
    for (int y = 0; y < height && y < bitmap.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < width && x < bitmap.width(); ++x) {
            line[x] = mat[y][x];
        }
    }
}

// Pastes the code over the stamp's pixels without blending. It throws before changing anything if
// the code does not fit.
void UnisciImmagini(TMatImage& stamp, const TMatImage& qr, int column, int row) {
    const int R = static_cast<int>(stamp.size());
    const int C = R == 0 ? 0 : static_cast<int>(stamp.front().size());
    const int r = static_cast<int>(qr.size());
    const int c = r == 0 ? 0 : static_cast<int>(qr.front().size());
    if (R < r || C < c) {
        throw EStampError("Error UnisciImmagini QrCode troppo grande.");
    }
    // At least one row and one column must stay free below and to the right. For a 600 x 300 stamp
    // and a 270 code at column 315, row 15, the sums are 585 and 285, within 599 and 299.
    if (row + r > R - 1 || column + c > C - 1 || row < 0 || column < 0) {
        throw EStampError(
            "Error UnisciImmagini Posizionamento QrCode fuori dai limiti del timbro.");
    }
    for (int i = 0; i < r; ++i) {
        std::copy(qr[i].begin(), qr[i].begin() + c, stamp[row + i].begin() + column);
    }
}

// Both divisions are integer ones: height 300 gives 100, then 16. A height below 18 gives 0, which
// DisegnaDatiFirmatario takes as no text.
int SignerFontSize(int stampHeight) {
    return (stampHeight / 3) / 6;
}

// Adds a fifth of the font size as spacing and truncates: 16 gives 19.2, so 19.
int SignerLineHeight(int fontSize) {
    return static_cast<int>(static_cast<double>(fontSize) / 5.0 + fontSize);
}

namespace {

struct TSignerLine {
    std::string text;
    bool bold = false;
};

// The order runs from the bottom of the stamp upwards, because SignerLineTops places the first
// entry lowest. Empty fields give no line and leave no gap; the date line is always there. Country
// is not drawn.
std::vector<TSignerLine> SignerLines(const TDatiFirmatario& d) {
    std::vector<TSignerLine> lines;
    lines.push_back(
        {"Firmato il: " + (d.UseDateTimeFormSystem ? FormatDataFirma() : d.DataFirma), false});
    if (!d.Organization.empty()) {
        lines.push_back({"Azienda: " + d.Organization, false});
    }
    if (!d.Title.empty()) {
        lines.push_back({"Titolo: " + d.Title, false});
    }
    if (!d.CodiceFiscale.empty()) {
        lines.push_back({"CF: " + d.CodiceFiscale, false});
    }
    if (!d.CommonName.empty()) {
        lines.push_back({"Firmato da: " + d.CommonName, true});
    }
    return lines;
}

}  // namespace

// Returns one top per entry of SignerLines, in the same order. For height 300 the line height is
// 19 and y starts at 49, so the first line has its top at 300 - 68 = 232 and the second at 213.
std::vector<int> SignerLineTops(int stampHeight, const TDatiFirmatario& data) {
    const int lineHeight = SignerLineHeight(SignerFontSize(stampHeight));
    int y = lineHeight + 30;  // bottom margin
    std::vector<int> tops;
    for (std::size_t i = 0; i < SignerLines(data).size(); ++i) {
        y += lineHeight;
        tops.push_back(stampHeight - y);
    }
    return tops;
}

void DisegnaDatiFirmatario(QImage& bitmap, const TDatiFirmatario& data) {
    const int w = bitmap.width();
    const int h = bitmap.height();
    const int size = SignerFontSize(h);
    if (size <= 0) {
        return;  // a stamp too low for any text
    }
    const int lineHeight = SignerLineHeight(size);
    const std::vector<TSignerLine> lines = SignerLines(data);
    // `lines` and `tops` are read with the same index, so both must come from the same signer
    // data.
    const std::vector<int> tops = SignerLineTops(h, data);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(0, 0, 0, 255));
    QFont font(QGuiApplication::font().family());
    // A size in pixels ties the text to the height of the picture, whatever its resolution
    // setting.
    font.setPixelSize(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        font.setBold(lines[i].bold);
        painter.setFont(font);
        // TextSingleLine turns a line break inside a value into a space, so each value stays on
        // its own row.
        painter.drawText(QRect(5, tops[i], w - 5, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(lines[i].text));
    }
}

namespace {

// The last seal decoded and scaled to the stamp's width, with the bytes it came from. A batch
// composes one stamp per document from the same seal, and decoding and smoothing the picture
// was most of that work; reading and comparing the file's bytes costs little beside it.
struct TScaledSealCache {
    std::mutex Mutex;
    // False until the first seal is stored, and again while the entry is being replaced, so a
    // half-replaced entry is not used.
    bool Valid = false;
    // Key of the entry: the encoded picture itself, not its path.
    QByteArray Bytes;
    // The seal without text or code; callers get copies, so their drawing does not reach it.
    QImage Seal;
};

QImage ScaleSeal(const QImage& original, const std::string& sealPath) {
    if (original.isNull() || original.width() <= 0) {
        throw EStampError("Cannot load the seal picture");
    }
    // Keeps the proportions: 1200 x 600 becomes 600 x 300. A picture of 1000 x 1 rounds to height
    // 0 and is refused below.
    const int height = static_cast<int>(static_cast<long long>(original.height()) * kStampWidth /
                                        original.width());
    if (height <= 0) {
        throw EStampError("Error seal picture too low: " + sealPath);
    }
    return original.scaled(kStampWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// The seal of the request at the stamp's width, a copy of its own for the caller to draw on.
QImage ScaledSeal(const TStampRequest& req) {
    // One cache for all calls in the program, hence the mutex.
    static TScaledSealCache cache;
    QByteArray bytes;
    std::string what = "of the seal";
    // A path takes precedence; SealData is used only when the path is empty.
    if (req.SealPath.empty()) {
        // This wraps the request's memory without copying it, so the request must stay alive while
        // `bytes` is in use.
        bytes = QByteArray::fromRawData(req.SealData.data(),
                                        static_cast<qsizetype>(req.SealData.size()));
    } else {
        QFile file(QString::fromStdString(req.SealPath));
        if (!file.open(QIODevice::ReadOnly)) {
            throw EStampSealError("Cannot load the image " + req.SealPath + ": " +
                                  file.errorString().toStdString());
        }
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw EStampSealError("Cannot load the image " + req.SealPath + ": " +
                                  file.errorString().toStdString());
        }
        what = req.SealPath;
    }
    // The file is read before the lock is taken, but decoding happens under it. A second thread
    // with the same seal waits and then finds it in the cache.
    const std::lock_guard<std::mutex> lock(cache.Mutex);
    // Comparing the contents means that a seal file replaced under the same path is noticed and
    // decoded again.
    if (cache.Valid && cache.Bytes == bytes) {
        return cache.Seal.copy();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImage seal;
    // Failures to decode or scale leave here as EStampSealError with the same text, so callers can
    // tell them from other stamp errors. The cached entry is still intact then, since it is
    // replaced only afterwards.
    try {
        seal = ScaleSeal(LoadSealPicture(&buffer, what), req.SealPath);
    } catch (const EStampSealError&) {
        throw;
    } catch (const EStampError& e) {
        throw EStampSealError(e.what());
    }
    cache.Valid = false;
    cache.Bytes = bytes;
    cache.Bytes.detach();  // not a view of the caller's bytes
    cache.Seal = seal;
    cache.Valid = true;
    return seal.copy();
}

QImage Compose(const TStampRequest& req, const QImage& qrSymbol) {
    QImage seal = ScaledSeal(req);
    const int height = seal.height();
    const int width = kStampWidth;
    // The text is drawn before the code is added, so a code placed on the seal covers any text
    // beneath it.
    if (req.DrawText) {
        DisegnaDatiFirmatario(seal, req.Signer);
    }
    // Only mode 0 carries a QR code; in other modes qrSymbol is not looked at.
    if (req.SignatureMode != 0) {
        return seal;
    }
    // The code is a square as high as the seal less both margins. A seal 300 high gives side 270
    // and column 15 on the left or 600 - 270 - 15 = 315 on the right. On the right, a height of
    // 614 gives column 1 and is refused.
    const int side = height - 2 * kQRMargin;
    const int column = req.QRSide == 1 ? kQRMargin : width - side - kQRMargin;
    // A seal taller than wide (or too flat for any code) leaves no room for the QR code. The
    // document fails instead of the program ending halfway through a batch.
    if (side < 1 || column < 2) {
        throw EStampQRTooLarge("Il QR-Code generato è troppo grande.");
    }
    const QImage qr = qrSymbol.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    TMatImage qrMat = NewMatImage(side, side);
    CaricaMatImage(qr, side, side, qrMat, 0);
    // Placement 0 lays the code on the seal and keeps the stamp's size.
    if (req.QRPlacement == 0) {
        TMatImage mat = NewMatImage(height, width);
        CaricaMatImage(seal, height, width, mat, 0);
        UnisciImmagini(mat, qrMat, column, kQRMargin);
        ScriviMatImage(seal, height, width, mat);
    } else if (req.QRPlacement == 1) {
        // Placement 1 widens the stamp by the code and two margins: 600 + 270 + 30 = 900 for a
        // seal 300 high.
        const int total = width + side + 2 * kQRMargin;
        TMatImage mat = NewMatImage(height, total);
        if (req.QRSide == 1) {
            // With the code on the left, it fills columns 15 to 284 and the seal starts at 285;
            // the remaining 15 white columns end up at the right edge.
            CaricaMatImage(seal, height, width, mat, side + kQRMargin);
            UnisciImmagini(mat, qrMat, kQRMargin, kQRMargin);
        } else {
            CaricaMatImage(seal, height, width, mat, 0);
            // With the code on the right, it starts at column 615 and ends at 884, with a white
            // margin on both sides.
            UnisciImmagini(mat, qrMat, width + kQRMargin, kQRMargin);
        }
        // ScriviMatImage does not enlarge a bitmap, so the wider stamp needs a new one.
        seal = QImage(total, height, QImage::Format_ARGB32);
        ScriviMatImage(seal, height, total, mat);
    }
    return seal;
}

}  // namespace

QImage ComponiTimbroImmagine(const TStampRequest& request) {
    // The QR code is rendered only in mode 0; the null image passed otherwise is not used.
    return Compose(request, request.SignatureMode == 0 ? RenderQRCode(request.QRText) : QImage());
}

void ComponiTimbro(const TStampRequest& request) {
    const QImage stamp = ComponiTimbroImmagine(request);
    // The old file is deleted only after composing has succeeded, so an error there leaves it in
    // place.
    DeleteWithMessage(request.OutputPath);
    SaveImageFile(stamp, request.OutputPath);
}

// Turns the picture by quarter turns, counterclockwise for 1 and clockwise for 3; other values
// except 2 give an unturned copy.
QImage RuotaImmagine(int quarterTurn, const QImage& image) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    const int w = src.width();
    const int h = src.height();
    const bool swap = quarterTurn == 1 || quarterTurn == 3;
    // Odd turns swap the sides: 600 x 300 becomes 300 x 600. With turn 1 the top right pixel (599,
    // 0) moves to (0, 0), and (0, 0) moves to (0, 599).
    QImage out(swap ? h : w, swap ? w : h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            int nx = x;
            int ny = y;
            switch (quarterTurn) {
                case 1:
                    nx = y;
                    ny = w - 1 - x;
                    break;
                case 2:
                    nx = w - 1 - x;
                    ny = h - 1 - y;
                    break;
                case 3:
                    nx = h - 1 - y;
                    ny = x;
                    break;
                default:
                    break;
            }
            reinterpret_cast<QRgb*>(out.scanLine(ny))[nx] = line[x];
        }
    }
    return out;
}

void RuotaImmagine(int quarterTurn, const std::string& imagePath) {
    // Without a turn to make, the file is neither read nor encoded again.
    if (quarterTurn < 1 || quarterTurn > 3) {
        return;
    }
    const QImage turned = RuotaImmagine(quarterTurn, LoadImageFile(imagePath));
    SaveImageFile(turned, imagePath);
}

namespace {
// Not owned here: the installer must keep the object alive while it is set. Null means that no
// dialog is available.
TSignerDataPort* signerDataPort = nullptr;
}  // namespace

void SetSignerDataPort(TSignerDataPort* port) {
    signerDataPort = port;
}

// Takes a snapshot of the program-wide signer strings, so the extraction or the dialog must have
// run before. The date is the moment of this call.
TDatiFirmatario CertificateSignerData() {
    TDatiFirmatario d;
    d.CommonName = CertCommonName;
    d.Organization = CertOrganization;
    d.Country = CertCountry;
    d.CodiceFiscale = CertCF;
    d.Title = CertTitle;
    d.DataFirma = FormatDataFirma();
    d.UseDateTimeFormSystem = false;
    return d;
}

void CostruisciTimbro(bool preview, int signatureMode, const std::string& qrText,
                      const std::string& outputPath, int qrSide, int qrPlacement, bool drawText,
                      const std::string& documentPath) {
    TStampRequest request;
    request.SealPath = GlobalIniDir + "/" + kSealFileName;
    request.SignatureMode = signatureMode;
    request.QRText = qrText;
    request.OutputPath = outputPath;
    request.QRSide = qrSide;
    request.QRPlacement = qrPlacement;
    request.DrawText = drawText;
    if (preview) {
        request.Signer = PreviewSignerData();
    } else {
        // The user is asked only when no text was requested and neither setting names a source for
        // the signer data.
        const bool askFirst =
            !drawText && !GD_Config.GetDataFromCertificate && !GD_Config.GetDataFromImmage;
        // The settings ask for the signer data before each signature; without a dialog
        // installed (no desktop) the stamp carries no text.
        if (askFirst && signerDataPort != nullptr) {
            // Any answer but OK stops the signature of this document before a stamp is composed or
            // the old file deleted.
            if (signerDataPort->RichiediDatiFirmatario() != mrOk) {
                throw EStampError("Abortita Firma: '" + documentPath + "'");
            }
            // Confirmed data are meant to be seen, so this overrides the drawText passed as false.
            request.DrawText = true;
        }
        // Must follow the dialog, which may overwrite the strings copied here.
        request.Signer = CertificateSignerData();
    }
    ComponiTimbro(request);
}
