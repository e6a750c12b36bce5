// Visible and certification signatures end to end: every output passes pdfsig, qpdf and openssl,
// a rendered page shows the stamp inside the widget and nowhere else, and the transform digests
// written into a certification agree with the signed file read back.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SignTestSupport.h"
#include "SignedPdfCheck.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignTransform.h"

using namespace signcheck;
using namespace signtest;

namespace {

// Fixture documents are signed in memory, written to a temporary folder and run through external
// checkers; the tests then look at the result in two ways. Stamp tests render a page and count red
// pixels inside and outside the widget, while certification tests search the output text or parse
// it again and recompute the digests. SignAndCheck joins the steps and leaves the name of the
// newest signed file in path, which the rendering tests use next. A tweak passed to it sets up the
// signature before signing.
std::string Fixture(const std::string& dir, const std::string& name) {
    return ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/" + dir + "/" + name);
}

// Corners in page coordinates, lower left first, with y growing upwards, unlike the rows of a
// Raster.
struct Rect {
    int x1, y1, x2, y2;
};

// A page rendered at 72 dpi, so one pixel is one point; rows run from the top of the page.
struct Raster {
    int width = 0;
    int height = 0;
    // Three bytes per pixel with no padding between rows, so pixel (x, y) starts at 3 * (y * width
    // + x).
    std::string rgb;

