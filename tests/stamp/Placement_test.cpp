// Placement of the stamp: ring of pages, default position, page format rule, rotation, frame
// geometry, the dialog over a real rendered page, and the signing step for several documents.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <cmath>
#include <filesystem>

#include "StampTestSupport.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "pdf/PDFCoreStream.h"
#include "pdf/PDFSign.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"
#include "stamp/FormPDFPlaceSignature.h"

namespace fs = std::filesystem;

namespace {

using Placement = StampTest;

TEST(PlacementCalc, PageRingAndDefaultPosition) {
    struct Ring {
        int q, n, page;
    };
    for (const Ring& r : {Ring{-1, 5, 5}, Ring{7, 5, 3}, Ring{-6, 5, 5}, Ring{0, 5, 1},
                          Ring{-2, 5, 4}, Ring{4, 5, 5}, Ring{-5, 5, 1}}) {
        EXPECT_EQ(PaginaDaAnello(r.q, r.n), r.page) << r.q;
    }
    Rec_GV settings;
    settings.PadesDimensionX = 144;
    settings.PadesDimensionY = 65;
    struct Pos {
        int stored, x;
    };
    // A distance from the right edge larger than the page (a setting made for larger paper)
    // keeps the stamp on the page, against the left edge.
    for (const Pos& c : {Pos{0, 451}, Pos{-200, 395}, Pos{500, 451}, Pos{100, 100}, Pos{-100, 451},
                         Pos{-144, 451}, Pos{-595, 0}, Pos{-900, 0}}) {
        settings.PadesPositionX = c.stored;
        settings.PadesPositionY = 30;
        int page = 0, x = 0, y = 0;
        CalcolaPaginaEPosizione(settings, 3, 595.9, 842.0, page, x, y);
        EXPECT_EQ(x, c.x) << c.stored;
        EXPECT_EQ(y, 30);
    }
    settings.PadesPositionY = 0;  // against the top edge
    settings.PadesPagePos = -1;
    int page = 0, x = 0, y = 0;
    CalcolaPaginaEPosizione(settings, 3, 595, 842, page, x, y);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(y, 842 - 65);
    settings.PadesPositionY = -1000;  // below the bottom edge
    CalcolaPaginaEPosizione(settings, 3, 595, 842, page, x, y);
    EXPECT_EQ(y, 0);
}

TEST(PlacementCalc, ScaleOfThePreview) {
    EXPECT_EQ(CalcolaScala(595, 842, 1920, 1080), 1.0);
    const double s = CalcolaScala(595, 842, 1366, 768);
    EXPECT_DOUBLE_EQ(s, 917.0 / 698.0);
    EXPECT_EQ(RoundEven(595 / s), 453);
    EXPECT_EQ(RoundEven(842 / s), 641);
    // A wide page is limited by the screen's width.
    EXPECT_DOUBLE_EQ(CalcolaScala(2000, 300, 1366, 768), 2025.0 / 1296.0);
    EXPECT_EQ(RoundEven(2.5), 2);
    EXPECT_EQ(RoundEven(3.5), 4);
}

TEST(PlacementCalc, FormatRuleAndRotation) {
    TPlacementState state;
    EXPECT_TRUE(FormatoPaginaDiverso(state, 0, 842, 595));  // nothing kept
    MemorizzaFormatoPagina(state, 0, 842, 595);
    EXPECT_TRUE(FormatoPaginaDiverso(state, 0, 842, 595));
    state.Keep = true;
    EXPECT_FALSE(FormatoPaginaDiverso(state, 0, 842, 595));
    EXPECT_FALSE(FormatoPaginaDiverso(state, 0, 862, 615));
    EXPECT_FALSE(FormatoPaginaDiverso(state, 0, 822, 575));
    EXPECT_TRUE(FormatoPaginaDiverso(state, 0, 863, 595));
    EXPECT_TRUE(FormatoPaginaDiverso(state, 0, 842, 574));
    EXPECT_TRUE(FormatoPaginaDiverso(state, 1, 842, 595));

    for (auto [deg, code] :
         {std::pair{0, 0}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}, {45, 0}}) {
        EXPECT_EQ(RotazionePagina(deg), code) << deg;
    }
    struct Conv {
        int code, x, y;
    };
    // Chosen at (100, 50), 144 x 65, on a displayed page 842 x 595.
    for (const Conv& c : {Conv{0, 100, 50}, Conv{1, 480, 100}, Conv{2, 842 - 100 - 144, 480},
                          Conv{3, 50, 842 - 100 - 144}}) {
        int x = 100, y = 50;
        ConvertiPosizionePerRotazione(c.code, 144, 65, 595, 842, x, y);
        EXPECT_EQ(x, c.x) << c.code;
        EXPECT_EQ(y, c.y) << c.code;
    }
}

