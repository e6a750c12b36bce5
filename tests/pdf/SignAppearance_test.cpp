// Widget properties, main layer content, text encoding and JPEG reading of visible signatures.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "SignTestPdf.h"
#include "pdf/PDFCoreErrors.h"
#include "pdf/PDFSignAppearance.h"

namespace {

using signtest::ErrorCode;
using signtest::ReadFixture;

// Ends each item with CR LF, so an empty last item stands for one bare line end after the final
// operator.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

TPDFStampPlacement Stamp600x273(int width) {
    TPDFStampPlacement stamp;
    stamp.Jpeg = ReadFixture("stamp-600x273.jpg");
    stamp.Page = 1;
    stamp.FixedPosition = true;
    stamp.X = 100;
    stamp.Y = 200;
    stamp.FixedSize = true;
    stamp.Width = width;
    return stamp;
}

}  // namespace

TEST(SignAppearance, StampOf600x273AtWidth144GivesTheDocumentedWidgetAndContent) {
    TPDFSignatureWidgetProps props(nullptr, 3);
    // The result is the zero-based index of the chosen page: Page 1 gives 0.
    EXPECT_EQ(ApplyStampConfiguration(props, Stamp600x273(144)), 0);
    const auto [w, h] = props.WidgetSize();
    EXPECT_EQ(w, 144);
    EXPECT_EQ(h, 65);
    // 132 is Print (4) plus Locked (128), the annotation flags set by default.
    EXPECT_EQ(props.AnnotationFlags(), 132);
    EXPECT_EQ(props.Background.Width, 600);
    EXPECT_EQ(props.Background.Height, 273);
    EXPECT_EQ(props.Background.ColorSpaceType, pcstRGB);
    EXPECT_EQ(props.Background.BitsPerComponent, 8);

    TPDFAppearanceTexts texts = DefaultAppearanceTexts(props, TPDFAppearanceTexts{"Mario", "", ""});
    // The encoder must see the same texts that are drawn later, since it assigns codes while it is
    // built.
    TPDFAppearanceTextEncoder encoder(props, texts);
    const std::string content = BuildAppearanceContent(props, w, h, texts, encoder, std::nullopt);
    // The scale is relative to a 70 x 70 widget: 144 / 70 = 2.057 and 65 / 70 = 0.929. The clip
    // uses the unrounded factors, 66 * 2.057 = 135.77 and 66 * 0.929 = 61.29; with the printed
    // 2.06 it would be 135.96. No BT appears, so a stamp is drawn without the default texts.
    EXPECT_EQ(content, Lines({"q", "2.06 0 0 0.93 1 1 cm", "q 66 0 0 66 0 0 cm /BgImg Do Q", "Q",
                              "q", "1.00 0 0 1.00 1 1 cm", "1 1 135.77 61.29 re", "W* n", "q",
                              "1 0 0 1 1 1 cm", "0 0 135.77 61.29 re", "W n", "1 0 0 1 -1 -1 cm",
                              "0 g", "1 i", "Q", "Q", ""}));
}

TEST(SignAppearance, StampPageAndSizeRules) {
    struct Case {
        int page;
        int expectedIndex;
    };
    // Page counts from 1 and the index from 0. Both 0 and a number past the end select the last of
    // the three pages.
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{0, 2}, Case{9, 2}}) {
        TPDFSignatureWidgetProps props(nullptr, 3);
        TPDFStampPlacement stamp = Stamp600x273(144);
        stamp.Page = c.page;
        EXPECT_EQ(ApplyStampConfiguration(props, stamp), c.expectedIndex) << c.page;
        EXPECT_EQ(props.FirstFlaggedPage(), c.expectedIndex);
        EXPECT_TRUE(props.GetPagesToPlaceOn(c.expectedIndex));
    }
    // Without a fixed size the program's font sizes give an 84 point square, whatever the stamp.
    TPDFSignatureWidgetProps props(nullptr, 1);
    TPDFStampPlacement stamp = Stamp600x273(144);
    stamp.FixedSize = false;
    stamp.FixedPosition = false;
    ApplyStampConfiguration(props, stamp);
    EXPECT_TRUE(props.AutoPos);
    EXPECT_EQ(props.WidgetSize(), std::make_pair(84, 84));
    // A quarter turn swaps the sides, which cannot be seen on a square.
    props.SetRotate(90);
    EXPECT_EQ(props.WidgetSize(), std::make_pair(84, 84));

    // A grey picture is declared as what it is, so viewers do not draw it garbled.
    TPDFSignatureWidgetProps grey(nullptr, 1);
    TPDFStampPlacement greyStamp = Stamp600x273(40);
    greyStamp.Jpeg = ReadFixture("gray-40x20.jpg");
    ApplyStampConfiguration(grey, greyStamp);
    EXPECT_EQ(grey.Background.ColorSpaceType, pcstGray);
    EXPECT_EQ(grey.WidgetSize(), std::make_pair(40, 20));

    // The height is cut and not rounded: 65.52 gives 65, where rounding would give 66.
    EXPECT_EQ(StampHeightForWidth(144, 600, 273), 65);
    EXPECT_EQ(StampHeightForWidth(100, 1000, 1000), 100);
}