    // Does no bounds check, so x and y must lie within the raster. The bytes are read as unsigned
    // because a signed char could not exceed 170. The limits accept shades near red, since JPEG
    // does not keep colours exactly.
    bool Red(int x, int y) const {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                        3 * (static_cast<std::size_t>(y) * width + x);
        return p[0] > 170 && p[1] < 90 && p[2] < 90;
    }
};

// With -singlefile pdftoppm adds no page number, so the output is outBase plus .ppm, and a second
// call with the same base overwrites it.
Raster Render(const std::string& pdfPath, int page, const std::string& outBase) {
    const auto r =
        signcheck::Run("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                       " -singlefile " + Quote(pdfPath) + " " + Quote(outBase));
    EXPECT_EQ(r.Status, 0) << r.Output;
    std::ifstream in(outBase + ".ppm", std::ios::binary);
    Raster raster;
    std::string magic;
    int maxval = 0;
    in >> magic >> raster.width >> raster.height >> maxval;
    // Exactly one white-space byte separates the header from the pixels. Left unread, it would
    // shift all colour channels by one byte.
    in.get();
    EXPECT_EQ(magic, "P6");
    raster.rgb.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
    in.read(raster.rgb.data(), static_cast<std::streamsize>(raster.rgb.size()));
    return raster;
}

// Red pixels outside the rectangle (page coordinates, one point of slack), and the share of
// the stamp's area (66/70 of the widget from its corner plus one) that is red.
struct StampCheck {
    int strayRed = 0;
    // A fraction from 0 to 1.
    double coverage = 0;
};

// rotate is the page's /Rotate (0 or 90): a page turned by 90 degrees shows user space x
// downwards and y to the right.
StampCheck CheckStamp(const Raster& page, const Rect& r, int rotate = 0) {
    StampCheck out;
    int red = 0;
    int inside = 0;
    // The sampled area is drawn in by one point on each side, so blended edge pixels do not lower
    // the share. For a widget from x 100 to 244 the stamp spans 101 to 236.77 (144 * 66 / 70 =
    // 135.77), and columns 102 to 235 are sampled.
    const double sx1 = r.x1 + 2, sx2 = r.x1 + 1 + (r.x2 - r.x1) * 66.0 / 70 - 1;
    const double sy1 = r.y1 + 2, sy2 = r.y1 + 1 + (r.y2 - r.y1) * 66.0 / 70 - 1;
    for (int row = 0; row < page.height; ++row) {
        for (int col = 0; col < page.width; ++col) {
            // Turns a pixel position into page coordinates. On an upright page row 0 is the top
            // and so has the largest y; on a turned page rows count along x and columns along y.
            const int x = rotate == 90 ? row : col;
            const int y = rotate == 90 ? col : page.height - 1 - row;
            const bool isRed = page.Red(col, row);
            // A pixel is named by its lower edge, so a widget from 100 to 244 fills pixels 100 to
            // 243. Accepting 99 to 244 gives one pixel of slack on both sides.
            const bool inRect = x >= r.x1 - 1 && x <= r.x2 && y >= r.y1 - 1 && y <= r.y2;
            if (isRed && !inRect) {
                ++out.strayRed;
            }
            if (x >= sx1 && x <= sx2 && y >= sy1 && y <= sy2) {
                ++inside;
                red += isRed ? 1 : 0;
            }
        }
    }
    // When no pixel was sampled the result is 0, which avoids dividing by zero and makes the
    // coverage checks fail.
    out.coverage = inside ? static_cast<double>(red) / inside : 0;
    return out;
}

// Reads the rectangle from the raw bytes, so the widget must not sit in a compressed object stream
// and its coordinates must be whole numbers. Without a match all corners are 0.
Rect WidgetRect(const std::string& pdf) {
    // The last /Rect of the file belongs to the newest widget.
    const auto at = pdf.rfind("/Rect [");
    Rect found{};
    if (at != std::string::npos) {
        // "/Rect [" is seven characters long; substr stops at the end of the file if fewer than 64
        // follow.
        std::istringstream in(pdf.substr(at + 7, 64));
        in >> found.x1 >> found.y1 >> found.x2 >> found.y2;
    }
    return found;
}

class VisibleSigning : public ::testing::Test {
  protected:
    void SetUp() override {
        storage.Add(*TestKey().Cert);
        ConfigureHandler(handler, &storage);
    }

    // Returns the signed bytes and points path at the file that holds them. An empty string from
    // CheckSignedPdf means that all checks passed; a failure is recorded, but the test goes on.
    std::string SignAndCheck(const std::string& input, const TTweak& tweak,
                             int expectedSignatures = 1) {
        const std::string out = SignBytes(input, handler, tweak);
        // The counter gives each output its own name, so a path saved from an earlier call still
        // leads to its file.
        path = dir.File("signed-" + std::to_string(++count) + ".pdf");
        WriteFile(path, out);
        TCheckOptions options;
        options.ExpectedSignatures = expectedSignatures;
        EXPECT_EQ(CheckSignedPdf(path, options), "");
        return out;
    }

    // The lambda captures by value, because it runs after this function has returned. No height is
    // given: it follows from the 600 x 273 picture, so a width of 144 gives 65 (65.52 without its
    // fraction).
    static TTweak Stamp(int page, int x, int y, int width, int rotate = 0) {
        return [=](TPDFDocument&, TPDFSignature& sig) {
            sig.Invisible = false;
            TPDFStampPlacement stamp;
            stamp.Jpeg = Fixture("visible", "stamp-600x273.jpg");
            stamp.Page = page;
            stamp.FixedPosition = true;
            stamp.X = x;
            stamp.Y = y;
            stamp.FixedSize = true;
            stamp.Width = width;
            sig.WidgetProps().SetRotate(rotate);
            ApplyStampConfiguration(sig.WidgetProps(), stamp);
        };
    }

    // The handler gets a pointer to this storage, which is therefore declared before it and
    // destroyed after it.
    TMemoryCertStorage storage;
    TPDFAdvancedPublicKeySecurityHandler handler;
    TTempDir dir;
    std::string path;
    int count = 0;
};

}  // namespace

TEST_F(VisibleSigning, StampIsDrawnInsideTheWidgetOnly) {
    const std::string out = SignAndCheck(Fixture("document", "plain.pdf"), Stamp(1, 100, 200, 144));
    const Rect r = WidgetRect(out);
    EXPECT_EQ(r.x1, 100);
    EXPECT_EQ(r.y1, 200);
    EXPECT_EQ(r.x2, 244);
    EXPECT_EQ(r.y2, 265);
    const StampCheck check = CheckStamp(Render(path, 1, dir.File("page")), r);
    EXPECT_EQ(check.strayRed, 0);
    EXPECT_GT(check.coverage, 0.97);
}

TEST_F(VisibleSigning, QuarterTurnedWidgetStaysInItsRectangle) {
    // A 144 x 65 stamp turned by 90 degrees occupies 65 x 144 points on the page.
    const std::string out =
        SignAndCheck(Fixture("document", "plain.pdf"), Stamp(1, 300, 400, 144, 90));
    const Rect r = WidgetRect(out);
    EXPECT_EQ(r.x2 - r.x1, 65);
    EXPECT_EQ(r.y2 - r.y1, 144);
    const Raster page = Render(path, 1, dir.File("page"));
    // The page itself is upright, so the default rotation applies although the widget is turned.
    // Coverage is left out, and the check of the middle pixel shows instead that the picture is
    // there.
    EXPECT_EQ(CheckStamp(page, r).strayRed, 0);
    // The picture fills the rotated widget: its middle is red.
    EXPECT_TRUE(page.Red((r.x1 + r.x2) / 2, page.height - 1 - (r.y1 + r.y2) / 2));
}

TEST_F(VisibleSigning, LastPageAndSeveralPages) {
    const std::string twoPages = Fixture("document", "two-pages.pdf");
    // Page 0 means the last page (turned by 90 degrees in this file).
    SignAndCheck(twoPages, Stamp(0, 50, 60, 100));
    // Kept because the next SignAndCheck call changes path.
    const std::string lastOnly = path;
    // From 50, 60 with width 100; the height is 100 * 273 / 600 = 45.5, cut to 45, so the top edge
    // is at 105.
    const Rect r{50, 60, 150, 105};
    // The first page must not show the stamp, which proves that page 0 was not taken as the first.
    EXPECT_EQ(CheckStamp(Render(lastOnly, 1, dir.File("p1")), r).coverage, 0);
    const StampCheck last = CheckStamp(Render(lastOnly, 2, dir.File("p2")), r, 90);
    EXPECT_EQ(last.strayRed, 0);
    EXPECT_GT(last.coverage, 0.97);

    // The same widget listed on both pages.
    const std::string out = SignAndCheck(twoPages, [](TPDFDocument& doc, TPDFSignature& sig) {
        Stamp(1, 50, 60, 100)(doc, sig);
        sig.WidgetProps().SetShowOnAllPages(true);
    });
    // One rectangle serves both pages, since it is in page coordinates; the second page merely has
    // to be read with its quarter turn.
    for (int page : {1, 2}) {
        const StampCheck c = CheckStamp(Render(path, page, dir.File("q")), r, page == 2 ? 90 : 0);
        EXPECT_EQ(c.strayRed, 0) << page;
        EXPECT_GT(c.coverage, 0.97) << page;
    }
}

TEST_F(VisibleSigning, CertificationDigestsMatchTheSignedFile) {
    for (TPDFDigestMethod method : {dmMD5, dmSHA1}) {
        const std::string out = SignAndCheck(Fixture("document", "plain.pdf"),
                                             [method](TPDFDocument&, TPDFSignature& sig) {
                                                 sig.SignatureType = stMDP;
                                                 sig.MDPHashAlgorithm = method;
                                             });
        // These searches work on the raw output, so they rely on the dictionaries being written
        // uncompressed.
        EXPECT_NE(out.find("/Perms"), std::string::npos);
        EXPECT_NE(out.find("/TransformMethod /DocMDP"), std::string::npos);
        EXPECT_NE(out.find("/Type /SigFieldLock"), std::string::npos);

        // Read the signed file back: each /DigestLocation points at its /DigestValue, which holds
        // the digest of the objects as they now are.
        TMemoryStream stream(out);
        TPDFFile file(&stream);
        file.Load();
        TPDFDictionary* catalog = PDFGetDictionary(file.Trailer(), "Root");
        TPDFDictionary* perms = PDFGetDictionary(catalog, "Perms");
        ASSERT_NE(perms, nullptr);
        TPDFDictionary* sigDict = PDFGetDictionary(perms, "DocMDP");
        ASSERT_NE(sigDict, nullptr);
        TPDFArray* refs = PDFGetArray(sigDict, "Reference");
        ASSERT_NE(refs, nullptr);
        // A certification carries two references, one for DocMDP and one for FieldMDP, as the next
        // test shows by name.
        ASSERT_EQ(refs->Count(), 2);
        // Sizes in raw bytes; in the file each byte takes two hex digits.
        const std::size_t size = method == dmSHA1 ? 20 : 16;
        for (std::int64_t i = 0; i < refs->Count(); ++i) {
            auto* ref = dynamic_cast<TPDFDictionary*>(PDFResolve(refs->Items(i)));
            ASSERT_NE(ref, nullptr);
            const std::string written = PDFGetString(ref, "DigestValue");
            ASSERT_EQ(written.size(), size) << i;
            // The transform, its parameters and the digest method all come from the written
            // dictionary, so the recomputation depends on what a reader would find there.
            const TPDFTransformReference input = ReadTransformReference(ref);
            // The value was computed before the file was complete, so nothing written afterwards
            // may affect what the digest covers.
            EXPECT_EQ(TPDFTransformDigest(&file).Compute(input), written) << i;

            TPDFArray* location = PDFGetArray(ref, "DigestLocation");
            ASSERT_NE(location, nullptr);
            ASSERT_EQ(location->Count(), 2);
            // Counted from the start of the file, and pointing at the opening bracket rather than
            // the first hex digit.
            const auto offset =
                static_cast<std::size_t>(dynamic_cast<TPDFReal*>(location->Items(0))->IntValue());
            const auto length =
                static_cast<std::size_t>(dynamic_cast<TPDFReal*>(location->Items(1))->IntValue());
            EXPECT_EQ(out.substr(offset, 1), "<");
            // For MD5 the 32 digits start at offset + 1, so the closing bracket is the 33rd
            // character from there.
            EXPECT_EQ(out.substr(offset + 1, 2 * size + 1).back(), '>');
            // The reserved room is larger than the value: for MD5 it is 66 bytes, of which the
            // value with its brackets fills 34.
            EXPECT_EQ(length, 2 * 2 * size + 2) << "the whole placeholder is covered";
        }
    }
}

TEST_F(VisibleSigning, DisabledDigestValueIsTheSingleByteAA) {
    const std::string out =
        SignAndCheck(Fixture("document", "plain.pdf"), [](TPDFDocument&, TPDFSignature& sig) {
            sig.SignatureType = stMDP;
            sig.DisableDocMDPTransformDigestValue = true;
        });
    // The digest value is looked for from here onwards, so the test relies on /DigestValue being
    // written after /TransformMethod in each reference. The length 17 below is that of
    // "/DigestValue <AA>".
    const auto docMdp = out.find("/TransformMethod /DocMDP");
    const auto fieldMdp = out.find("/TransformMethod /FieldMDP");
    // A position of npos would make the substr calls below throw, so the test stops here instead.
    ASSERT_NE(docMdp, std::string::npos);
    ASSERT_NE(fieldMdp, std::string::npos);
    EXPECT_EQ(out.substr(out.find("/DigestValue ", docMdp), 17), "/DigestValue <AA>");
    // The setting acts on the DocMDP reference alone; the FieldMDP one keeps its computed digest.
    EXPECT_NE(out.substr(out.find("/DigestValue ", fieldMdp), 17), "/DigestValue <AA>");
}

TEST_F(VisibleSigning, ApprovalAfterCertificationKeepsBothValid) {
    const std::string certified =
        SignAndCheck(Fixture("document", "plain.pdf"), [](TPDFDocument&, TPDFSignature& sig) {
            sig.SignatureType = stMDP;
            sig.AllowedChanges = {sacFillInForms};
        });
    // An empty tweak leaves the signature at its defaults, and both signatures have to pass the
    // check.
    const std::string approved = SignAndCheck(certified, {}, 2);
    // The certified file must be an exact prefix of the new one: the first signature covers those
    // bytes, so the approval may only be appended.
    EXPECT_EQ(approved.compare(0, certified.size(), certified), 0);
    const auto r = signcheck::Run("pdfsig " + Quote(path));
    EXPECT_NE(r.Output.find("Signature #2"), std::string::npos) << r.Output;

    // A visible approval would break the certification in older readers: refused by default.
    try {
        // SignBytes is called directly, as there is no output to check when signing is refused.
        SignBytes(certified, handler, Stamp(1, 100, 100, 100));
        // Without this line the test would pass when no exception is thrown.
        ADD_FAILURE() << "a visible approval after a certification was accepted";
    } catch (const EPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), 0xB011E);
    }
}

TEST_F(VisibleSigning, ApprovalWithFieldLockGetsAFieldMDPReference) {
    const std::string out =
        SignAndCheck(Fixture("document", "plain.pdf"),
                     [](TPDFDocument&, TPDFSignature& sig) { sig.LockAction = fmaAll; });
    EXPECT_NE(out.find("/TransformMethod /FieldMDP"), std::string::npos);
    EXPECT_NE(out.find("/Action /All"), std::string::npos);
    // Locking fields does not turn an approval into a certification, so neither a DocMDP reference
    // nor a /Perms entry may appear.
    EXPECT_EQ(out.find("/TransformMethod /DocMDP"), std::string::npos);
    EXPECT_EQ(out.find("/Perms"), std::string::npos);
}