TEST(PlacementCalc, FrameStaysInsideThePreview) {
    TPlacementFrame f;
    f.Start(100, 50, false, 0);
    f.LoadPage(1.0, 400, 300, 300);
    struct Case {
        double x, y, limX, limY;
    };
    for (const Case& c : {Case{350, 20, 300, 50}, Case{-5, 400, 0, 300}, Case{10, 100, 10, 100},
                          Case{300, 50, 300, 50}}) {
        double x = c.x, y = c.y;
        f.LimitaPosizione(x, y);
        EXPECT_EQ(x, c.limX);
        EXPECT_EQ(y, c.limY);
    }
    // The configured position maps to an anchor at the frame's lower left corner.
    f.PlaceAt(30, 40);
    EXPECT_EQ(f.AnchorX(), 30);
    EXPECT_EQ(f.AnchorY(), 260);
    EXPECT_EQ(f.ChosenX(), 30);
    EXPECT_EQ(f.ChosenY(), 40);
}

TEST(PlacementCalc, DragMovesFromOutsideAndResizesFromInside) {
    TPlacementFrame f;
    f.Start(100, 50, false, 0);
    f.LoadPage(2.0, 300, 400, 800);  // 600 x 800 points at two points per pixel
    f.PlaceAt(0, 0);                 // frame 50 x 25 pixels, anchor (0, 400)
    ASSERT_EQ(f.FrameWidth(), 50);

    // Button down outside the frame: the frame follows the pointer.
    f.PointerMove(200, 100, false);
    EXPECT_EQ(f.Cursor(), TPlacementCursor::Move);
    EXPECT_TRUE(f.PointerMove(120, 200, true));
    EXPECT_EQ(f.ChosenX(), 240);
    EXPECT_EQ(f.ChosenY(), 800 - 400);
    EXPECT_TRUE(f.PointerMove(290, 10, true));  // pushed back inside on the right and top
    EXPECT_EQ(f.AnchorX(), 250);
    EXPECT_EQ(f.AnchorY(), 25);
    EXPECT_EQ(f.ChosenX(), 500);
    EXPECT_EQ(f.ChosenY(), 750);

    // Button down inside: small moves add up until they make a step (d > 6 points).
    f.PointerMove(120, 200, true);  // back to a roomy place
    f.PointerMove(130, 190, false);
    ASSERT_EQ(f.Cursor(), TPlacementCursor::Resize);
    EXPECT_FALSE(f.PointerMove(131, 191, true));  // sqrt(2) * 2
    EXPECT_FALSE(f.PointerMove(134, 190, true));  // sqrt(4) * 2 = 4
    EXPECT_FALSE(f.PointerMove(139, 190, true));  // sqrt(9) * 2 = 6: still nothing
    EXPECT_TRUE(f.PointerMove(140, 190, true));   // sqrt(10) * 2 = 6.32
    EXPECT_EQ(f.H(), 50 + 6);
    EXPECT_EQ(f.W(), 100 + RoundEven(6.3245553 * 2));
    EXPECT_EQ(f.ChosenX(), 240);  // the corner stays
    const int w = f.W();
    EXPECT_TRUE(f.PointerMove(100, 190, true));  // back left: shrinks
    EXPECT_LT(f.W(), w);

    // Zelta mode keeps the minimum; every mode keeps the frame on the page.
    TPlacementFrame z;
    z.Start(200, 100, true, 97);
    z.LoadPage(1.0, 600, 800, 800);
    z.PlaceAt(400, 300);
    z.PointerMove(410, 490, false);
    EXPECT_TRUE(z.PointerMove(310, 390, true));  // d = sqrt(200): shrink by 14
    EXPECT_EQ(z.H(), 97);
    EXPECT_EQ(z.W(), 194);
    z.PointerMove(600, 490, true);  // grows past the right edge: limited to it
    EXPECT_EQ(z.W(), 200);
    EXPECT_EQ(z.H(), 100);

    // A stored size of zero (a settings file without it) still resizes to a real stamp.
    for (const bool zelta : {true, false}) {
        TPlacementFrame e;
        e.Start(0, 65, zelta, 97);
        e.LoadPage(1.0, 600, 800, 800);
        e.PlaceAt(100, 300);
        e.PointerMove(101, 499, false);
        e.PointerMove(80, 479, true);  // shrink
        EXPECT_GE(e.W(), 1) << zelta;
        EXPECT_GE(e.H(), 1) << zelta;
        EXPECT_LE(e.W(), 500) << zelta;
        EXPECT_LE(e.H(), 500) << zelta;
    }
}

