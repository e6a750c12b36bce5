#pragma once
// Appearance of a visible signature: the widget properties that steer the drawing, the pictures
// and texts drawn into it, and the builders of the appearance form tree (N, FRM, n0..n3) and of
// the main layer's content stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TPDFObject;
class TPDFDictionary;
class TPDFIndirect;
class TPDFFile;
class TPDFSignature;

namespace pdfcode {
inline constexpr int IndexOutOfBounds = 0xB0003;
inline constexpr int BadRotation = 0xB0004;
inline constexpr int DocumentNotOpened = 0xB0047;
inline constexpr int UnsupportedImageType = 0xB0055;
inline constexpr int UnsupportedMaskImageType = 0xB0056;
inline constexpr int UnsupportedColorSpaceType = 0xB0057;
// A JPEG picture whose header cannot be read or disagrees with what the caller declared.
inline constexpr int InvalidJpegImage = 0xB0058;
}  // namespace pdfcode

enum TPDFImageType : int { pitJPEG2000, pitJPEG, pitMask, pitMaskInverted, pitCustom };
enum TPDFColorSpaceType : int { pcstNone, pcstGray, pcstRGB, pcstCMYK };
enum TPDFWidgetBackgroundStyle : int { pbsDefault, pbsNoBackground, pbsCustom };

// A picture placed into the appearance: the encoded bytes plus what the image dictionary needs.
class TPDFImage {
  public:
    TPDFImage();
    TPDFImage(const TPDFImage& other);
    TPDFImage& operator=(const TPDFImage& other);

    TPDFImageType ImageType() const { return imageType_; }
    // Also resets the colour space and the bits per component to the type's usual values.
    void SetImageType(TPDFImageType value);

    int AddMaskColorComponent(int minValue, int maxValue);
    void DeleteMaskColorComponent(int index);
    std::vector<int> GetMaskColorComponentsMin() const;
    std::vector<int> GetMaskColorComponentsMax() const;
    int MaskColorComponentCount() const { return static_cast<int>(maskColors_.size()); }

    std::string Data;  // encoded picture bytes
    int Width = 0;     // pixels
    int Height = 0;
    std::unique_ptr<TPDFImage> MaskImage;
    std::string ResourceName;
    int BitsPerComponent = 0;
    TPDFColorSpaceType ColorSpaceType = pcstNone;
    bool Interpolate = false;
    // Set once the image is written as an indirect object.
    int ObjNumber = 0;
    int GenNumber = 0;

  private:
    TPDFImageType imageType_ = pitJPEG2000;
    std::vector<std::pair<int, int>> maskColors_;
};

// What the start-of-frame marker of a JPEG says about the picture.
struct TJpegInfo {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    int BitsPerComponent = 0;
};
// Reads the JPEG markers up to the first frame header; raises EPDFError (InvalidJpegImage) when
// the bytes are not a JPEG or end before a frame header.
TJpegInfo ParseJpegHeader(const std::string& data);

// Encoding of a simple font built for characters above 127 (codes from 128 upwards).
struct TPDFFontEncoding {
    std::string BaseEncoding = "WinAnsiEncoding";
    int FirstCode = 128;
    std::vector<std::string> GlyphNames;  // one per code from FirstCode
    std::vector<int> Widths;              // glyph widths in 1/1000 of the font size
};

class TPDFFont {
  public:
    virtual ~TPDFFont() = default;
    virtual bool IsSimple() const { return false; }
    std::string ResourceName;
};

// A standard Type 1 font referred to by name (no embedded program).
class TPDFSimpleFont : public TPDFFont {
  public:
    TPDFSimpleFont(std::string subtype = "Type1", std::string baseFont = "Helvetica")
        : Subtype(std::move(subtype)), BaseFont(std::move(baseFont)) {}
    bool IsSimple() const override { return true; }
    std::string Subtype;
    std::string BaseFont;
    std::optional<TPDFFontEncoding> Encoding;
};

// Width of a character in Helvetica (1/1000 of the font size); nullopt for a glyph the standard
// metrics do not have.
std::optional<int> HelveticaCharWidth(char32_t ch);

// One text item drawn on top of the default text block.
struct TPDFSignatureWidgetText {
    std::string Text;        // UTF-8
    std::string CustomData;  // raw content put before the text
    std::string FontResourceName = "T1_0";
    double FontSizeX = 0;
    double FontSizeY = 0;
    double X = 0;
    double Y = 0;
};

