// The appearance form tree and image XObjects as objects of a loaded document.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "SignTestPdf.h"
#include "pdf/PDFCore.h"
#include "pdf/PDFSignAppearance.h"

namespace {

using signtest::ErrorCode;
using signtest::ReadFixture;

// A loaded one-page document that numbers new objects after its own, as the document layer does.
struct Doc {
    // The four bodies become objects 1 to 4 in the order given, which is why the widget is found
    // as object 4. Its first /AP points at object 9, which is not defined here, so a tree that can
    // be walked later must come from the code under test.
    Doc()
        : stream(signtest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                     "<< /Type /Annot /Subtype /Widget /AP << /N 9 0 R >> >>"})),
          file(&stream) {
        file.Load();
        file.SetNewLine("\r\n");
        target.File = &file;
        // The lambda keeps a pointer to this Doc, so a Doc must stay where it was built and
        // outlive its target. The counter is raised before use: the first new object gets number
        // 5. Adding it to the file lets FindObj and PDFResolve reach it through a reference.
        target.NewIndirect = [this](TPDFObject* content) {
            auto* ind = new TPDFIndirect(&file, ++last, 0);
            ind->SetObj(content);
            file.Add(ind);
            created.push_back(ind);
            return ind;
        };
    }
    // Looks the object up anew on each call. The cast is unchecked and holds because object 4 is
    // built as a dictionary above.
    TPDFDictionary* Widget() {
        return static_cast<TPDFDictionary*>(PDFResolve(file.FindObj(4, 0)));
    }

    // Members are built in this order and file receives the address of stream, so stream has to
    // stay declared before it.
    TMemoryStream stream;
    TPDFFile file;
    TPDFAppearanceTarget target;
    // Must equal the number of objects passed to BuildPdf. A lower value would hand out a number
    // that is already taken.
    int last = 4;
    // Bare pointers in order of creation; nothing is freed through this list.
    std::vector<TPDFIndirect*> created;
};

// Accepts a direct value or a reference. A value of another type gives null, which the chained
// calls in the tests do not check between steps.
TPDFDictionary* Dict(TPDFObject* obj) {
    return dynamic_cast<TPDFDictionary*>(PDFResolve(obj));
}
TPDFStream* StreamOf(TPDFObject* obj) {
    return dynamic_cast<TPDFStream*>(PDFResolve(obj));
}

// The serialised value of an object, assembled.
std::string Text(TPDFObject* obj) {
    TMemoryStream ms;
    obj->Write(ms, true);
    return ms.Bytes();
}

// Keeps the stored order, so comparing the result also fixes the order in which the keys are
// written.
std::vector<std::string> Keys(const TPDFDictionary* d) {
    std::vector<std::string> keys;
    for (std::int64_t i = 0; i < d->Count(); ++i) {
        keys.push_back(d->getNames(i));
    }
    return keys;
}

