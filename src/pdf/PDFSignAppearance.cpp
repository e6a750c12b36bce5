// Widget properties, pictures and text items of a visible signature.

#include "pdf/PDFSignAppearance.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "pdf/PDFCoreErrors.h"

namespace {

// Shared range failure for the mask colour, text item and page accessors. Being noreturn, it lets
// callers index straight after their check without an else branch.
[[noreturn]] void RaiseIndexOutOfBounds(int index) {
    throw EPDFError(pdfcode::IndexOutOfBounds,
                    "Index out of bounds (" + std::to_string(index) + ")");
}

[[noreturn]] void RaiseBadJpeg(const std::string& why) {
    throw EPDFError(pdfcode::InvalidJpegImage, "Invalid JPEG image (" + why + ")");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPDFImage

TPDFImage::TPDFImage() {
    // Goes through the setter so that bit depth and colour space start out matching the type: 0
    // bits and pcstNone for JPEG 2000.
    SetImageType(pitJPEG2000);
}

TPDFImage::TPDFImage(const TPDFImage& other) {
    *this = other;
}

// Makes a deep copy: the mask picture is cloned through the copy constructor, which comes back
// here for a mask of the mask, so the two images never share one. The type is copied as a plain
// field, because SetImageType would replace the copied bit depth and colour space with defaults.
TPDFImage& TPDFImage::operator=(const TPDFImage& other) {
    if (this == &other) {
        return *this;
    }
    Data = other.Data;
    Width = other.Width;
    Height = other.Height;
    MaskImage = other.MaskImage ? std::make_unique<TPDFImage>(*other.MaskImage) : nullptr;
    ResourceName = other.ResourceName;
    BitsPerComponent = other.BitsPerComponent;
    ColorSpaceType = other.ColorSpaceType;
    Interpolate = other.Interpolate;
    ObjNumber = other.ObjNumber;
    GenNumber = other.GenNumber;
    imageType_ = other.imageType_;
    maskColors_ = other.maskColors_;
    return *this;
}

// Resets BitsPerComponent and ColorSpaceType to the defaults of the type, so a caller that wants
// other values must set them after this call. Both mask types get 1 bit, JPEG 2000 gets 0, and the
// rest get 8.
void TPDFImage::SetImageType(TPDFImageType value) {
    imageType_ = value;
    ColorSpaceType = (value == pitJPEG || value == pitCustom) ? pcstRGB : pcstNone;
    switch (value) {
        case pitJPEG2000:
            BitsPerComponent = 0;
            break;
        case pitMask:
        case pitMaskInverted:
            BitsPerComponent = 1;
            break;
        default:
            BitsPerComponent = 8;
            break;
    }
}

// Returns the index of the new range, which stays valid until an entry at or before it is deleted.
// The order of minValue and maxValue is not checked.
int TPDFImage::AddMaskColorComponent(int minValue, int maxValue) {
    maskColors_.emplace_back(minValue, maxValue);
    return static_cast<int>(maskColors_.size()) - 1;
}

void TPDFImage::DeleteMaskColorComponent(int index) {
    if (index < 0 || index >= static_cast<int>(maskColors_.size())) {
        RaiseIndexOutOfBounds(index);
    }
    maskColors_.erase(maskColors_.begin() + index);
}

// Entry i here pairs with entry i of GetMaskColorComponentsMax, since both walk the same list in
// order.
std::vector<int> TPDFImage::GetMaskColorComponentsMin() const {
    std::vector<int> out;
    for (const auto& [lo, hi] : maskColors_) {
        out.push_back(lo);
    }
    return out;
}

std::vector<int> TPDFImage::GetMaskColorComponentsMax() const {
    std::vector<int> out;
    for (const auto& [lo, hi] : maskColors_) {
        out.push_back(hi);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// JPEG header

TJpegInfo ParseJpegHeader(const std::string& data) {
    // The cast matters where char is signed: a raw 0xFF byte would otherwise compare as -1 and no
    // marker would match.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        RaiseBadJpeg("no start-of-image marker");
    }
    // Walks from marker to marker, starting just past the two start-of-image bytes, until a frame
    // header gives the picture size. Every way out other than that return raises InvalidJpegImage.
    std::size_t pos = 2;
    while (true) {
        // Markers may be preceded by any number of FF fill bytes.
        if (pos >= data.size() || byte(pos) != 0xFF) {
            RaiseBadJpeg("no frame header");
        }
        while (pos < data.size() && byte(pos) == 0xFF) {
            ++pos;
        }
        if (pos >= data.size()) {
            RaiseBadJpeg("no frame header");
        }
        const unsigned marker = byte(pos++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        // End of image or start of scan: the frame header has to come before either, so the search
        // stops here instead of running into compressed data.
        if (marker == 0xD9 || marker == 0xDA) {
            RaiseBadJpeg("no frame header");
        }
        if (pos + 2 > data.size()) {
            RaiseBadJpeg("truncated segment");
        }
        // The big-endian length counts its own two bytes, so less than 2 is malformed. Bytes 01 02
        // give 258, of which 256 are payload.
        const std::size_t length = (byte(pos) << 8) | byte(pos + 1);
        if (length < 2 || pos + length > data.size()) {
            RaiseBadJpeg("truncated segment");
        }
        // C4, C8 and CC lie inside the frame range but do not start a frame (C4 holds Huffman
        // tables, CC arithmetic coding conditions), so they are skipped like other segments.
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // The fields below reach up to pos + 7. With at least 8 bytes in the segment, and the
            // segment already known to fit in the data, those reads stay in bounds.
            if (length < 8) {
                RaiseBadJpeg("short frame header");
            }
            TJpegInfo info;
            // For example, 00 11 08 01 00 02 00 03 reads as length 17, 8 bits, height 256, width
            // 512 and 3 components; height comes before width.
            info.BitsPerComponent = byte(pos + 2);
            info.Height = (byte(pos + 3) << 8) | byte(pos + 4);
            info.Width = (byte(pos + 5) << 8) | byte(pos + 6);
            info.Components = byte(pos + 7);
            if (info.Width == 0 || info.Height == 0) {
                RaiseBadJpeg("no picture size in the frame header");
            }
            return info;
        }
        // As the length includes its own bytes, this lands exactly on the next marker.
        pos += length;
    }
}

// ---------------------------------------------------------------------------------------------
// TPDFSignatureWidgetTextList

int TPDFSignatureWidgetTextList::Add() {
    items_.push_back(std::make_unique<TPDFSignatureWidgetText>());
    return Count() - 1;
}

// Takes ownership. A null item is not stored and yields -1, so the list holds no null entries and
// GetTextData can dereference without a check.
int TPDFSignatureWidgetTextList::Add(std::unique_ptr<TPDFSignatureWidgetText> textData) {
    if (!textData) {
        return -1;
    }
    items_.push_back(std::move(textData));
    return Count() - 1;
}

int TPDFSignatureWidgetTextList::Add(const std::string& text, double x, double y, double fontSize) {
    return Add(text, x, y, fontSize, fontSize);
}

int TPDFSignatureWidgetTextList::Add(const std::string& text, double x, double y, double fontSizeX,
                                     double fontSizeY) {
    auto item = std::make_unique<TPDFSignatureWidgetText>();
    item->Text = text;
    item->X = x;
    item->Y = y;
    item->FontSizeX = fontSizeX;
    item->FontSizeY = fontSizeY;
    return Add(std::move(item));
}

void TPDFSignatureWidgetTextList::Delete(int index) {
    if (index < 0 || index >= Count()) {
        RaiseIndexOutOfBounds(index);
    }
    items_.erase(items_.begin() + index);
}

// The reference stays good while other items are added, since each item is a separate heap object;
// deleting the item ends it.
TPDFSignatureWidgetText& TPDFSignatureWidgetTextList::GetTextData(int index) {
    if (index < 0 || index >= Count()) {
        RaiseIndexOutOfBounds(index);
    }
    return *items_[index];
}

const TPDFSignatureWidgetText& TPDFSignatureWidgetTextList::GetTextData(int index) const {
    if (index < 0 || index >= Count()) {
        RaiseIndexOutOfBounds(index);
    }
    return *items_[index];
}

// ---------------------------------------------------------------------------------------------
// TPDFSignatureWidgetProps

TPDFSignatureWidgetProps::TPDFSignatureWidgetProps(TPDFSignature* owner, int pageCount)
    : Owner(owner), SigningTime(std::chrono::system_clock::now()) {
    ResizePages(pageCount);
}

// Normalises to 0, 90, 180 or 270: -90 becomes 270 and 450 becomes 90. A value such as 45 raises
// BadRotation before the stored rotation is touched.
void TPDFSignatureWidgetProps::SetRotate(int degrees) {
    int value = degrees % 360;
    if (value < 0) {
        value += 360;
    }
    if (value % 90 != 0) {
        throw EPDFError(pdfcode::BadRotation, "The number of degrees must be a multiple of 90.");
    }
    rotate_ = value;
}

// With no pages the answer is false, not vacuously true.
bool TPDFSignatureWidgetProps::ShowOnAllPages() const {
    if (pages_.empty()) {
        return false;
    }
    for (bool flagged : pages_) {
        if (!flagged) {
            return false;
        }
    }
    return true;
}

void TPDFSignatureWidgetProps::SetShowOnAllPages(bool value) {
    if (value) {
        pages_.assign(pages_.size(), true);
        return;
    }
    // Turning the option off leaves exactly one page flagged: the first that was flagged, or page
    // 0 if none was. It has to be looked up before the flags are cleared.
    int keep = FirstFlaggedPage();
    if (keep < 0) {
        keep = 0;
    }
    pages_.assign(pages_.size(), false);
    if (!pages_.empty()) {
        pages_[keep] = true;
    }
}

bool TPDFSignatureWidgetProps::GetPagesToPlaceOn(int index) const {
    if (index < 0 || index >= PageCount()) {
        RaiseIndexOutOfBounds(index);
    }
    return pages_[index];
}

void TPDFSignatureWidgetProps::SetPagesToPlaceOn(int index, bool value) {
    if (index < 0 || index >= PageCount()) {
        RaiseIndexOutOfBounds(index);
    }
    pages_[index] = value;
}

int TPDFSignatureWidgetProps::FirstFlaggedPage() const {
    for (int i = 0; i < PageCount(); ++i) {
        if (pages_[i]) {
            return i;
        }
    }
    return -1;
}

void TPDFSignatureWidgetProps::AddFont(std::unique_ptr<TPDFFont> font) {
    if (font) {
        fonts_.push_back(std::move(font));
    }
}

void TPDFSignatureWidgetProps::AddFontObject(TPDFFontObject font) {
    fontObjects_.push_back(std::move(font));
}

void TPDFSignatureWidgetProps::AddImage(std::unique_ptr<TPDFImage> image) {
    if (image) {
        images_.push_back(std::move(image));
    }
}

// Places the picture by adding a text item whose CustomData draws it, besides storing the image
// itself. A null image adds neither.
void TPDFSignatureWidgetProps::AddImage(std::unique_ptr<TPDFImage> image, double x, double y,
                                        double sizeX, double sizeY) {
    if (!image) {
        return;
    }
    // The drawing operators refer to the picture by resource name, so one is made up when the
    // caller gave none. It must be set before the operators are built.
    if (image->ResourceName.empty()) {
        static std::mt19937 rng{std::random_device{}()};
        std::uniform_int_distribution<int> dist(0, 999999999);
        image->ResourceName = "ImgRes" + std::to_string(dist(rng));
    }
    // The matrix scales the unit square an image is painted in and then moves it: size 100 by 50
    // at (10, 20) corresponds to 100 0 0 50 10 20.
    const std::string matrix = FormatFixed2(sizeX) + " 0 0 " + FormatFixed2(sizeY) + " " +
                               FormatFixed2(x) + " " + FormatFixed2(y);
    const int index = CustomText.Add();
    CustomText.GetTextData(index).CustomData =
        "q " + matrix + " cm /" + image->ResourceName + " Do Q\r\n";
    images_.push_back(std::move(image));
}

// Packs the options into the bits of an annotation's /F entry; Print with Locked gives 4 + 128 =
// 132. The two lowest bits, Invisible and Hidden, are never set here.
int TPDFSignatureWidgetProps::AnnotationFlags() const {
    return (Print ? 4 : 0) | (NoZoom ? 8 : 0) | (NoRotate ? 16 : 0) | (NoView ? 32 : 0) |
           (ReadOnly ? 64 : 0) | (Locked ? 128 : 0) | (ToggleNoView ? 256 : 0) |
           (LockedContents ? 512 : 0);
}

// AutoSize ignores Width and Height and gives a square: 70 with automatic font sizes, otherwise a
// side computed from the fonts.
std::pair<int, int> TPDFSignatureWidgetProps::WidgetSize() const {
    int w = Width;
    int h = Height;
    if (AutoSize) {
        if (AutoFontSize) {
            w = h = 70;
        } else {
            // Each size is rounded up before it is multiplied. Sizes 10, 8 and 5.5 give 20 + 16 +
            // 36 + 8 = 80.
            const auto up = [](double v) { return static_cast<int>(std::ceil(v)); };
            w = h = 2 * up(TitleFontSize) + 2 * up(SectionTitleFontSize) +
                    6 * up(SectionTextFontSize) + 8;
        }
    }
    // A quarter turn exchanges the sides, which shows only for explicit sizes, as the automatic
    // ones are square.
    if (rotate_ == 90 || rotate_ == 270) {
        std::swap(w, h);
    }
    return {w, h};
}