class TPDFSignatureWidgetTextList {
  public:
    int Add();
    int Add(std::unique_ptr<TPDFSignatureWidgetText> textData);  // -1 when none is given
    int Add(const std::string& text, double x, double y, double fontSize);
    int Add(const std::string& text, double x, double y, double fontSizeX, double fontSizeY);
    void Delete(int index);
    void Clear() { items_.clear(); }
    TPDFSignatureWidgetText& GetTextData(int index);
    const TPDFSignatureWidgetText& GetTextData(int index) const;
    int Count() const { return static_cast<int>(items_.size()); }

  private:
    std::vector<std::unique_ptr<TPDFSignatureWidgetText>> items_;
};

// A font already present as a PDF object, listed under /Font by its resource name.
struct TPDFFontObject {
    std::string ResourceName;
    TPDFObject* Object = nullptr;  // owned by its file
};

class TPDFSignatureWidgetProps {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    // pageCount sizes the page flags (one False per page).
    TPDFSignatureWidgetProps(TPDFSignature* owner, int pageCount);

    TPDFSignature* Owner;
    bool Print = true;
    bool NoZoom = false;
    bool NoRotate = false;
    bool NoView = false;
    bool ReadOnly = false;
    bool Locked = true;
    bool ToggleNoView = false;
    bool LockedContents = false;
    bool ShowTimestamp = true;
    std::string Header;
    std::string SignerInfo;
    std::string AlgorithmInfo;
    bool AutoAdjustEncoding = true;
    bool AutoText = true;
    bool AutoFontSize = true;
    bool AutoSize = true;
    bool AutoPos = true;
    bool AutoStretchBackground = true;
    int Width = 70;
    int Height = 70;
    int OffsetX = 0;
    int OffsetY = 0;
    double TitleFontSize = 8.77;
    double TimestampFontSize = 4.89;
    double SectionTitleFontSize = 7;
    double SectionTextFontSize = 5;
    TPDFImage Background;
    TPDFWidgetBackgroundStyle BackgroundStyle = pbsDefault;
    double StretchX = 66;
    double StretchY = 66;
    std::string SignerCaption = "Signer:";
    std::string AlgorithmCaption = "Public key:";
    std::string DateCaptionFormat;
    std::string CustomAppearance;
    bool IgnoreExistingAppearance = false;
    TPDFSignatureWidgetTextList CustomText;
    bool SaveStringsInUnicodeEncoding = false;
    bool HideDefaultText = false;
    bool CompressWidgetData = false;
    std::string CustomBackgroundContentStream;
    bool ShowVisualStatus = false;
    std::string CustomVisualStatusMatrix;
    TimePoint SigningTime;
    // Bytes for a text when no encoding is built (UTF-8 in).
    std::function<std::string(const std::string&)> OnConvertStringToAnsi;
    std::function<std::string(char32_t)> OnLookupGlyphName;
    // Returns false to fall back to the standard metrics.
    std::function<bool(char32_t, int&)> OnLookupGlyphWidth;

    int Rotate() const { return rotate_; }
    void SetRotate(int degrees);

    bool ShowOnAllPages() const;
    void SetShowOnAllPages(bool value);
    bool GetPagesToPlaceOn(int index) const;
    void SetPagesToPlaceOn(int index, bool value);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Index of the first flagged page, -1 when none.
    int FirstFlaggedPage() const;
    void ResizePages(int pageCount) { pages_.resize(pageCount > 0 ? pageCount : 0, false); }

    void AddFont(std::unique_ptr<TPDFFont> font);
    void AddFontObject(TPDFFontObject font);
    void AddImage(std::unique_ptr<TPDFImage> image);
    // Also draws it: an empty text item whose custom data places the image.
    void AddImage(std::unique_ptr<TPDFImage> image, double x, double y, double sizeX, double sizeY);
    void ClearFonts() { fonts_.clear(); }
    void ClearFontObjects() { fontObjects_.clear(); }
    void ClearImages() { images_.clear(); }
    const std::vector<std::unique_ptr<TPDFFont>>& Fonts() const { return fonts_; }
    const std::vector<TPDFFontObject>& FontObjects() const { return fontObjects_; }
    const std::vector<std::unique_ptr<TPDFImage>>& Images() const { return images_; }

    // Annotation flags value (/F) of the widget.
    int AnnotationFlags() const;
    // Widget size in points, after the swap for a quarter-turn.
    std::pair<int, int> WidgetSize() const;