TEST(SignAppearance, WidgetSizeSwapsOnQuarterTurnsAndRotationIsValidated) {
    TPDFSignatureWidgetProps props(nullptr, 1);
    EXPECT_EQ(props.WidgetSize(), std::make_pair(70, 70));
    // Width and Height count only when AutoSize is off; the 70 x 70 above comes from the automatic
    // size.
    props.AutoSize = false;
    props.Width = 100;
    props.Height = 50;
    struct Case {
        int set;
        int stored;
        bool swapped;
    };
    // Angles are brought into 0 to 270: 450 - 360 = 90 and -90 + 360 = 270. In C++ the remainder
    // of a negative number stays negative, so a bare % 360 would leave -90.
    for (const Case c :
         {Case{0, 0, false}, Case{90, 90, true}, Case{180, 180, false}, Case{270, 270, true},
          Case{450, 90, true}, Case{-90, 270, true}, Case{-360, 0, false}}) {
        // One object serves all the cases. Width and Height stay 100 and 50; the swap happens when
        // WidgetSize is read, so turns do not add up.
        props.SetRotate(c.set);
        EXPECT_EQ(props.Rotate(), c.stored) << c.set;
        EXPECT_EQ(props.WidgetSize(),
                  c.swapped ? std::make_pair(50, 100) : std::make_pair(100, 50));
    }
    // A known angle is stored first, to show that the refused 45 leaves it unchanged.
    props.SetRotate(90);
    EXPECT_EQ(ErrorCode([&] { props.SetRotate(45); }), 0xB0004);
    EXPECT_EQ(props.Rotate(), 90);
}

TEST(SignAppearance, FlagsAndPageSelection) {
    TPDFSignatureWidgetProps props(nullptr, 3);
    EXPECT_EQ(props.AnnotationFlags(), 132);
    props.NoView = true;
    props.LockedContents = true;
    props.Locked = false;
    // Print (4), NoView (32) and LockedContents (512) give 548; Locked (128) is gone.
    EXPECT_EQ(props.AnnotationFlags(), 4 + 32 + 512);

    EXPECT_FALSE(props.ShowOnAllPages());
    // Page 1 is flagged, then all three, then page 0 is cleared. That leaves 1 and 2, so switching
    // off "all pages" keeps index 1 and drops 2.
    props.SetPagesToPlaceOn(1, true);
    props.SetShowOnAllPages(true);
    EXPECT_TRUE(props.ShowOnAllPages());
    props.SetPagesToPlaceOn(0, false);
    props.SetShowOnAllPages(false);  // keeps only the first flagged page
    EXPECT_FALSE(props.GetPagesToPlaceOn(0));
    EXPECT_TRUE(props.GetPagesToPlaceOn(1));
    EXPECT_FALSE(props.GetPagesToPlaceOn(2));
    // The two nearest indexes outside 0 to 2.
    for (int bad : {-1, 3}) {
        EXPECT_EQ(ErrorCode([&] { props.SetPagesToPlaceOn(bad, true); }), 0xB0003);
        EXPECT_EQ(ErrorCode([&] { (void)props.GetPagesToPlaceOn(bad); }), 0xB0003);
    }
    TPDFSignatureWidgetProps none(nullptr, 2);
    none.SetShowOnAllPages(false);
    // Even after switching off on fresh properties, the result is a usable page index and not -1.
    EXPECT_EQ(none.FirstFlaggedPage(), 0);
}

