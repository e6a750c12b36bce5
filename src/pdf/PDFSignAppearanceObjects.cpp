// The appearance form tree of a visible signature widget and the image XObjects it draws.

#include <cmath>
#include <vector>

#include "pdf/PDFCore.h"
#include "pdf/PDFSignAppearance.h"

namespace {

// Builds the PDF objects behind a visible signature: nested form XObjects, font dictionaries and
// image XObjects. BuildWidgetAppearance creates the forms first, through NewForm, and then fills
// their resources and streams, with N drawing FRM and FRM drawing the layers n0 to n3. Fonts and
// pictures go into the resources of n2, whose content refers to them by name, so names in the
// content and in the dictionaries have to agree. Every indirect object comes from the target's
// NewIndirect, and the order of those calls is the creation order. The widget's /AP is replaced
// last, once everything it leads to exists.
std::string Int(long long v) {
    return std::to_string(v);
}

// Items separated by one space and nothing after the last: "[1 0 0 1 0 0]", "[/PDF /Text]".
TPDFArray* Compact(TPDFArray* arr) {
    arr->SetBefore("");
    // Sets the separators of the items present now, so callers add every item first.
    for (std::int64_t i = 0; i < arr->Count(); ++i) {
        arr->Items(i)->SetAfter(i + 1 < arr->Count() ? " " : "");
    }
    arr->SetAfter(arr->File()->NewLine());
    arr->SetRender(true);
    return arr;
}

// An array of integers written compactly ("[1 0 0 1 0 0]").
TPDFArray* IntArray(TPDFFile* file, const std::vector<long long>& values) {
    auto* arr = new TPDFArray(file);
    for (long long v : values) {
        // Array items have no key, hence the empty name.
        PDFAddInt(arr, "", v);
    }
    return Compact(arr);
}

TPDFArray* NameArray(TPDFFile* file, std::initializer_list<const char*> names) {
    auto* arr = new TPDFArray(file);
    for (const char* name : names) {
        PDFAddName(arr, "", name);
    }
    return Compact(arr);
}

TPDFDictionary* NewDict(TPDFFile* file) {
    auto* dict = new TPDFDictionary(file);
    dict->SetAfter(file->NewLine());
    dict->SetRender(true);
    return dict;
}

// The object must already be numbered, since both numbers are copied here. The reference is also
// tied to the object in memory and marked as loaded.
TPDFRef* RefTo(TPDFFile* file, TPDFIndirect* obj) {
    auto* ref = new TPDFRef(file, obj->ObjNumber(), obj->GenNumber());
    ref->SetObj(obj);
    ref->SetLoaded(true);
    return ref;
}

// A form XObject as the appearance tree has them; resources are filled by the caller.
struct Form {
    // Obj wraps Stream, and the dictionary of Stream holds Resources, so entries added to
    // Resources later reach the form without another step. All three stay null for a layer that is
    // not created.
    TPDFIndirect* Obj = nullptr;
    TPDFStream* Stream = nullptr;
    TPDFDictionary* Resources = nullptr;
};

// Creates the form with empty resources and an empty stream, so that other forms can refer to it
// before its content is known. The box is given in the form's own space, before the matrix is
// applied.
Form NewForm(const TPDFAppearanceTarget& target, const std::vector<long long>& matrix,
             const std::vector<long long>& bbox) {
    TPDFFile* file = target.File;
    Form form;
    auto* dict = NewDict(file);
    PDFAddName(dict, "Subtype", "Form");
    dict->Add("Matrix", IntArray(file, matrix));
    PDFAddName(dict, "Type", "XObject");
    dict->Add("BBox", IntArray(file, bbox));
    PDFAddInt(dict, "FormType", 1);
    form.Resources = NewDict(file);
    dict->Add("Resources", form.Resources);
    form.Stream = new TPDFStream(file);
    form.Stream->SetDict(dict);
    form.Stream->SetStream("");  // the content comes once the resources are known
    form.Obj = target.NewIndirect(form.Stream);
    return form;
}

// The text flag is set for n2, the one layer that shows text.
void AddProcSet(TPDFFile* file, TPDFDictionary* resources, bool text) {
    resources->Add("ProcSet", text ? NameArray(file, {"PDF", "Text"}) : NameArray(file, {"PDF"}));
}

TPDFDictionary* FontDictionary(TPDFFile* file, const TPDFSimpleFont& font) {
    auto* dict = NewDict(file);
    PDFAddName(dict, "Type", "Font");
    PDFAddName(dict, "Subtype", font.Subtype);
    PDFAddName(dict, "BaseFont", font.BaseFont);
    // Without an encoding the font is written by name alone, with no widths or code range.
    if (font.Encoding) {
        const TPDFFontEncoding& enc = *font.Encoding;
        auto* encoding = NewDict(file);
        PDFAddName(encoding, "Type", "Encoding");
        PDFAddName(encoding, "BaseEncoding", enc.BaseEncoding);
        auto* diffs = new TPDFArray(file);
        // One starting code followed by names: each name takes the next code, so [128 /uni0416
        // /uni0417] covers 128 and 129.
        PDFAddInt(diffs, "", enc.FirstCode);
        for (const auto& name : enc.GlyphNames) {
            PDFAddName(diffs, "", name);
        }
        encoding->Add("Differences", Compact(diffs));
        dict->Add("Encoding", encoding);
        PDFAddInt(dict, "FirstChar", enc.FirstCode);
        // Three widths from code 128 give LastChar 130. Widths needs one entry per code of the
        // range, so GlyphNames and Widths must have the same length.
        PDFAddInt(dict, "LastChar", enc.FirstCode + static_cast<long long>(enc.Widths.size()) - 1);
        auto* widths = new TPDFArray(file);
        for (int w : enc.Widths) {
            PDFAddInt(widths, "", w);
        }
        dict->Add("Widths", Compact(widths));
    }
    return dict;
}

[[noreturn]] void RaiseJpegMismatch(const std::string& what) {
    throw EPDFError(pdfcode::InvalidJpegImage, "Invalid JPEG image (" + what + ")");
}

// A DCT image must say what its header says, or viewers draw it distorted or not at all.
void CheckJpeg(TPDFImage& image) {
    // Raises on its own when the bytes are no readable JPEG.
    const TJpegInfo info = ParseJpegHeader(image.Data);
    // Only two zeros mean "not declared". A single 0 counts as a declared size and goes to the
    // comparison below.
    if (image.Width == 0 && image.Height == 0) {
        image.Width = info.Width;
        image.Height = info.Height;
    }
    if (image.Width != info.Width || image.Height != info.Height) {
        RaiseJpegMismatch("declared " + Int(image.Width) + " x " + Int(image.Height) +
                          " pixels, the picture has " + Int(info.Width) + " x " + Int(info.Height));
    }
    if (info.BitsPerComponent != 8) {
        RaiseJpegMismatch(Int(info.BitsPerComponent) + " bits per component");
    }
    // A value of 0 or less means unset; WriteImageObject then writes 8.
    if (image.BitsPerComponent > 0 && image.BitsPerComponent != 8) {
        RaiseJpegMismatch("declared " + Int(image.BitsPerComponent) + " bits per component");
    }
    TPDFColorSpaceType fromHeader = pcstNone;
    switch (info.Components) {
        case 1:
            fromHeader = pcstGray;
            break;
        case 3:
            fromHeader = pcstRGB;
            break;
        case 4:
            fromHeader = pcstCMYK;
            break;
        default:
            // Does not return, so past the switch fromHeader holds a real colour space.
            RaiseJpegMismatch(Int(info.Components) + " colour components");
    }
    if (image.ColorSpaceType == pcstNone) {
        // Stored in the image, because the ColorSpace entry is written from there afterwards.
        image.ColorSpaceType = fromHeader;
    }
    if (image.ColorSpaceType != fromHeader) {
        RaiseJpegMismatch("the colour space does not match its " + Int(info.Components) +
                          " colour components");
    }
}

}  // namespace

