// Placement arithmetic: ring of pages, default position, page format rule, rotation, frame.
#include "stamp/FormPDFPlaceSignatureCalc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/GestioneIniFile.h"
#include "pdf/PDFSign.h"

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));  // default rounding mode: halves to even
}

// Walks the pages as a ring in both directions. With n = 5, q = 0 and q = 5 both give page 1,
// while q = -1 and q = -6 give page 5. The result lies in 1..n, so callers may subtract 1 and use
// it as an index.
int PaginaDaAnello(int q, int n) {
    // Without pages the modulo below would divide by zero.
    if (n <= 0) {
        return 1;
    }
    if (q >= 0) {
        return (q % n) + 1;
    }
    // Widened before negating, because the negation of the smallest int does not fit in an int.
    const long long magnitude = -static_cast<long long>(q);
    return n - static_cast<int>((magnitude - 1) % n);
}

namespace {

// A negative or zero stored coordinate counts from the far edge.
int AxisPosition(int stored, int size, int pageSize) {
    if (stored > 0) {
        // A stamp that would cross the far edge is pulled back against it: stored 500 with size
        // 150 on a 595 point page gives 445.
        return stored + size > pageSize ? pageSize - size : stored;
    }
    // An offset shorter than the stamp would leave part of it off the page, so it is set flush
    // with the far edge. Stored 0 or -50 with size 150 on 595 points gives 445, whereas -200 gives
    // 395.
    if (std::abs(stored) < size) {
        return pageSize - size;
    }
    // Measured from the far edge of a smaller page than the one it was set for, the stamp would
    // start before the page does: it goes against the near edge instead.
    return std::max(0, pageSize + stored);
}

}  // namespace

void CalcolaPaginaEPosizione(const Rec_GV& settings, int pageCount, double pageWidth,
                             double pageHeight, int& pageNumber, int& x, int& y) {
    pageNumber = PaginaDaAnello(settings.PadesPagePos, pageCount);
    x = AxisPosition(settings.PadesPositionX, settings.PadesDimensionX,
                     static_cast<int>(pageWidth));
    y = AxisPosition(settings.PadesPositionY, settings.PadesDimensionY,
                     static_cast<int>(pageHeight));
}

// Without Keep the first test already decides. MemQuarterTurn starts at -1, which no page rotation
// equals, so nothing matches before a format is memorised. Sizes may differ by up to 20 points:
// from 595 x 842 to 612 x 792 the width passes, but the height differs by 50 and the dialog is
// needed.
bool FormatoPaginaDiverso(const TPlacementState& state, int quarterTurn, int pageHeight,
                          int pageWidth) {
    return !state.Keep || quarterTurn != state.MemQuarterTurn ||
           std::abs(pageHeight - state.MemHeight) > 20 || std::abs(pageWidth - state.MemWidth) > 20;
}

void MemorizzaFormatoPagina(TPlacementState& state, int quarterTurn, int pageHeight,
                            int pageWidth) {
    state.MemQuarterTurn = quarterTurn;
    state.MemHeight = pageHeight;
    state.MemWidth = pageWidth;
}

int RotazionePagina(int rotateDegrees) {
    // The double modulo brings negative angles into 0..359: -90 becomes 270 and gives 3. Angles
    // that are not a multiple of 90 count as unturned.
    switch (((rotateDegrees % 360) + 360) % 360) {
        case 90:
            return 1;
        case 180:
            return 2;
        case 270:
            return 3;
        default:
            return 0;
    }
}

int RotazionePagina(const TPDFDocument& document, int pageIndex) {
    if (pageIndex < 0 || pageIndex >= document.PageInfoCount()) {
        return 0;
    }
    return RotazionePagina(document.GetPageInfo(pageIndex).Rotate());
}

void ConvertiPosizionePerRotazione(int quarterTurn, int w, int h, int pageHeight, int pageWidth,
                                   int& x, int& y) {
    // The originals are copied first because x and y swap roles below. For a quarter turn of 1 on
    // a displayed page 842 wide and 595 high, a 150 x 50 stamp at (100, 40) goes to x = 595 - 40 -
    // 50 = 505 and y = 100, the lower left corner of the turned stamp.
    const int ox = x;
    const int oy = y;
    switch (quarterTurn) {
        case 1:
            x = pageHeight - oy - h;
            y = ox;
            break;
        case 2:
            x = pageWidth - ox - w;
            y = pageHeight - oy - h;
            break;
        case 3:
            x = oy;
            y = pageWidth - ox - w;
            break;
        default:
            break;
    }
}

double CalcolaScala(double pageWidth, double pageHeight, int screenWidth, int screenHeight) {
    double sy = 1.0;
    double sx = 1.0;
    // Room is kept around the page and on the screen. On a 1080 pixel high screen 1010 remain: a
    // page of 842 points needs 917 and stays at 1, one of 1190 needs 1265 and gives about 1.25.
    if (screenHeight - 70 < std::ceil(pageHeight + 75)) {
        sy = (pageHeight + 30 + 45) / (screenHeight - 70);
    }
    if (screenWidth - 70 < std::ceil(pageWidth + 25)) {
        sx = (pageWidth + 25) / (screenWidth - 70);
    }
    // The larger ratio wins, so both sides fit.
    return std::max(sx, sy);
}

void TPlacementFrame::Start(int w, int h, bool zeltaMode, int minimum) {
    // A size missing from the settings (0) would give a frame that cannot be grabbed and a zero
    // ratio that resizing divides by: a missing side takes the other one, or one inch.
    if (w <= 0 || h <= 0) {
        // The filler is the largest of both sides and 72: 0 x 200 becomes 200 x 200, and 0 x 50
        // becomes 72 x 50.
        const int side = std::max({w, h, 72});
        w = w > 0 ? w : side;
        h = h > 0 ? h : side;
    }
    w_ = w;
    h_ = h;
    ratio_ = static_cast<double>(w) / h;
    zelta_ = zeltaMode;
    minimum_ = minimum;
    ResetPointer();
}