TEST(SignAppearance, TextListAndImageListOperations) {
    TPDFSignatureWidgetTextList list;
    EXPECT_EQ(list.Add(), 0);
    // A null item is refused with -1 and takes no place: the next Add returns 1.
    EXPECT_EQ(list.Add(std::unique_ptr<TPDFSignatureWidgetText>()), -1);
    EXPECT_EQ(list.Add("a", 1, 2, 9), 1);
    EXPECT_EQ(list.Add("b", 1, 2, 9, 7), 2);
    // With one size given, it serves both directions. The five-argument form sets the vertical
    // size apart.
    EXPECT_EQ(list.GetTextData(1).FontSizeY, 9);
    EXPECT_EQ(list.GetTextData(2).FontSizeY, 7);
    EXPECT_EQ(list.GetTextData(2).FontResourceName, "T1_0");
    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetTextData(0).Text, "a");
    // After the deletion two items are left, so 2 is the first index past the end.
    EXPECT_EQ(ErrorCode([&] { list.Delete(2); }), 0xB0003);
    EXPECT_EQ(ErrorCode([&] { (void)list.GetTextData(-1); }), 0xB0003);

    TPDFImage image;
    EXPECT_EQ(image.ImageType(), pitJPEG2000);
    EXPECT_EQ(image.BitsPerComponent, 0);
    // The type sets bit depth and colour space together. Changing it again below overwrites both,
    // so own values have to be assigned after the type.
    image.SetImageType(pitMask);
    EXPECT_EQ(image.BitsPerComponent, 1);
    EXPECT_EQ(image.ColorSpaceType, pcstNone);
    image.SetImageType(pitCustom);
    EXPECT_EQ(image.ColorSpaceType, pcstRGB);
    EXPECT_EQ(image.BitsPerComponent, 8);
    EXPECT_EQ(image.AddMaskColorComponent(1, 5), 0);
    EXPECT_EQ(image.AddMaskColorComponent(7, 9), 1);
    // Minimums and maximums sit in two parallel lists, and a deletion must take the same index
    // from both. What is left is the pair 7 and 9.
    image.DeleteMaskColorComponent(0);
    EXPECT_EQ(image.GetMaskColorComponentsMin(), std::vector<int>{7});
    EXPECT_EQ(image.GetMaskColorComponentsMax(), std::vector<int>{9});
    EXPECT_EQ(ErrorCode([&] { image.DeleteMaskColorComponent(1); }), 0xB0003);

    // Placing an image names it and draws it through an empty text item.
    TPDFSignatureWidgetProps props(nullptr, 1);
    // The arguments are x, y, width and height, whereas the cm operator takes the size first: "40
    // 0 0 20 2 3". The image moves into the properties.
    props.AddImage(std::make_unique<TPDFImage>(), 2, 3, 40, 20);
    ASSERT_EQ(props.Images().size(), 1u);
    const std::string name = props.Images()[0]->ResourceName;
    // rfind with position 0 tries the start alone, so this is a prefix test. The rest of the name
    // varies and is limited to nine characters.
    ASSERT_EQ(name.rfind("ImgRes", 0), 0u);
    EXPECT_LE(name.size(), 6u + 9u);
    ASSERT_EQ(props.CustomText.Count(), 1);
    EXPECT_EQ(props.CustomText.GetTextData(0).CustomData,
              "q 40.00 0 0 20.00 2.00 3.00 cm /" + name + " Do Q\r\n");
    EXPECT_TRUE(props.CustomText.GetTextData(0).Text.empty());
}

TEST(SignAppearance, CharactersAbove127GetCodesFrom128EvenWhenTheTextIsHidden) {
    TPDFSignatureWidgetProps props(nullptr, 1);
    props.HideDefaultText = true;
    const TPDFAppearanceTexts texts{"NICCOLÒ ROSSI", "", ""};
    TPDFAppearanceTextEncoder encoder(props, texts);
    auto enc = encoder.FontEncoding();
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(enc->BaseEncoding, "WinAnsiEncoding");
    EXPECT_EQ(enc->FirstCode, 128);
    EXPECT_EQ(enc->GlyphNames, std::vector<std::string>{"uni00D2"});
    EXPECT_EQ(enc->Widths, std::vector<int>{778});  // Helvetica's O
    // The two UTF-8 bytes of the accented letter become the single code 0x80. Parentheses and the
    // backslash get a backslash in front, since unescaped they would end or alter the PDF string.
    EXPECT_EQ(encoder.Encode("LÒ (x)\\"), std::string("(L\x80 \\(x\\)\\\\)"));

    // Codes follow the order of first appearance over every text; unknown glyphs are 600 wide.
    TPDFSignatureWidgetProps multi(nullptr, 1);
    // The title is read before the custom texts: its two letters take 128 and 129, the euro sign
    // 130 and the snowman 131. The ASCII letters of "and" keep their own codes.
    multi.CustomText.Add("€ and \xe2\x98\x83", 0, 0, 5);
    TPDFAppearanceTextEncoder e2(multi, TPDFAppearanceTexts{"àè", "", ""});
    auto enc2 = e2.FontEncoding();
    ASSERT_TRUE(enc2.has_value());
    EXPECT_EQ(enc2->GlyphNames,
              (std::vector<std::string>{"uni00E0", "uni00E8", "uni20AC", "uni2603"}));
    EXPECT_EQ(enc2->Widths, (std::vector<int>{556, 556, 556, 600}));
    // 129 and 130 are 0x81 and 0x82, so encoding looks up the codes assigned earlier and does not
    // number the characters again.
    EXPECT_EQ(e2.Encode("è€"), std::string("(\x81\x82)"));
}