// Makes its checks before it creates an object, and a mask image is checked before either of the
// two is written, so a refused picture leaves nothing behind. The image itself is changed: unset
// JPEG values are filled in, and the object numbers are stored. A second call for the same image
// writes another object and replaces those numbers.
TPDFIndirect* WriteImageObject(TPDFImage& image, const TPDFAppearanceTarget& target) {
    if (target.File == nullptr || !target.NewIndirect) {
        throw EPDFError(pdfcode::DocumentNotOpened, "Document is not opened");
    }
    if (image.ImageType() > pitCustom || image.ImageType() < pitJPEG2000) {
        throw EPDFError(pdfcode::UnsupportedImageType, "Unsupported image type");
    }
    // A stencil mask cannot carry a mask of its own, which also limits the recursion below to one
    // level.
    const bool maskable = image.ImageType() == pitJPEG2000 || image.ImageType() == pitJPEG ||
                          image.ImageType() == pitCustom;
    const bool hasMask = image.MaskImage != nullptr || image.MaskColorComponentCount() > 0;
    // The mask picture has to be one of the two stencil types; colour ranges need only a maskable
    // image.
    if (hasMask && (!maskable || (image.MaskImage && image.MaskImage->ImageType() != pitMask &&
                                  image.MaskImage->ImageType() != pitMaskInverted))) {
        throw EPDFError(pdfcode::UnsupportedMaskImageType, "Unsupported mask image type");
    }
    if (image.ColorSpaceType < pcstNone || image.ColorSpaceType > pcstCMYK) {
        throw EPDFError(pdfcode::UnsupportedColorSpaceType, "Unsupported color space type");
    }
    if (image.ImageType() == pitJPEG) {
        CheckJpeg(image);
    }

    TPDFFile* file = target.File;
    TPDFIndirect* mask = nullptr;
    if (image.MaskImage) {
        // The mask comes first because the dictionary of the image needs its object number.
        mask = WriteImageObject(*image.MaskImage, target);
    }

    auto* dict = NewDict(file);
    PDFAddName(dict, "Type", "XObject");
    PDFAddName(dict, "Subtype", "Image");
    PDFAddInt(dict, "Width", image.Width);
    PDFAddInt(dict, "Height", image.Height);
    if (image.ImageType() == pitJPEG2000) {
        PDFAddName(dict, "Filter", "JPXDecode");
    } else if (image.ImageType() == pitJPEG) {
        PDFAddName(dict, "Filter", "DCTDecode");
        // Covers the unset case only. A positive value is written further down, so the key appears
        // once.
        if (image.BitsPerComponent <= 0) {
            PDFAddInt(dict, "BitsPerComponent", 8);
        }
    }
    switch (image.ColorSpaceType) {
        case pcstGray:
            PDFAddName(dict, "ColorSpace", "DeviceGray");
            break;
        case pcstRGB:
            PDFAddName(dict, "ColorSpace", "DeviceRGB");
            break;
        case pcstCMYK:
            PDFAddName(dict, "ColorSpace", "DeviceCMYK");
            break;
        // The entry is left out, as suits a stencil mask or a JPEG 2000 picture, which describes
        // its own colours.
        case pcstNone:
            break;
    }
    if (image.BitsPerComponent > 0) {
        PDFAddInt(dict, "BitsPerComponent", image.BitsPerComponent);
    }
    if (image.Interpolate) {
        PDFAddBoolean(dict, "Interpolate", true);
    }
    if (image.ImageType() == pitMask || image.ImageType() == pitMaskInverted) {
        PDFAddBoolean(dict, "ImageMask", true);
        // With [0 1] a 0 sample paints and a 1 sample is masked out; [1 0] swaps the two.
        dict->Add("Decode",
                  image.ImageType() == pitMask ? IntArray(file, {0, 1}) : IntArray(file, {1, 0}));
    }
    // A mask picture takes precedence over colour ranges, as /Mask holds either a stream or an
    // array.
    if (mask != nullptr) {
        dict->Add("Mask", RefTo(file, mask));
    } else if (image.MaskColorComponentCount() > 0) {
        auto* colors = new TPDFArray(file);
        const auto mins = image.GetMaskColorComponentsMin();
        const auto maxs = image.GetMaskColorComponentsMax();
        // Minimum and maximum alternate by component: three ranges of 250 to 255 give [250 255 250
        // 255 250 255].
        for (std::size_t i = 0; i < mins.size(); ++i) {
            PDFAddInt(colors, "", mins[i]);
            PDFAddInt(colors, "", maxs[i]);
        }
        dict->Add("Mask", Compact(colors));
    }

    auto* stream = new TPDFStream(file);
    stream->SetDict(dict);
    stream->SetStream(image.Data);
    // JPEG and JPEG 2000 bytes are already encoded and go in unchanged under the filter named
    // above.
    if (image.ImageType() == pitMask || image.ImageType() == pitMaskInverted ||
        image.ImageType() == pitCustom) {
        stream->Compress();
    }
    TPDFIndirect* obj = target.NewIndirect(stream);
    image.ObjNumber = obj->ObjNumber();
    image.GenNumber = obj->GenNumber();
    return obj;
}