// The dialog on a rendered page: the frame is dragged with synthetic pointer events.
class PlacementDialog : public StampTest {
  protected:
    void SetUp() override {
        StampTest::SetUp();
        GD_Config.PadesDimensionX = 144;
        GD_Config.PadesDimensionY = 65;
        state_.FileName = WritePdf(files_ / "doc.pdf", {{595, 842, 0}, {842, 595, 0}});
        state_.PageCount = 2;
        state_.PageNumber = 1;
        state_.ConfX = 100;
        state_.ConfY = 100;
        dialog_.SetState(&state_);
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QWidget* img = dialog_.findChild<QWidget*>(QStringLiteral("ImgPaginaPdf"));
        ASSERT_NE(img, nullptr);
        const QPointF global = img->mapToGlobal(QPointF(at));
        QMouseEvent event(type, QPointF(at), global,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(img, &event);
    }

    TPlacementState state_;
    TFrmPDFPlaceSignature dialog_;
};

TEST_F(PlacementDialog, DragTheFrameAndConfirm) {
    dialog_.show();
    QApplication::processEvents();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const double s = CalcolaScala(595, 842, screen.width(), screen.height());
    const QImage& preview = dialog_.Preview();
    const int bw = RoundEven(595 / s);
    const int bh = RoundEven(842 / s);
    ASSERT_EQ(QSize(preview.width(), preview.height()) / preview.devicePixelRatio(), QSize(bw, bh));
    EXPECT_EQ(dialog_.windowTitle(), "Selezionare la posizione della firma");
    // The page's black square (20..70 points from the lower left corner) is on the preview.
    EXPECT_GT(DarkPixels(preview, QRect(RoundEven(30 / s), RoundEven((842 - 60) / s), 5, 5), 60),
              20);
    // The red frame at the configured position.
    const QPoint corner(static_cast<int>(100 / s), static_cast<int>((842 - 100) / s));
    EXPECT_EQ(preview.pixel(corner + QPoint(5, 0)), qRgb(255, 0, 0));

    Mouse(QEvent::MouseMove, {bw - 20, 20}, Qt::NoButton);  // outside the frame
    Mouse(QEvent::MouseButtonPress, {bw - 20, 20}, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {150, 300}, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {200, 400}, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {200, 400}, Qt::NoButton);
    const QImage& moved = dialog_.Preview();
    EXPECT_EQ(moved.pixel(QPoint(210, 400)), qRgb(255, 0, 0));
    EXPECT_NE(moved.pixel(corner + QPoint(5, 0)), qRgb(255, 0, 0));  // the old frame is gone

    dialog_.findChild<QCheckBox*>(QStringLiteral("Cb_MantieniPerTuttiDocumenti"))->setChecked(true);
    dialog_.findChild<QPushButton*>(QStringLiteral("Sb_OkPosition"))->click();
    EXPECT_EQ(dialog_.result(), mrOk);
    EXPECT_EQ(state_.PosX, RoundEven(200 * s));
    EXPECT_EQ(state_.PosY, RoundEven(static_cast<int>(bh * s) - 400 * s));
    EXPECT_EQ(state_.W, 144);
    EXPECT_EQ(state_.H, 65);
    EXPECT_EQ(state_.PageNumber, 1);
    EXPECT_TRUE(state_.Keep);
    EXPECT_FALSE(state_.Stop);

    // Shown again and confirmed at once: the configured position, the boxes unticked.
    dialog_.show();
    QApplication::processEvents();
    EXPECT_FALSE(
        dialog_.findChild<QCheckBox*>(QStringLiteral("Cb_MantieniPerTuttiDocumenti"))->isChecked());
    dialog_.findChild<QPushButton*>(QStringLiteral("Sb_OkPosition"))->click();
    EXPECT_EQ(state_.PosX, 100);
    EXPECT_EQ(state_.PosY, 100);
    EXPECT_FALSE(state_.Keep);
}

TEST_F(PlacementDialog, OtherPageSaveInSettingsAndCancel) {
    GD_Config.PadesPositionX = -200;
    GD_Config.PadesPositionY = 100;
    GD_Config.PadesPagePos = -1;
    dialog_.show();
    QApplication::processEvents();
    dialog_.findChild<QSpinBox*>(QStringLiteral("Sb_SelettorePagina"))->setValue(2);
    QApplication::processEvents();
    const QImage& preview = dialog_.Preview();
    EXPECT_GT(preview.width() / preview.devicePixelRatio(),
              preview.height() / preview.devicePixelRatio());  // the landscape page
    dialog_.findChild<QCheckBox*>(QStringLiteral("Cb_SalvaInConfigurazione"))->setChecked(true);
    dialog_.findChild<QPushButton*>(QStringLiteral("Sb_OkPosition"))->click();
    EXPECT_EQ(state_.PageNumber, 2);
    EXPECT_EQ(state_.PageWidth, 842);
    // Stored relative to the right edge and the last page, as they were.
    EXPECT_EQ(GD_Config.PadesPositionX, 100 - 842);
    EXPECT_EQ(GD_Config.PadesPositionY, 100);
    EXPECT_EQ(GD_Config.PadesPagePos, -1);
    ASSERT_TRUE(fs::exists(GD_IniFileName));

    dialog_.show();
    QApplication::processEvents();
    dialog_.findChild<QPushButton*>(QStringLiteral("Sb_AnnullaFirma"))->click();
    EXPECT_EQ(dialog_.result(), mrCancel);
    EXPECT_TRUE(state_.Stop);
    EXPECT_FALSE(state_.Keep);
}

// Answers the signing step's placement question without widgets.
class TAnsweringPort : public TPlacementDialogPort {
  public:
    int ShowPlacement(TPlacementState& state) override {
        ++shown;
        seen = state;
        if (!accept) {
            state.Stop = true;
            return mrCancel;
        }
        state.PosX = 100;
        state.PosY = 50;
        state.W = 144;
        state.H = 65;
        state.Keep = keep;
        return mrOk;
    }
    int shown = 0;
    bool accept = true;
    bool keep = true;
    TPlacementState seen;
};

struct TOpenedPdf {
    explicit TOpenedPdf(const std::string& path) : stream(path, TFileStream::fmOpenRead) {
        doc.Open(stream);
    }
    TFileStream stream;
    TPDFDocument doc;
};

TEST_F(Placement, SigningStepKeepsPositionWhileTheFormatHolds) {
    GD_Config.PadesDimensionX = 144;
    GD_Config.PadesDimensionY = 65;
    GD_Config.PadesPositionX = 0;
    GD_Config.PadesPositionY = 30;
    GD_Config.PadesPagePos = 0;
    const std::string stamp = (files_ / "stamp.png").string();
    TPlacementState state;
    TAnsweringPort port;
    TStampPosition pos;

    const std::string a = WritePdf(files_ / "a.pdf", {{595, 842, 0}});
    {
        TOpenedPdf pdf(a);
        WriteSolidImage(stamp, 600, 273);
        ASSERT_TRUE(PosizionaTimbro(a, pdf.doc, stamp, state, port, pos));
    }
    EXPECT_EQ(port.shown, 1);
    EXPECT_EQ(port.seen.ConfX, 451);
    EXPECT_EQ(port.seen.ConfY, 30);
    EXPECT_EQ(pos.X, 100);
    EXPECT_EQ(pos.Y, 50);
    EXPECT_EQ(pos.Width, 144);
    EXPECT_TRUE(prompts_.messages.empty());

    // 20 points wider and taller: the kept position, no dialog.
    const std::string b = WritePdf(files_ / "b.pdf", {{615, 862, 0}});
    {
        TOpenedPdf pdf(b);
        ASSERT_TRUE(PosizionaTimbro(b, pdf.doc, stamp, state, port, pos));
    }
    EXPECT_EQ(port.shown, 1);
    EXPECT_EQ(pos.X, 100);

    // 21 points: the message, then the dialog again.
    const std::string c = WritePdf(files_ / "c.pdf", {{616, 842, 0}});
    {
        TOpenedPdf pdf(c);
        ASSERT_TRUE(PosizionaTimbro(c, pdf.doc, stamp, state, port, pos));
    }
    EXPECT_EQ(port.shown, 2);
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0],
              "Il formato della pagina è diverso da quello precedente, il Timbro va "
              "riposizionato");

    // A page turned by 90 degrees: shown as 842 x 595; the stamp file is turned and the
    // position converted into the unrotated page.
    const std::string d = WritePdf(files_ / "d.pdf", {{595, 842, 90}});
    {
        TOpenedPdf pdf(d);
        ASSERT_TRUE(PosizionaTimbro(d, pdf.doc, stamp, state, port, pos));
    }
    EXPECT_EQ(port.seen.PageWidth, 842);
    EXPECT_EQ(port.seen.PageHeight, 595);
    EXPECT_EQ(pos.QuarterTurn, 1);
    EXPECT_EQ(pos.X, 480);
    EXPECT_EQ(pos.Y, 100);
    EXPECT_EQ(pos.Width, 65);
    EXPECT_EQ(pos.Height, 144);
    EXPECT_EQ(QImage(QString::fromStdString(stamp)).size(), QSize(273, 600));

    // Cancel: not signed, the batch is told to stop.
    port.accept = false;
    {
        TOpenedPdf pdf(a);
        EXPECT_FALSE(PosizionaTimbro(a, pdf.doc, stamp, state, port, pos));
    }
    EXPECT_TRUE(state.Stop);
}

}  // namespace