// Drops the line ends and repeated blanks of a serialised value, to compare it as tokens.
std::string Squash(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Line ends count as blanks, and a blank is skipped at the start, after another blank and
        // after an opening bracket. So "<< /A 1\r\n>>" becomes "<</A 1>>".
        const char t = (c == '\r' || c == '\n') ? ' ' : c;
        if (t == ' ' &&
            (out.empty() || out.back() == ' ' || out.back() == '[' || out.back() == '<')) {
            continue;
        }
        // Because repeated blanks never enter the output, a single one at most stands before a
        // closing bracket and one pop is enough.
        if ((t == ']' || t == '>') && !out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        out += t;
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// The nesting is N, then FRM, then the layers n0 and n2 side by side. The pointers are borrowed
// from the loaded file.
struct Tree {
    TPDFStream* N;
    TPDFStream* FRM;
    TPDFStream* n0;
    TPDFStream* n2;
};

// Follows the /XObject resources down from /AP. The levels down to FRM are dereferenced on the way
// and must exist; n0 and n2 come back null if they are missing or are no streams.
Tree Walk(TPDFDictionary* widget) {
    Tree t{};
    TPDFDictionary* ap = Dict(widget->GetItemByName("AP"));
    t.N = StreamOf(ap->GetItemByName("N"));
    TPDFDictionary* nx =
        Dict(Dict(t.N->Dict()->GetItemByName("Resources"))->GetItemByName("XObject"));
    t.FRM = StreamOf(nx->GetItemByName("FRM"));
    TPDFDictionary* fx =
        Dict(Dict(t.FRM->Dict()->GetItemByName("Resources"))->GetItemByName("XObject"));
    t.n0 = StreamOf(fx->GetItemByName("n0"));
    t.n2 = StreamOf(fx->GetItemByName("n2"));
    return t;
}

// Sets the width alone. The height follows from the picture: 144 * 273 / 600 = 65.52, cut to 65.
TPDFStampPlacement Stamp(int width) {
    TPDFStampPlacement stamp;
    stamp.Jpeg = ReadFixture("stamp-600x273.jpg");
    stamp.FixedPosition = true;
    stamp.FixedSize = true;
    stamp.Width = width;
    return stamp;
}

}  // namespace

TEST(SignAppearanceObjects, StampWidgetTreeAndImageAsDocumented) {
    Doc doc;
    TPDFSignatureWidgetProps props(nullptr, 1);
    ApplyStampConfiguration(props, Stamp(144));
    const auto [w, h] = props.WidgetSize();
    BuildWidgetAppearance(props, doc.Widget(), w, h, {"Mario Rossi", "", ""}, std::nullopt,
                          doc.target);

    // The old /AP is replaced by a direct dictionary pointing at N.
    TPDFDictionary* widget = doc.Widget();
    // Key order and count are both compared: /AP is swapped for the new value without leaving a
    // second entry or moving the others.
    ASSERT_EQ(Keys(widget), (std::vector<std::string>{"Type", "Subtype", "AP"}));
    const Tree t = Walk(widget);
    ASSERT_TRUE(t.N && t.FRM && t.n0 && t.n2);

    // Creation order: N, FRM, n0, n2, the font, the background image.
    ASSERT_EQ(doc.created.size(), 6u);
    EXPECT_EQ(doc.created[0]->Obj(), t.N);
    EXPECT_EQ(doc.created[1]->Obj(), t.FRM);
    EXPECT_EQ(doc.created[2]->Obj(), t.n0);
    EXPECT_EQ(doc.created[3]->Obj(), t.n2);

    const std::vector<std::string> formKeys = {"Subtype",  "Matrix",    "Type",  "BBox",
                                               "FormType", "Resources", "Length"};
    // The four forms share one key order, with Length at the end.
    for (TPDFStream* s : {t.N, t.FRM, t.n0, t.n2}) {
        EXPECT_EQ(Keys(s->Dict()), formKeys);
    }
    EXPECT_EQ(Squash(Text(t.N->Dict()->GetItemByName("BBox"))), "[0 0 144 65]");
    EXPECT_EQ(Squash(Text(t.FRM->Dict()->GetItemByName("BBox"))), "[0 0 144 65]");
    EXPECT_EQ(Squash(Text(t.n0->Dict()->GetItemByName("BBox"))), "[0 0 100 100]");
    // The main layer is inset by one unit on each side of the 144 x 65 widget, while N and FRM
    // cover it in full. The empty n0 keeps a 100 x 100 box whatever the widget size.
    EXPECT_EQ(Squash(Text(t.n2->Dict()->GetItemByName("BBox"))), "[1 1 143 64]");
    EXPECT_EQ(Squash(Text(t.n2->Dict()->GetItemByName("Matrix"))), "[1 0 0 1 0 0]");
    EXPECT_EQ(t.N->Stream(), "q 1 0 0 1 0 0 cm /FRM Do Q\r\n");
    EXPECT_EQ(t.FRM->Stream(), "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n\r\n");
    // A percent sign starts a comment in a content stream, so this layer paints nothing.
    EXPECT_EQ(t.n0->Stream(), "% DSBlank\r\n\r\n");
    EXPECT_NE(t.n2->Stream().find("q 66 0 0 66 0 0 cm /BgImg Do Q\r\n"), std::string::npos);

    TPDFDictionary* res = Dict(t.n2->Dict()->GetItemByName("Resources"));
    EXPECT_EQ(Keys(res), (std::vector<std::string>{"Font", "ProcSet", "XObject"}));
    EXPECT_EQ(Squash(Text(res->GetItemByName("ProcSet"))), "[/PDF /Text]");
    TPDFDictionary* font = Dict(Dict(res->GetItemByName("Font"))->GetItemByName("T1_0"));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Squash(Text(font)), "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");

    TPDFStream* image = StreamOf(Dict(res->GetItemByName("XObject"))->GetItemByName("BgImg"));
    ASSERT_NE(image, nullptr);
    // Width and Height are the pixels of the picture and not the 144 x 65 points it is drawn at.
    // Length equals the JPEG size because DCTDecode data is stored without recompression.
    EXPECT_EQ(Squash(Text(image->Dict())),
              "<</Type /XObject /Subtype /Image /Width 600 /Height 273 /Filter /DCTDecode "
              "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                  std::to_string(props.Background.Data.size()) + ">>");
    EXPECT_EQ(image->Stream(), ReadFixture("stamp-600x273.jpg"));
    // Writing stores the new object number back in the properties. Six objects numbered from 5
    // make the image number 10.
    EXPECT_EQ(props.Background.ObjNumber, doc.created[5]->ObjNumber());
}

TEST(SignAppearanceObjects, QuarterTurnDrawsTheMainLayerRotated) {
    // A matrix [a b c d e f] takes (x, y) to (ax + cy + e, bx + dy + f). At 90 degrees (1, 1) goes
    // to (1, 143) and (143, 64) to (64, 1), which stays inside the 65 x 144 widget. The offsets
    // 144 and 65 bring the turned layer back to positive coordinates.
    struct Case {
        int rotate;
        const char* matrix;
    };
    // Widget 65 x 144 on the page (the swap of a 144 x 65 stamp).
    for (const Case c : {Case{90, "[0 -1 1 0 0 144]"}, Case{180, "[-1 0 0 -1 65 144]"},
                         Case{270, "[0 1 -1 0 65 0]"}}) {
        // A fresh document per angle, since building replaces /AP and uses up object numbers.
        Doc doc;
        TPDFSignatureWidgetProps props(nullptr, 1);
        props.SetRotate(c.rotate);
        props.BackgroundStyle = pbsNoBackground;
        props.HideDefaultText = true;
        BuildWidgetAppearance(props, doc.Widget(), 65, 144, {"A", "", ""}, std::nullopt,
                              doc.target);
        const Tree t = Walk(doc.Widget());
        EXPECT_EQ(Squash(Text(t.n2->Dict()->GetItemByName("Matrix"))), c.matrix) << c.rotate;
        EXPECT_EQ(Squash(Text(t.N->Dict()->GetItemByName("BBox"))), "[0 0 65 144]");
        // The box is given before the matrix is applied. For 90 and 270 degrees the long side
        // therefore still lies along x, while a half turn keeps the proportions of the page
        // widget.
        const std::string bbox = c.rotate == 180 ? "[1 1 64 143]" : "[1 1 143 64]";
        EXPECT_EQ(Squash(Text(t.n2->Dict()->GetItemByName("BBox"))), bbox) << c.rotate;
    }
}

TEST(SignAppearanceObjects, AccentedSignerNameGivesTheFontAnEncoding) {
    Doc doc;
    TPDFSignatureWidgetProps props(nullptr, 1);
    ApplyStampConfiguration(props, Stamp(144));
    BuildWidgetAppearance(props, doc.Widget(), 144, 65, {"NICCOLÒ", "", ""}, std::nullopt,
                          doc.target);
    const Tree t = Walk(doc.Widget());
    TPDFDictionary* res = Dict(t.n2->Dict()->GetItemByName("Resources"));
    TPDFDictionary* font = Dict(Dict(res->GetItemByName("Font"))->GetItemByName("T1_0"));
    // One character needs a code, so FirstChar and LastChar are both 128 and Widths has 128 - 128
    // + 1 = 1 entry. The name's last letter is two bytes in UTF-8 but takes a single code.
    EXPECT_EQ(Squash(Text(font)),
              "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding <</Type /Encoding "
              "/BaseEncoding /WinAnsiEncoding /Differences [128 /uni00D2]>> /FirstChar 128 "
              "/LastChar 128 /Widths [778]>>");
}

TEST(SignAppearanceObjects, CustomAppearanceIsUsedVerbatimAndStatusLayersAdded) {
    Doc doc;
    TPDFSignatureWidgetProps props(nullptr, 1);
    props.CustomAppearance = "0 0 1 rg 0 0 10 10 re f\r\n";
    props.ShowVisualStatus = true;
    props.CompressWidgetData = true;
    BuildWidgetAppearance(props, doc.Widget(), 70, 70, {"A", "", ""}, std::nullopt, doc.target);
    const Tree t = Walk(doc.Widget());
    // The content is stored deflated, so it has to be unpacked before comparing. FRM and n3 are
    // compared through Stream() as plain text: CompressWidgetData does not reach them.
    EXPECT_EQ(t.n2->DecompressedStream(), props.CustomAppearance);
    EXPECT_EQ(PDFGetName(t.n2->Dict(), "Filter"), "FlateDecode");
    TPDFDictionary* res = Dict(t.n2->Dict()->GetItemByName("Resources"));
    // The font resource is present although the custom content draws no text.
    EXPECT_NE(Dict(res->GetItemByName("Font"))->GetItemByName("T1_0"), nullptr);
    // Layers paint in the order they are called, so n3 lands on top of the main content and n1
    // beneath it. Both status layers are scaled to a quarter.
    EXPECT_EQ(t.FRM->Stream(),
              "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 0.25 0 0 0.25 0 0 cm /n1 Do Q\r\n"
              "q 1 0 0 1 0 0 cm /n2 Do Q\r\nq 0.25 0 0 0.25 0 0 cm /n3 Do Q\r\n\r\n");
    TPDFDictionary* fx =
        Dict(Dict(t.FRM->Dict()->GetItemByName("Resources"))->GetItemByName("XObject"));
    EXPECT_EQ(Keys(fx), (std::vector<std::string>{"n0", "n1", "n2", "n3"}));
    EXPECT_EQ(StreamOf(fx->GetItemByName("n3"))->Stream(), "% DSUnknown\r\n\r\n");
}

TEST(SignAppearanceObjects, ImageObjectChecks) {
    Doc doc;
    const std::string jpeg = ReadFixture("stamp-600x273.jpg");
    // Returns a valid image each time, so a case that changes one thing can fail for that reason
    // alone.
    const auto jpegImage = [&] {
        TPDFImage image;
        image.SetImageType(pitJPEG);
        image.Data = jpeg;
        image.Width = 600;
        image.Height = 273;
        return image;
    };
    struct Case {
        const char* what;
        std::function<void(TPDFImage&, TPDFAppearanceTarget&)> change;
        int code;
    };
    // The enum casts 7 and 9 stand outside the declared values. A default TPDFImage is JPEG 2000
    // and thus no mask, which makes it unfit as a MaskImage. The last three cases share one code
    // because the picture itself contradicts the properties or cannot be read.
    const Case cases[] = {
        {"closed document", [](TPDFImage&, TPDFAppearanceTarget& t) { t.File = nullptr; }, 0xB0047},
        {"unknown type",
         [](TPDFImage& i, TPDFAppearanceTarget&) { i.SetImageType(static_cast<TPDFImageType>(7)); },
         0xB0055},
        {"mask on a mask",
         [](TPDFImage& i, TPDFAppearanceTarget&) {
             i.SetImageType(pitMask);
             i.AddMaskColorComponent(0, 1);
         },
         0xB0056},
        {"mask image of a colour type",
         [](TPDFImage& i, TPDFAppearanceTarget&) { i.MaskImage = std::make_unique<TPDFImage>(); },
         0xB0056},
        {"bad colour space",
         [](TPDFImage& i, TPDFAppearanceTarget&) {
             i.ColorSpaceType = static_cast<TPDFColorSpaceType>(9);
         },
         0xB0057},
        {"size differs from the picture",
         [](TPDFImage& i, TPDFAppearanceTarget&) { i.Height = 272; }, 0xB0058},
        {"colour space differs from the picture",
         [](TPDFImage& i, TPDFAppearanceTarget&) { i.ColorSpaceType = pcstCMYK; }, 0xB0058},
        {"not a JPEG", [](TPDFImage& i, TPDFAppearanceTarget&) { i.Data = "not a jpeg"; }, 0xB0058},
    };
    for (const Case& c : cases) {
        TPDFImage image = jpegImage();
        // A copy, so that the case which clears File leaves doc.target usable for the next ones.
        // The copied callback still adds to the same document.
        TPDFAppearanceTarget target = doc.target;
        c.change(image, target);
        // The checks have to run before an object is created; otherwise a refused image would
        // leave an unused object in the file.
        const std::size_t before = doc.created.size();
        EXPECT_EQ(ErrorCode([&] { WriteImageObject(image, target); }), c.code) << c.what;
        EXPECT_EQ(doc.created.size(), before) << c.what;
    }

    // Size and colour space left open are taken from the picture.
    TPDFImage gray;
    gray.SetImageType(pitJPEG);
    // Set after the type, because SetImageType can fill in a colour space of its own, as it does
    // for pitCustom.
    gray.ColorSpaceType = pcstNone;
    gray.Data = ReadFixture("gray-40x20.jpg");
    TPDFIndirect* obj = WriteImageObject(gray, doc.target);
    EXPECT_EQ(Squash(Text(static_cast<TPDFStream*>(obj->Obj())->Dict())),
              "<</Type /XObject /Subtype /Image /Width 40 /Height 20 /Filter /DCTDecode "
              "/ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                  std::to_string(gray.Data.size()) + ">>");

    // A soft mask written first and referenced; mask colours as an array.
    TPDFImage masked = jpegImage();
    masked.MaskImage = std::make_unique<TPDFImage>();
    masked.MaskImage->SetImageType(pitMaskInverted);
    masked.MaskImage->Width = 8;
    masked.MaskImage->Height = 1;
    // Eight pixels at one bit each fill exactly one byte.
    masked.MaskImage->Data = std::string(1, '\x0F');
    TPDFIndirect* mobj = WriteImageObject(masked, doc.target);
    const std::string mtext = Squash(Text(static_cast<TPDFStream*>(mobj->Obj())->Dict()));
    // The mask's number is written back into MaskImage while the outer image is written, so it can
    // be read only after the call.
    EXPECT_NE(mtext.find("/Mask " + std::to_string(masked.MaskImage->ObjNumber) + " 0 R"),
              std::string::npos)
        << mtext;
    auto* maskStream = StreamOf(doc.file.FindObj(masked.MaskImage->ObjNumber, 0));
    // Inversion is expressed by /Decode [1 0]. The data stays as given, which the unpacked byte
    // 0x0F confirms.
    EXPECT_EQ(Squash(Text(maskStream->Dict()->GetItemByName("Decode"))), "[1 0]");
    EXPECT_EQ(PDFGetName(maskStream->Dict(), "Filter"), "FlateDecode");
    EXPECT_EQ(maskStream->DecompressedStream(), std::string(1, '\x0F'));

    TPDFImage colours = jpegImage();
    colours.AddMaskColorComponent(1, 2);
    colours.AddMaskColorComponent(3, 4);
    TPDFIndirect* cobj = WriteImageObject(colours, doc.target);
    // The array runs pair by pair, minimum then maximum of each entry, and not all minimums first.
    EXPECT_EQ(Squash(Text(static_cast<TPDFStream*>(cobj->Obj())->Dict()->GetItemByName("Mask"))),
              "[1 2 3 4]");
}