// Works in a fixed order: default font, encoder, font encoding, content, forms, resources, /AP.
// The properties are changed on the way: a font may be added, the first font may receive an
// encoding and a resource name, and the pictures get their object numbers.
TPDFIndirect* BuildWidgetAppearance(TPDFSignatureWidgetProps& props, TPDFDictionary* widget,
                                    int width, int height, const TPDFAppearanceTexts& texts,
                                    std::optional<TPDFSignatureWidgetProps::TimePoint> time,
                                    const TPDFAppearanceTarget& target) {
    if (target.File == nullptr || !target.NewIndirect) {
        throw EPDFError(pdfcode::DocumentNotOpened, "Document is not opened");
    }
    TPDFFile* file = target.File;
    const int w = width;
    const int h = height;
    // The size arrives already swapped, so a quarter-turn swaps it back for the layout: a 200 x
    // 100 widget at 90 degrees is laid out as 100 x 200.
    const bool quarter = props.Rotate() == 90 || props.Rotate() == 270;
    const int unrotW = quarter ? h : w;
    const int unrotH = quarter ? w : h;

    // Has to come before the encoder, which inspects the first font.
    if (props.Fonts().empty()) {
        props.AddFont(std::make_unique<TPDFSimpleFont>("Type1", "Helvetica"));
    }
    const TPDFAppearanceTextEncoder encoder(props, texts);
    if (auto encoding = encoder.FontEncoding(); encoding && props.Fonts().front()->IsSimple()) {
        // Must happen before FontDictionary runs below. The names and widths then match the codes
        // the same encoder puts into the content.
        static_cast<TPDFSimpleFont&>(*props.Fonts().front()).Encoding = std::move(encoding);
    }
    const std::string content =
        !props.CustomAppearance.empty()
            ? props.CustomAppearance
            : BuildAppearanceContent(props, unrotW, unrotH, texts, encoder, time);

    // Creation order: N, FRM, n0, (n1), n2, (n3), fonts, background image, further images.
    Form n = NewForm(target, {1, 0, 0, 1, 0, 0}, {0, 0, w, h});
    Form frm = NewForm(target, {1, 0, 0, 1, 0, 0}, {0, 0, w, h});
    Form n0 = NewForm(target, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 100});
    Form n1;
    if (props.ShowVisualStatus) {
        n1 = NewForm(target, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 100});
    }
    std::vector<long long> n2Matrix = {1, 0, 0, 1, 0, 0};
    switch (props.Rotate()) {
        case 90:
            // Maps (x, y) to (y, h - x). With a 200 x 100 widget the layout corner (0, 0) lands on
            // (0, 100) and (100, 200) on (200, 0), so the turned layout fills the widget exactly.
            n2Matrix = {0, -1, 1, 0, 0, h};
            break;
        case 180:
            // Maps (x, y) to (w - x, h - y); the shift brings the turned layer back into the
            // positive quadrant.
            n2Matrix = {-1, 0, 0, -1, w, h};
            break;
        case 270:
            // Maps (x, y) to (w - y, x), the opposite quarter-turn.
            n2Matrix = {0, 1, -1, 0, w, 0};
            break;
        default:
            break;
    }
    // The box lies in unrotated space and leaves a margin of 1 on each side: a 100 x 200 layout
    // gives [1 1 99 199].
    Form n2 = NewForm(target, n2Matrix, {1, 1, unrotW - 1, unrotH - 1});
    Form n3;
    if (props.ShowVisualStatus) {
        n3 = NewForm(target, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 100});
    }

    // N draws FRM, FRM draws the layers.
    auto* nX = NewDict(file);
    // The key is the name the stream below passes to Do; the same holds for n0 to n3 in FRM.
    nX->Add("FRM", RefTo(file, frm.Obj));
    n.Resources->Add("XObject", nX);
    AddProcSet(file, n.Resources, false);
    n.Stream->SetStream("q 1 0 0 1 0 0 cm /FRM Do Q\r\n");

    auto* frmX = NewDict(file);
    frmX->Add("n0", RefTo(file, n0.Obj));
    if (props.ShowVisualStatus) {
        frmX->Add("n1", RefTo(file, n1.Obj));
    }
    frmX->Add("n2", RefTo(file, n2.Obj));
    if (props.ShowVisualStatus) {
        frmX->Add("n3", RefTo(file, n3.Obj));
    }
    frm.Resources->Add("XObject", frmX);
    AddProcSet(file, frm.Resources, false);
    if (props.ShowVisualStatus) {
        // A custom matrix is put in front of cm as it stands, so it has to be six numbers. The
        // default shrinks the 100-unit box of n1 and n3 to 25 units.
        const std::string status = props.CustomVisualStatusMatrix.empty()
                                       ? "0.25 0 0 0.25 0 0"
                                       : props.CustomVisualStatusMatrix;
        // Later layers cover earlier ones: n1 lies beneath the signature content of n2, and n3 on
        // top of it.
        frm.Stream->SetStream("q 1 0 0 1 0 0 cm /n0 Do Q\r\nq " + status +
                              " cm /n1 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\nq " + status +
                              " cm /n3 Do Q\r\n\r\n");
    } else {
        frm.Stream->SetStream("q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n\r\n");
    }

    AddProcSet(file, n0.Resources, false);
    n0.Stream->SetStream("% DSBlank\r\n\r\n");
    if (props.ShowVisualStatus) {
        AddProcSet(file, n1.Resources, false);
        n1.Stream->SetStream("% DSBlank\r\n\r\n");
        AddProcSet(file, n3.Resources, false);
        n3.Stream->SetStream("% DSUnknown\r\n\r\n");
    }

    // n2: fonts, then the pictures, then the content.
    auto* fontRes = NewDict(file);
    n2.Resources->Add("Font", fontRes);
    AddProcSet(file, n2.Resources, true);
    // When no font has a name, the first becomes T1_0, the name the default text block uses. As
    // soon as one is named, the caller has to provide T1_0 for that block.
    bool anyNamed = false;
    for (const auto& font : props.Fonts()) {
        anyNamed = anyNamed || !font->ResourceName.empty();
    }
    for (std::size_t i = 0; i < props.Fonts().size(); ++i) {
        TPDFFont& font = *props.Fonts()[i];
        if (!anyNamed && i == 0) {
            font.ResourceName = "T1_0";
        }
        // Unnamed fonts are skipped because the content could not select them, and FontDictionary
        // takes simple fonts only.
        if (font.ResourceName.empty() || !font.IsSimple()) {
            continue;
        }
        TPDFIndirect* fontObj =
            target.NewIndirect(FontDictionary(file, static_cast<TPDFSimpleFont&>(font)));
        fontRes->Add(font.ResourceName, RefTo(file, fontObj));
    }
    for (const auto& fo : props.FontObjects()) {
        if (fo.Object == nullptr || fo.ResourceName.empty()) {
            continue;
        }
        auto* ind = dynamic_cast<TPDFIndirect*>(fo.Object);
        // An indirect object is listed by reference, a direct one is placed in the dictionary
        // itself.
        fontRes->Add(fo.ResourceName, ind ? RefTo(file, ind) : fo.Object);
    }

    // Does not look at the custom background stream, so such a stream can draw /BgImg as well.
    const bool background = props.BackgroundStyle == pbsCustom && !props.Background.Data.empty();
    if (background || !props.Images().empty()) {
        auto* xobjects = NewDict(file);
        n2.Resources->Add("XObject", xobjects);
        if (background) {
            TPDFIndirect* bg = WriteImageObject(props.Background, target);
            xobjects->Add("BgImg", RefTo(file, bg));
        }
        for (const auto& image : props.Images()) {
            TPDFIndirect* obj = WriteImageObject(*image, target);
            // A picture without a name is written as an object but gets no resource entry.
            if (!image->ResourceName.empty()) {
                xobjects->Add(image->ResourceName, RefTo(file, obj));
            }
        }
    }
    n2.Stream->SetStream(content);
    // Follows SetStream so that it acts on the final content.
    if (props.CompressWidgetData) {
        n2.Stream->Compress();
    }

    // Nothing in the widget has changed up to here, so an image refused above leaves the old
    // appearance in place.
    widget->RemoveItemByName("AP");
    // Repeated until none is left, so that duplicate entries cannot remain beside the new one.
    while (widget->GetItemByName("AP") != nullptr) {
        widget->RemoveItemByName("AP");
    }
    auto* ap = NewDict(file);
    ap->Add("N", RefTo(file, n.Obj));
    widget->Add("AP", ap);
    return n.Obj;
}