TEST(SignAppearance, StringFormsWithoutTheBuiltEncoding) {
    TPDFSignatureWidgetProps props(nullptr, 1);
    // Without the built encoding, U+00D2 is written as its single-byte code 0xD2.
    props.AutoAdjustEncoding = false;
    const TPDFAppearanceTexts texts{"Ò", "", ""};
    EXPECT_EQ(TPDFAppearanceTextEncoder(props, texts).Encode("Ò"), std::string("(\xD2)"));
    EXPECT_FALSE(TPDFAppearanceTextEncoder(props, texts).FontEncoding().has_value());
    // The hex string holds UTF-16 big endian units. The last character, U+1F600, needs a pair:
    // 0xF600 remains after taking off 0x10000, its upper ten bits 0x3D give D83D and the lower ten
    // 0x200 give DE00.
    props.SaveStringsInUnicodeEncoding = true;
    EXPECT_EQ(TPDFAppearanceTextEncoder(props, texts).Encode("aÒ\xF0\x9F\x98\x80"),
              "<006100D2D83DDE00>");
    // A sequence past U+10FFFF or an encoded surrogate is no character: its bytes stand for
    // themselves rather than becoming a broken surrogate pair.
    EXPECT_EQ(TPDFAppearanceTextEncoder(props, texts).Encode("\xF4\x90\x80\x80\xED\xA0\x80"),
              "<00F400900080008000ED00A00080>");
    props.SaveStringsInUnicodeEncoding = false;
    // The handler's result is escaped like other text, so its parenthesis comes out with a
    // backslash.
    props.OnConvertStringToAnsi = [](const std::string&) { return std::string("x)"); };
    EXPECT_EQ(TPDFAppearanceTextEncoder(props, texts).Encode("Ò"), "(x\\))");

    // A first font that already has its own encoding switches the built encoding off.
    TPDFSignatureWidgetProps fixed(nullptr, 1);
    auto font = std::make_unique<TPDFSimpleFont>();
    // Even an empty encoding counts as the font's own.
    font->Encoding = TPDFFontEncoding{};
    fixed.AddFont(std::move(font));
    // Building the encoder changes the properties: it clears AutoAdjustEncoding. The font
    // therefore has to be added before this line.
    TPDFAppearanceTextEncoder off(fixed, texts);
    EXPECT_FALSE(fixed.AutoAdjustEncoding);
    EXPECT_FALSE(off.FontEncoding().has_value());
}