  private:
    int rotate_ = 0;
    std::vector<bool> pages_;
    std::vector<std::unique_ptr<TPDFFont>> fonts_;
    std::vector<TPDFFontObject> fontObjects_;
    std::vector<std::unique_ptr<TPDFImage>> images_;
};

// The values of the default text block, as the signature handler knows them.
struct TPDFAppearanceTexts {
    std::string Title;
    std::string SignerInfo;
    std::string AlgorithmInfo;
};

// Turns the widget's texts into PDF string tokens, with the single-byte encoding built for
// characters above 127 when the properties ask for it.
class TPDFAppearanceTextEncoder {
  public:
    // Collects the characters of every text the widget draws; switches AutoAdjustEncoding off
    // when the first font cannot take an encoding.
    TPDFAppearanceTextEncoder(TPDFSignatureWidgetProps& props, const TPDFAppearanceTexts& texts);
    // The string token, "(...)" or "<...>".
    std::string Encode(const std::string& utf8) const;
    // The encoding the first font needs; nullopt when nothing above 127 is drawn.
    std::optional<TPDFFontEncoding> FontEncoding() const;

  private:
    const TPDFSignatureWidgetProps& props_;
    bool adjust_ = false;
    std::vector<char32_t> extra_;  // characters above 127, in order of first appearance
};

// Default texts for a widget: with AutoText from the handler's values (fallbacks when the handler
// knows no signer), otherwise the properties' own values.
TPDFAppearanceTexts DefaultAppearanceTexts(const TPDFSignatureWidgetProps& props,
                                           const std::optional<TPDFAppearanceTexts>& fromHandler);

// Main layer (n2) content in terms of the unrotated widget size width x height.
std::string BuildAppearanceContent(const TPDFSignatureWidgetProps& props, double width,
                                   double height, const TPDFAppearanceTexts& texts,
                                   const TPDFAppearanceTextEncoder& encoder,
                                   std::optional<TPDFSignatureWidgetProps::TimePoint> time);

// Creates a new indirect object of the document around content (numbered, registered and
// touched by the document) and returns it.
using TPDFNewIndirectFn = std::function<TPDFIndirect*(TPDFObject* content)>;

// Where the appearance objects go: the file that owns them and the document's way of numbering
// new indirect objects. A null file means the document is not open.
struct TPDFAppearanceTarget {
    TPDFFile* File = nullptr;
    TPDFNewIndirectFn NewIndirect;
};

// Writes the image (and its mask image first) as an image XObject; returns its indirect object.
// A JPEG's header is checked against the declared size, colour space and bits; a size of 0 and
// an unset colour space are taken from the header.
TPDFIndirect* WriteImageObject(TPDFImage& image, const TPDFAppearanceTarget& target);

// Builds the appearance form tree of a visible widget of size width x height (after the swap
// for a quarter-turn) and replaces the widget's /AP with << /N ... >>. Adds the default font when
// the font list is empty. Returns the N form's indirect object.
TPDFIndirect* BuildWidgetAppearance(TPDFSignatureWidgetProps& props, TPDFDictionary* widget,
                                    int width, int height, const TPDFAppearanceTexts& texts,
                                    std::optional<TPDFSignatureWidgetProps::TimePoint> time,
                                    const TPDFAppearanceTarget& target);

// What the signing step knows about a stamp it puts on a page.
struct TPDFStampPlacement {
    std::string Jpeg;    // the stamp picture, already turned for the page
    int PixelWidth = 0;  // 0: read from the picture
    int PixelHeight = 0;
    int Page = 1;  // 1-based; 0 or past the end: the last page
    bool FixedPosition = false;
    int X = 0;  // lower left corner in points
    int Y = 0;
    bool FixedSize = false;
    int Width = 0;             // points, in unrotated page space
    char PlacementMode = 'b';  // 'b': the stamp is the background
};

// Applies the one widget configuration the program uses: stamp stretched over the widget as its
// background, no engine text, flags 132. Returns the 0-based page index it selected.
int ApplyStampConfiguration(TPDFSignatureWidgetProps& props, const TPDFStampPlacement& stamp);

// Height of a stamp of the given width keeping the picture's proportions (truncated points).
int StampHeightForWidth(int width, int pixelWidth, int pixelHeight);

// Fixed-point text of a number with two decimals and a "." whatever the locale.
std::string FormatFixed2(double value);
