#pragma once
// The visible stamp of a signature: the QR text of a document with its per-document key, the QR
// symbol, and the stamp picture composed from the seal, the signer's text and the QR code.
// Free of widgets: images are drawn with Qt Gui, messages go through UserPrompts.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class QImage;
class QIODevice;

// Failures of the stamp composition; the message is what the batch logs for the document.
class EStampError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The QR code does not fit the seal (the seal picture is taller than wide, or so flat that no
// QR code fits its height). Every document of a batch would fail the same way, so a batch should
// stop on it rather than go on; the settings dialog shows it while a seal is being chosen.
class EStampQRTooLarge : public EStampError {
  public:
    using EStampError::EStampError;
};

// The seal picture cannot be read or decoded. It is the same for every document, so a batch
// stops on it with the reason instead of failing each file without a word.
class EStampSealError : public EStampError {
  public:
    using EStampError::EStampError;
};

// Signer data of one stamp.
struct TDatiFirmatario {
    std::string CommonName;
    std::string Organization;
    std::string Country;  // carried, never drawn
    std::string CodiceFiscale;
    std::string Title;
    std::string DataFirma;  // already formatted "yyyy/mm/dd hh:nn"
    bool UseDateTimeFormSystem = false;
    bool UseDataFromImage = false;  // carried, never consulted by the drawing
};

// ARGB pixels, rows first: Mat[y][x]. Every row has the same length.
using TMatImage = std::vector<std::vector<std::uint32_t>>;

inline constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// Names of the stamp files.
inline constexpr const char* kSealFileName = "zeltaSeal.jpg";
inline constexpr const char* kFactorySealFileName = "zeltaSealDefaut.jpg";
inline constexpr const char* kPreviewStampFileName = "TimbroFake.jpg";
inline constexpr const char* kSigningStampFileName = "QR-CodeTest.jpg";

// ---- QR text ---------------------------------------------------------------------------------

// The reader app's information and download page, and the product page shown by the preview.
inline constexpr const char* kVeriscaInfoUrl = "https://www.zeltaservices.it/verisca";
inline constexpr const char* kVeriscaProductUrl = "https://www.zeltaservices.it/zeltasign#dwnld";

// Sample QR text of the settings preview.
std::string SampleQRText();

// Builds the QR text of a document: bookmark header, record tag, SHA-256 of the file (streamed),
// a fresh 32-byte key from the system's CSPRNG (Base64), the file name and the time of signing.
// Never throws: a failure is logged (and shown when Debug is on) and leaves every output that was
// not yet assigned as it was. Returns true when the text was built.
bool CostrisciDatiPerQR_Code(const std::string& documentPath, std::string& qrText,
                             std::string& digestHex, std::array<std::uint8_t, 32>& key,
                             std::string& timeText);

// Renders text (UTF-8 bytes, no ECI) as a QR Code symbol, scale 10, border 1, and saves it to
// path; the encoder follows the extension. Throws EStampError on failure.
void GeneraQRCode(const std::string& text, const std::string& imagePath);
// The same symbol as an image, for callers that do not need a file.
QImage RenderQRCode(const std::string& text);

// ---- stamp picture ---------------------------------------------------------------------------

// A private folder of the current user inside the system temporary folder (created 0700 when
// missing; refused when it is a link, belongs to someone else or others may write in it). The
// signing stamp "QR-CodeTest.jpg" lives there, out of reach of other local users.
std::string StampTempFolder();
// StampTempFolder() + "/QR-CodeTest.jpg".
std::string SigningStampPath();

// "yyyy/mm/dd hh:nn" of now with the user locale's separators.
std::string FormatDataFirma();

// Placeholder signer data of the preview.
TDatiFirmatario PreviewSignerData();

// What CostruisciTimbro composes; the entry point used by the batch and the tests.
struct TStampRequest {
    std::string SealPath;   // seal picture (any size; scaled to 600 pixels of width)
    std::string SealData;   // or its encoded bytes, used when SealPath is empty
    int SignatureMode = 0;  // 0 Zelta (gets the QR code), others no QR
    std::string QRText;
    std::string OutputPath;
    int QRSide = 0;        // 0 right, 1 left
    int QRPlacement = 0;   // 0 over the seal, 1 beside it
    bool DrawText = true;  // draw the signer lines
    TDatiFirmatario Signer;
};

// Composes the stamp and saves it (JPEG) to OutputPath, replacing the file as a whole. Throws
// EStampError (or EStampQRTooLarge) and leaves no partial file.
void ComponiTimbro(const TStampRequest& request);

// Composes the stamp as an image without writing anything (the QR symbol is rendered in memory).
QImage ComponiTimbroImmagine(const TStampRequest& request);

// The signer data dialog, reached without widgets. RichiediDatiFirmatario shows it: mrOk when
// the signer strings (CertCommonName ...) now hold the confirmed values, mrCancel otherwise.
class TSignerDataPort {
  public:
    virtual ~TSignerDataPort() = default;
    virtual int RichiediDatiFirmatario() = 0;
};
// Installs the dialog used by CostruisciTimbro (nullptr: none; the caller keeps ownership).
void SetSignerDataPort(TSignerDataPort* port);

// The program's call: the seal "zeltaSeal.jpg" of the settings folder; in the preview the
// placeholder signer data, otherwise the signer strings of the signing certificate
// (CertCommonName ...). When signing with the settings asking for the signer data before each
// signature (neither GetDataFromCertificate nor GetDataFromImmage), the signer data dialog is
// shown and what it confirms is drawn; its Cancel fails the stamp with
// "Abortita Firma: '<documentPath>'".
void CostruisciTimbro(bool preview, int signatureMode, const std::string& qrText,
                      const std::string& outputPath, int qrSide, int qrPlacement, bool drawText,
                      const std::string& documentPath = {});
// The signer data of the signing certificate as drawn (current time).
TDatiFirmatario CertificateSignerData();

// Rewrites the image file turned by quarter turns: 1 counter-clockwise (page at 90 degrees),
// 2 half turn, 3 clockwise; 0 leaves it untouched.
void RuotaImmagine(int quarterTurn, const std::string& imagePath);
// The turn on an image.
QImage RuotaImmagine(int quarterTurn, const QImage& image);

// Steps of the composition, on ARGB matrices.
void DisegnaDatiFirmatario(QImage& bitmap, const TDatiFirmatario& data);
void CaricaMatImage(const QImage& bitmap, int height, int width, TMatImage& mat, int columnOffset);
void ScriviMatImage(QImage& bitmap, int height, int width, const TMatImage& mat);
void UnisciImmagini(TMatImage& stamp, const TMatImage& qr, int column, int row);
// A matrix of rows x columns, all opaque white.
TMatImage NewMatImage(int rows, int columns);

// Font pixel size and line height of the signer text on a stamp of that height.
int SignerFontSize(int stampHeight);
int SignerLineHeight(int fontSize);
// Top edges of the drawn lines, bottom line first, for the given data (what DisegnaDatiFirmatario
// draws, without drawing).
std::vector<int> SignerLineTops(int stampHeight, const TDatiFirmatario& data);

// Saves an image atomically (encoder from the extension); throws EStampError on failure.
void SaveImageFile(const QImage& image, const std::string& path);
// Loads a seal picture of any size (a picture too large to decode whole comes at 600 pixels of
// width, the only width the stamp uses); throws EStampError on failure.
QImage LoadSealPicture(const std::string& path);
QImage LoadSealPicture(QIODevice* device, const std::string& what);
// Loads an image; throws EStampError on failure.
QImage LoadImageFile(const std::string& path);