TEST(SignAppearance, DefaultTextBlockAndCustomTexts) {
    TPDFSignatureWidgetProps props(nullptr, 1);
    props.BackgroundStyle = pbsNoBackground;
    props.ShowTimestamp = false;
    const TPDFAppearanceTexts texts =
        DefaultAppearanceTexts(props, TPDFAppearanceTexts{"Ada", "l1\r\nl2", "RSA 2048"});
    // The four numbers are x, y, horizontal and vertical size. In the Tm matrix expected below
    // they appear as sizes first, then position.
    props.CustomText.Add("Hi (you)", 5, 6, 8, 9);
    TPDFAppearanceTextEncoder encoder(props, texts);
    const std::string c = BuildAppearanceContent(props, 70, 70, texts, encoder, std::nullopt);

    // Title at x 1 with its baseline at floor(66) - ceil(8.77) - 1 = 56.
    EXPECT_NE(c.find("q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 8.77 0 0 8.77 1.00 "
                     "56.00 Tm\r\n(Ada)Tj\r\nET\r\nQ\r\n"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("0 0 0 0 0 0 Tm\r\n()Tj\r\n"), std::string::npos);
    EXPECT_NE(c.find("(Signer:)Tj"), std::string::npos);
    // The line break in the signer text splits it into two Tj calls. TD moves down 1.2 and also
    // sets the leading to 1.2, so T* moves down by the same amount.
    EXPECT_NE(c.find(" Tm\r\n0 -1.2 TD\r\n(l1)Tj\r\nT*\r\n(l2)Tj\r\nET\r\nQ\r\n"),
              std::string::npos);
    EXPECT_NE(c.find("(Public key:)Tj"), std::string::npos);
    EXPECT_NE(c.find("(RSA 2048)Tj"), std::string::npos);
    // Custom texts come after the default ones, and the closing Q operators restore the states
    // opened around the whole layer.
    EXPECT_NE(
        c.find("0 Tr 8.00 0 0 9.00 5.00 6.00 Tm\r\n(Hi \\(you\\))Tj\r\nET\r\nQ\r\nQ\r\nQ\r\n\r\n"),
        std::string::npos);

    // Without a handler the defaults say so; without AutoText the properties' own values count.
    const auto unknown = DefaultAppearanceTexts(props, std::nullopt);
    EXPECT_EQ(unknown.Title, "UNKNOWN SIGNER");
    EXPECT_EQ(unknown.SignerInfo, "Not available");
    EXPECT_EQ(unknown.AlgorithmInfo, "Unknown");
    // The texts passed in still carry "Ada", but with AutoText off they are ignored in favour of
    // Header.
    props.AutoText = false;
    props.Header = "H";
    EXPECT_EQ(DefaultAppearanceTexts(props, texts).Title, "H");
}

TEST(SignAppearance, TimestampUsesTheCaptionFormat) {
    TPDFSignatureWidgetProps props(nullptr, 1);
    props.BackgroundStyle = pbsNoBackground;
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 2 is March.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    // Lets mktime work out daylight saving for that date. A fixed value could shift the hour where
    // the two disagree. mktime reads local time, so the caption must be formatted in local time
    // too.
    t.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    const TPDFAppearanceTexts texts{"A", "", ""};
    TPDFAppearanceTextEncoder encoder(props, texts);
    EXPECT_NE(
        BuildAppearanceContent(props, 70, 70, texts, encoder, when).find("(2026.03.04 07:05:09)Tj"),
        std::string::npos);
    // "mm" is the month and "nn" the minute. The format is read when the content is built, so
    // changing it after the encoder exists is enough.
    props.DateCaptionFormat = "dd/mm/yy hh.nn";
    EXPECT_NE(
        BuildAppearanceContent(props, 70, 70, texts, encoder, when).find("(04/03/26 07.05)Tj"),
        std::string::npos);
}

TEST(SignAppearance, JpegHeaderIsReadFromTheFrameMarker) {
    const TJpegInfo rgb = ParseJpegHeader(ReadFixture("stamp-600x273.jpg"));
    EXPECT_EQ(rgb.Width, 600);
    EXPECT_EQ(rgb.Height, 273);
    EXPECT_EQ(rgb.Components, 3);
    EXPECT_EQ(rgb.BitsPerComponent, 8);
    const TJpegInfo gray = ParseJpegHeader(ReadFixture("gray-40x20.jpg"));
    EXPECT_EQ(gray.Width, 40);
    EXPECT_EQ(gray.Components, 1);

    const std::string good = ReadFixture("stamp-600x273.jpg");
    // The search starts behind the two byte start marker. FF C0 opens a baseline frame: two bytes
    // of length, one of precision, then the height at offsets 5 and 6 and the width at 7 and 8.
    const std::size_t sof = good.find("\xFF\xC0", 2);
    ASSERT_NE(sof, std::string::npos);
    std::string zeroHeight = good;
    zeroHeight[sof + 5] = 0;
    zeroHeight[sof + 6] = 0;
    // Strings with zero bytes need an explicit length, or they would end at the first zero. The
    // cases range from no data at all to a complete file whose height is 0.
    const std::string bad[] = {
        "",
        "GIF89a....",
        std::string("\xFF\xD8\xFF\xDA\x00\x02", 6),  // scan before any frame
        good.substr(0, sof + 4),                     // cut inside the frame header
        std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6),  // segment longer than the data
        zeroHeight,
    };
    for (const auto& data : bad) {
        EXPECT_EQ(ErrorCode([&] { ParseJpegHeader(data); }), 0xB0058) << data.size();
    }
}

// PDF numbers need a period, so a decimal comma from the locale would break the content stream.
// Values are rounded to two places with trailing zeros kept, and -0.001 loses its minus sign.
TEST(SignAppearance, FixedPointNumbersIgnoreTheLocale) {
    EXPECT_EQ(FormatFixed2(2.0571), "2.06");
    EXPECT_EQ(FormatFixed2(-0.001), "0.00");
    EXPECT_EQ(FormatFixed2(135.771428), "135.77");
    EXPECT_EQ(FormatFixed2(-3.5), "-3.50");
}