// Needs the size from Start. The size in points survives a change of page or scale, and just its
// pixel size is worked out again. The scale must not be zero.
void TPlacementFrame::LoadPage(double scale, int bitmapWidth, int bitmapHeight, double pageHeight) {
    s_ = scale;
    bw_ = bitmapWidth;
    bh_ = bitmapHeight;
    ph_ = pageHeight;
    UpdateFrameSize();
}

void TPlacementFrame::UpdateFrameSize() {
    fw_ = RoundEven(w_ / s_);
    fh_ = RoundEven(h_ / s_);
}

int TPlacementFrame::PageWidthPoints() const {
    return static_cast<int>(bw_ * s_);
}

int TPlacementFrame::PageHeightPoints() const {
    return static_cast<int>(bh_ * s_);
}

// The preview counts y downwards from the top, the settings upwards from the bottom: on an 842
// point page at scale 1, y = 42 puts the lower edge of the frame at pixel 800. The chosen point
// keeps the given values, without a round trip through pixels.
void TPlacementFrame::PlaceAt(int configuredX, int configuredY) {
    x_ = std::trunc(configuredX / s_);
    y_ = std::trunc((ph_ - configuredY) / s_);
    chosenX_ = configuredX;
    chosenY_ = configuredY;
    LimitaPosizione(x_, y_);
}

// The near edge is tested last on both axes, so a frame larger than the page starts at the left
// and at the top.
void TPlacementFrame::LimitaPosizione(double& x, double& y) const {
    if (RoundEven(x) + fw_ > bw_) {
        x = bw_ - fw_;
    }
    if (x < 0) {
        x = 0;
    }
    if (RoundEven(y) > bh_) {
        y = bh_;
    }
    if (fh_ > RoundEven(y)) {
        y = fh_;
    }
}

bool TPlacementFrame::Inside(int px, int py) const {
    return px > x_ && px < x_ + fw_ && py > y_ - fh_ && py < y_;
}

// Moves with the button up decide what the next drag does: from inside the frame it resizes, from
// outside it moves. The decision holds until the button is up again, even when the frame comes to
// lie under the pointer.
bool TPlacementFrame::PointerMove(int px, int py, bool leftHeld) {
    if (!leftHeld) {
        wasInside_ = Inside(px, py);
        cursor_ = wasInside_ ? TPlacementCursor::Resize : TPlacementCursor::Move;
        lastX_ = wasInside_ ? px : 0;
        lastY_ = wasInside_ ? py : 0;
        return false;
    }
    if (!wasInside_) {
        x_ = px;
        y_ = py;
        LimitaPosizione(x_, y_);
        const int pageW = PageWidthPoints();
        const int pageH = PageHeightPoints();
        chosenX_ = RoundEven(x_ * s_);
        if (chosenX_ + fw_ * s_ > pageW) {
            chosenX_ = RoundEven(pageW - fw_ * s_);
        }
        if (chosenX_ < 0) {
            chosenX_ = 0;
        }
        // Still measured from the top here. Keeping it between the frame height and the page
        // height leaves the whole frame on the page once it is flipped to count from the bottom.
        double yPoints = std::min(y_ * s_, static_cast<double>(pageH));
        yPoints = std::max(yPoints, fh_ * s_);
        chosenY_ = RoundEven(pageH - yPoints);
        return true;
    }
    // The root of the horizontal plus vertical travel, not the straight distance. At scale 1 a
    // step takes more than 36 pixels in total. Shorter moves leave lastX_ and lastY_ alone, so a
    // slow drag adds up until it counts.
    const double d = std::sqrt(std::abs(px - lastX_) + std::abs(py - lastY_)) * s_;
    if (d <= 6) {
        return false;
    }
    // The horizontal direction picks growing or shrinking. With ratio 3 and d = 7 the height
    // changes by 7 and the width by 21. A purely vertical move keeps the size.
    if (px > lastX_) {
        w_ += RoundEven(d * ratio_);
        h_ += RoundEven(d);
    } else if (px < lastX_) {
        w_ -= RoundEven(d * ratio_);
        h_ -= RoundEven(d);
    }
    if (zelta_ && (h_ < minimum_ || w_ < minimum_)) {
        h_ = minimum_;
        w_ = RoundEven(minimum_ * ratio_);
    }
    // Without a minimum the stamp still keeps a size.
    if (h_ < 1 || w_ < 1) {
        // Starts from the height that makes the width about 1: ratio 0.5 gives 1 x 2, while ratio
        // 3 gives 3 x 1.
        h_ = std::max(1, RoundEven(1 / ratio_));
        w_ = std::max(1, RoundEven(h_ * ratio_));
    }
    // The frame grows right and up from its fixed lower left corner, so the room is what lies
    // right of x_ and above y_. Limiting the height second can only shrink the width further.
    const double pageW = PageWidthPoints();
    if (w_ > pageW - x_ * s_) {
        w_ = RoundEven(pageW - x_ * s_);
        h_ = RoundEven(w_ / ratio_);
    }
    if (h_ > y_ * s_) {
        h_ = RoundEven(y_ * s_);
        w_ = RoundEven(h_ * ratio_);
    }
    UpdateFrameSize();
    // The next step is measured from here, otherwise the same travel would be applied again.
    lastX_ = px;
    lastY_ = py;
    return true;
}
