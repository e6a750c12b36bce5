// Composition of the stamp: seal scaling, QR placement, signer lines, rotation, matrix steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImageReader>
#include <filesystem>
#include <fstream>

#include "StampTestSupport.h"
#include "app/GlobalDefinitions.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace fs = std::filesystem;

namespace {

using StampCompose = StampTest;

TStampRequest FactoryRequest(int mode, int side, int placement, bool text = false) {
    TStampRequest r;
    r.SealPath = FactorySealPath();
    r.SignatureMode = mode;
    r.QRText = SampleQRText();
    r.QRSide = side;
    r.QRPlacement = placement;
    r.DrawText = text;
    r.Signer = PreviewSignerData();
    return r;
}

bool SameRegion(const QImage& a, QPoint atA, const QImage& b, QPoint atB, QSize size) {
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (a.pixel(atA + QPoint(x, y)) != b.pixel(atB + QPoint(x, y))) {
                return false;
            }
        }
    }
    return true;
}

bool AllWhite(const QImage& image, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixel(x, y) != kOpaqueWhite) {
                return false;
            }
        }
    }
    return true;
}

// The factory seal: where the QR lands and what is left of the seal around it, for every
// layout. The QR region must hold exactly the scaled symbol; the seal part must be untouched.
TEST_F(StampCompose, FactorySealLayouts) {
    const QImage sealOnly = ComponiTimbroImmagine(FactoryRequest(1, 0, 0));
    ASSERT_EQ(sealOnly.size(), QSize(600, 273));
    const QImage qr = RenderQRCode(SampleQRText())
                          .scaled(243, 243, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);

    struct Case {
        const char* name;
        int side, placement;
        QSize size;
        QPoint qrAt;
        int sealFrom;  // first column of the seal in the stamp
    };
    const Case cases[] = {
        {"overlaid right", 0, 0, {600, 273}, {342, 15}, 0},
        {"overlaid left", 1, 0, {600, 273}, {15, 15}, 0},
        {"beside right", 0, 1, {873, 273}, {615, 15}, 0},
        {"beside left", 1, 1, {873, 273}, {15, 15}, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage stamp = ComponiTimbroImmagine(FactoryRequest(0, c.side, c.placement));
        ASSERT_EQ(stamp.size(), c.size);
        EXPECT_TRUE(SameRegion(stamp, c.qrAt, qr, {0, 0}, {243, 243}));
        if (c.placement == 0) {
            // Seal all round the QR: the row above it and the columns beside it.
            EXPECT_TRUE(SameRegion(stamp, {0, 0}, sealOnly, {0, 0}, {600, 15}));
            EXPECT_TRUE(
                SameRegion(stamp, {c.qrAt.x() - 1, 15}, sealOnly, {c.qrAt.x() - 1, 15}, {1, 243}));
            EXPECT_TRUE(SameRegion(stamp, {c.qrAt.x() + 243, 15}, sealOnly, {c.qrAt.x() + 243, 15},
                                   {1, 243}));
        } else {
            EXPECT_TRUE(SameRegion(stamp, {c.sealFrom, 0}, sealOnly, {0, 0}, {600, 273}));
            const int whiteFrom = c.side == 0 ? 600 : 0;
            EXPECT_TRUE(AllWhite(stamp, QRect(whiteFrom, 0, 15, 273)));
            EXPECT_TRUE(AllWhite(stamp, QRect(c.side == 0 ? 858 : 258 + 600, 0, 15, 273)));
            EXPECT_TRUE(AllWhite(stamp, QRect(c.qrAt.x(), 0, 243, 15)));
        }
    }
}

// A white seal shows exactly where the text goes: only inside the line boxes, bottom up, with
// empty lines taking no room.
TEST_F(StampCompose, SignerLinesFromTheBottomUp) {
    EXPECT_EQ(SignerFontSize(273), 15);
    EXPECT_EQ(SignerLineHeight(15), 18);
    TStampRequest r;
    r.SealPath = WriteSolidImage(files_ / "white.png", 1200, 546);
    r.SignatureMode = 1;
    r.DrawText = true;
    r.Signer.CommonName = "Mario Rossi";
    r.Signer.Organization = "Norvik Srl";
    r.Signer.CodiceFiscale = "RSSMRA80A01H501U";
    r.Signer.Title = "Ing.";
    r.Signer.DataFirma = "2026/12/14 10:30";

    struct Case {
        const char* name;
        std::string organization, title, cf, commonName;
        std::vector<int> tops;
    };
    const Case cases[] = {
        {"all lines",
         "Norvik Srl",
         "Ing.",
         "RSSMRA80A01H501U",
         "Mario Rossi",
         {207, 189, 171, 153, 135}},
        {"no organization, title, fiscal code", "", "", "", "Mario Rossi", {207, 189}},
        {"date only", "", "", "", "", {207}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.Signer.Organization = c.organization;
        r.Signer.Title = c.title;
        r.Signer.CodiceFiscale = c.cf;
        r.Signer.CommonName = c.commonName;
        EXPECT_EQ(SignerLineTops(273, r.Signer), c.tops);
        const QImage stamp = ComponiTimbroImmagine(r);
        for (int top : c.tops) {
            EXPECT_GT(DarkPixels(stamp, QRect(5, top, 595, 18)), 20) << "line at " << top;
        }
        // Nothing above the highest line, nothing in the bottom margin.
        EXPECT_EQ(DarkPixels(stamp, QRect(0, 0, 600, c.tops.back() - 1)), 0);
        EXPECT_EQ(DarkPixels(stamp, QRect(0, 226, 600, 47)), 0);
    }

    r.DrawText = false;  // not even the date
    EXPECT_EQ(DarkPixels(ComponiTimbroImmagine(r), QRect(0, 0, 600, 273)), 0);
}

TEST_F(StampCompose, PAdESModeWritesSealAndTextOnly) {
    TStampRequest r = FactoryRequest(1, 0, 1, true);
    r.OutputPath = (files_ / "stamp.jpg").string();
    ComponiTimbro(r);
    const QImage out(QString::fromStdString(r.OutputPath));
    EXPECT_EQ(out.size(), QSize(600, 273));
    EXPECT_TRUE(DecodeQR(r.OutputPath).empty());
    // Nothing else was left beside the stamp.
    EXPECT_EQ(std::distance(fs::directory_iterator(files_), fs::directory_iterator()), 1);
}

TEST_F(StampCompose, SavedStampCarriesTheQRText) {
    std::string text, digest, time;
    std::array<std::uint8_t, 32> key{};
    ASSERT_TRUE(CostrisciDatiPerQR_Code(SamplePdfPath("lettera.pdf"), text, digest, key, time));
    for (int placement : {0, 1}) {
        TStampRequest r = FactoryRequest(0, 0, placement, true);
        r.QRText = text;
        r.OutputPath = SigningStampPath();
        ComponiTimbro(r);
        const auto decoded = DecodeQR(r.OutputPath);
        ASSERT_EQ(decoded.size(), 1u) << placement;
        EXPECT_EQ(decoded[0], text);
    }
}

// A seal taller than wide leaves no room for a QR code on the right. The document fails with a
// message; the program goes on. On the left, beside the seal, it fits.
TEST_F(StampCompose, TallSealWithQROnTheRightFailsTheDocumentOnly) {
    TStampRequest r = FactoryRequest(0, 0, 0);
    r.SealPath = WriteSolidImage(files_ / "tall.png", 100, 210);  // scaled 600 x 1260
    r.OutputPath = (files_ / "stamp.jpg").string();
    try {
        ComponiTimbro(r);
        FAIL() << "no error";
    } catch (const EStampQRTooLarge& e) {
        EXPECT_STREQ(e.what(), "Il QR-Code generato è troppo grande.");
    }
    EXPECT_FALSE(fs::exists(r.OutputPath));
    r.QRSide = 1;
    r.QRPlacement = 1;
    EXPECT_EQ(ComponiTimbroImmagine(r).size(), QSize(600 + 1230 + 30, 1260));
    r.QRPlacement = 0;  // overlaid on the left: wider than the seal
    EXPECT_THROW(ComponiTimbroImmagine(r), EStampError);
}

// Seal pictures as users pick them: grey, a PNG under a .jpg name, a single pixel, one larger
// than Qt decodes whole (a high-resolution scan; the limit is lowered so a small fixture shows
// it), and files that are no picture at all.
TEST_F(StampCompose, SealPicturesOfAnyKindOrRefusedClearly) {
    QImage grey(300, 100, QImage::Format_Grayscale8);
    grey.fill(128);
    ASSERT_TRUE(grey.save(QString::fromStdString((files_ / "grey.jpg").string()), "JPG"));
    QImage png(300, 150, QImage::Format_ARGB32);
    png.fill(Qt::blue);
    ASSERT_TRUE(png.save(QString::fromStdString((files_ / "png.jpg").string()), "PNG"));
    WriteSolidImage(files_ / "one.jpg", 1, 1);
    WriteSolidImage(files_ / "scan.jpg", 2400, 1000, Qt::darkGreen);  // 9.6 MB decoded
    { std::ofstream(files_ / "corrupt.jpg", std::ios::binary) << "\xFF\xD8\xFF garbage"; }
    { std::ofstream(files_ / "empty.jpg", std::ios::binary); }
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(4);  // MB
    struct Case {
        const char* file;
        QSize stamp;  // empty: refused
    };
    for (const Case& c : {Case{"grey.jpg", {600, 200}}, Case{"png.jpg", {600, 300}},
                          Case{"one.jpg", {600, 600}}, Case{"scan.jpg", {600, 250}},
                          Case{"corrupt.jpg", {}}, Case{"empty.jpg", {}}, Case{"none.jpg", {}}}) {
        TStampRequest r = FactoryRequest(0, 0, 0, true);
        r.SealPath = (files_ / c.file).string();
        if (c.stamp.isEmpty()) {
            EXPECT_THROW(ComponiTimbroImmagine(r), EStampError) << c.file;
            continue;
        }
        try {
            const QImage stamp = ComponiTimbroImmagine(r);
            EXPECT_EQ(stamp.size(), c.stamp) << c.file;
            if (std::string(c.file) == "scan.jpg") {  // the seal itself, not a blank
                EXPECT_EQ(QColor(stamp.pixel(20, 5)).green(), QColor(Qt::darkGreen).green());
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.file << ": " << e.what();
        }
    }
    QImageReader::setAllocationLimit(limit);
}

// A batch keeps the scaled seal from one document to the next. A seal rewritten in place at the
// same size (same file, quite possibly the same time stamps) is what the next stamp shows, and
// so is a seal given as bytes after one given as a file.
TEST_F(StampCompose, ChangedSealIsWhatTheNextStampShows) {
    TStampRequest r = FactoryRequest(1, 0, 0);
    r.SealPath = WriteSolidImage(files_ / "seal.bmp", 300, 100, Qt::red);
    EXPECT_EQ(ComponiTimbroImmagine(r).pixel(300, 100), QColor(Qt::red).rgb());
    const auto size = fs::file_size(r.SealPath);
    WriteSolidImage(files_ / "seal.bmp", 300, 100, Qt::blue);
    ASSERT_EQ(fs::file_size(r.SealPath), size);
    EXPECT_EQ(ComponiTimbroImmagine(r).pixel(300, 100), QColor(Qt::blue).rgb());

    std::ifstream in(WriteSolidImage(files_ / "green.png", 300, 100, Qt::green), std::ios::binary);
    r.SealData.assign(std::istreambuf_iterator<char>(in), {});
    r.SealPath.clear();
    EXPECT_EQ(ComponiTimbroImmagine(r).pixel(300, 100), QColor(Qt::green).rgb());
}

// A picture is written beside its target and renamed over it: a link planted at the target is
// replaced, not written through, and a picture that cannot be written leaves nothing behind.
TEST_F(StampCompose, SavedPictureReplacesTheTargetWhole) {
    const QImage picture = ComponiTimbroImmagine(FactoryRequest(1, 0, 0));
    fs::create_directories(root_ / "elsewhere");
    const fs::path victim = root_ / "elsewhere" / "keep.txt";
    { std::ofstream(victim) << "keep"; }
    const fs::path target = files_ / "stamp.jpg";
    fs::create_symlink(victim, target);
    SaveImageFile(picture, target.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), picture.size());
    EXPECT_EQ(fs::file_size(victim), 4u);

    // A folder in the way fails the rename after the picture was written out.
    fs::create_directories(files_ / "dir.jpg" / "inside");
    EXPECT_THROW(SaveImageFile(picture, (files_ / "dir.jpg").string()), EStampError);
    EXPECT_EQ(std::distance(fs::directory_iterator(files_), fs::directory_iterator()), 2);
}

TEST_F(StampCompose, QuarterTurnsMovePixelsAsThePageTurns) {
    // 3 x 2 picture with distinct pixels, kept lossless in PNG.
    QImage src(3, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            src.setPixel(x, y, qRgb(10 * x, 100 + 10 * y, 50));
        }
    }
    const std::string path = (files_ / "turn.png").string();
    struct Case {
        int code;
        QSize size;
        std::function<QPoint(int, int)> to;
    };
    const Case cases[] = {
        {1, {2, 3}, [](int x, int y) { return QPoint(y, 3 - 1 - x); }},
        {2, {3, 2}, [](int x, int y) { return QPoint(3 - 1 - x, 2 - 1 - y); }},
        {3, {2, 3}, [](int x, int y) { return QPoint(2 - 1 - y, x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(src.save(QString::fromStdString(path)));
        RuotaImmagine(c.code, path);
        const QImage out(QString::fromStdString(path));
        ASSERT_EQ(out.size(), c.size);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(out.pixel(c.to(x, y)), src.pixel(x, y)) << x << "," << y;
            }
        }
    }
    ASSERT_TRUE(src.save(QString::fromStdString(path)));
    const auto before = fs::last_write_time(path);
    RuotaImmagine(0, path);
    EXPECT_EQ(fs::last_write_time(path), before);
}

TEST_F(StampCompose, MatrixStepsRefuseWhatDoesNotFit) {
    QImage bitmap(4, 3, QImage::Format_ARGB32);
    EXPECT_THROW(
        {
            try {
                ScriviMatImage(bitmap, 3, 4, NewMatImage(3, 3));
            } catch (const EStampError& e) {
                EXPECT_STREQ(e.what(), "Error DimW Mat Errata");
                throw;
            }
        },
        EStampError);
    try {
        ScriviMatImage(bitmap, 3, 4, NewMatImage(2, 4));
        ADD_FAILURE();
    } catch (const EStampError& e) {
        EXPECT_STREQ(e.what(), "Error DimH Mat Errata");
    }

    struct Case {
        int qrSize, column, row;
        const char* message;  // nullptr: fits
    };
    const Case cases[] = {
        {11, 0, 0, "Error UnisciImmagini QrCode troppo grande."},
        {4, 5, 5, nullptr},  // ends one short of the last row and column
        {4, 6, 0, "Error UnisciImmagini Posizionamento QrCode fuori dai limiti del timbro."},
        {4, 0, 6, "Error UnisciImmagini Posizionamento QrCode fuori dai limiti del timbro."},
    };
    for (const Case& c : cases) {
        TMatImage stamp = NewMatImage(10, 10);
        TMatImage qr = NewMatImage(c.qrSize, c.qrSize);
        for (auto& row : qr) {
            row.assign(row.size(), 0xFF000000u);
        }
        try {
            UnisciImmagini(stamp, qr, c.column, c.row);
            EXPECT_EQ(c.message, nullptr);
            EXPECT_EQ(stamp[c.row][c.column], 0xFF000000u);
            EXPECT_EQ(stamp[c.row + c.qrSize][c.column], kOpaqueWhite);
        } catch (const EStampError& e) {
            ASSERT_NE(c.message, nullptr);
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // Loading whitens the whole matrix before copying at the offset.
    TMatImage mat = NewMatImage(3, 6);
    mat[0][0] = 0;
    QImage black(2, 2, QImage::Format_ARGB32);
    black.fill(Qt::black);
    CaricaMatImage(black, 2, 2, mat, 3);
    EXPECT_EQ(mat[0][0], kOpaqueWhite);
    EXPECT_EQ(mat[1][4], 0xFF000000u);
    EXPECT_EQ(mat[2][4], kOpaqueWhite);
}

// The signing stamp lives in a folder only this user can enter; a folder planted by someone
// else, or one that others can write in, is refused.
TEST_F(StampCompose, SigningStampFolderIsPrivate) {
    const std::string path = SigningStampPath();
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(fs::path(path).filename(), "QR-CodeTest.jpg");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(folder.c_str(), 0777);
    EXPECT_THROW(SigningStampPath(), EStampError);
    fs::remove(folder);
    fs::create_directories(root_ / "elsewhere");
    ::chmod((root_ / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(root_ / "elsewhere", folder);
    EXPECT_THROW(SigningStampPath(), EStampError);
}

}  // namespace
