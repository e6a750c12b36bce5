/*
 * Paints the program's icons with QPainter and hands them out as cached pixmaps and icons.
 * ShellIcon asks ShellPixmap for several sizes; ShellPixmap works out the device pixels, scales a
 * painter so that 100 units fill the picture, and lets Draw choose the shapes. Shapes are laid
 * over each other in call order, so a later one covers an earlier one. The helpers set their own
 * pen and brush and leave them changed, so code that draws after a helper has to set what it
 * needs.
 */
#include "app/ShellIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kInk(0x33, 0x3d, 0x4a);
const QColor kBlue(0x1f, 0x6f, 0xc5);
const QColor kGreen(0x2e, 0x9d, 0x4f);
const QColor kRed(0xd0, 0x3b, 0x32);
const QColor kAmber(0xf2, 0xb1, 0x1b);
const QColor kPaper(0xff, 0xff, 0xff);

// Every shape below is drawn on a 100 x 100 canvas; the painter is scaled to the target size.
void DrawDocument(QPainter& p, const QColor& fold) {
    QPainterPath page;
    page.moveTo(22, 8);
    page.lineTo(62, 8);
    page.lineTo(80, 26);
    page.lineTo(80, 92);
    page.lineTo(22, 92);
    page.closeSubpath();
    p.setPen(QPen(kInk, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kPaper);
    p.drawPath(page);
    // The corner path stays open: the brush fills it as if closed, while the pen adds just the two
    // inner edges, the diagonal being part of the page outline already.
    QPainterPath corner;
    corner.moveTo(62, 8);
    corner.lineTo(62, 26);
    corner.lineTo(80, 26);
    p.setBrush(fold);
    p.drawPath(corner);
}

// Lines are 13 units apart: fromY 40 with count 2 draws at 40 and 53.
void DrawTextLines(QPainter& p, int fromY, int count) {
    p.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < count; ++i) {
        p.drawLine(32, fromY + i * 13, 70, fromY + i * 13);
    }
}

void DrawBadge(QPainter& p, const QColor& fill, int cx, int cy, int r) {
    // The paper-coloured ring separates the badge from the page or bell beneath it.
    p.setPen(QPen(kPaper, 4));
    p.setBrush(fill);
    p.drawEllipse(QPoint(cx, cy), r, r);
}

// The tick scales with r around its centre: for (50, 52) and r 42 it runs from (29, 52) through
// about (45, 68.8) to (73.1, 36).
void DrawCheck(QPainter& p, int cx, int cy, int r, int width) {
    p.setPen(QPen(kPaper, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPolygonF tick;
    tick << QPointF(cx - r * 0.5, cy) << QPointF(cx - r * 0.12, cy + r * 0.4)
         << QPointF(cx + r * 0.55, cy - r * 0.38);
    p.drawPolyline(tick);
}

void DrawCross(QPainter& p, int cx, int cy, int r, int width, const QColor& colour) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    // The cast drops the fraction: r 42 gives 17.64, so 17, and the strokes run from 33 to 67
    // around a centre of 50.
    const int d = static_cast<int>(r * 0.42);
    p.drawLine(cx - d, cy - d, cx + d, cy + d);
    p.drawLine(cx - d, cy + d, cx + d, cy - d);
}

void DrawCircleGlyph(QPainter& p, const QColor& fill, const QString& glyph) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(8, 8, 84, 84));
    QFont f = p.font();
    // A pixel size is in canvas units and shrinks with the painter, whereas a point size would
    // also depend on the resolution: 60 becomes 9.6 pixels in a 16 pixel icon.
    f.setPixelSize(60);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kPaper);
    // The text box starts two units above the circle, which lifts the glyph slightly.
    p.drawText(QRectF(8, 6, 84, 84), Qt::AlignCenter, glyph);
}

void DrawNews(QPainter& p, bool lit) {
    // A bell; the blinking phase fills it and adds a dot.
    QPainterPath bell;
    // The outline goes down the left side and back up the right, mirrored about x = 50; both
    // halves must change together to keep the bell symmetrical.
    bell.moveTo(50, 12);
    bell.cubicTo(28, 12, 26, 34, 26, 52);
    bell.lineTo(16, 72);
    bell.lineTo(84, 72);
    bell.lineTo(74, 52);
    bell.cubicTo(74, 34, 72, 12, 50, 12);
    p.setPen(
        QPen(lit ? QColor(0xb7, 0x7b, 0x00) : kInk, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(lit ? kAmber : kPaper);
    p.drawPath(bell);
    // The clapper reuses the pen and brush of the bell, so it lights up with it.
    p.drawEllipse(QRectF(42, 76, 16, 14));
    if (lit) {
        DrawBadge(p, kRed, 78, 20, 13);
    }
}

void DrawSeal(QPainter& p) {
    p.setPen(QPen(kBlue, 5));
    p.setBrush(kPaper);
    p.drawEllipse(QRectF(6, 6, 88, 88));
    p.setPen(QPen(kBlue, 2));
    p.drawEllipse(QRectF(16, 16, 68, 68));
    QFont f = p.font();
    f.setPixelSize(46);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kBlue);
    p.drawText(QRectF(6, 4, 88, 88), Qt::AlignCenter, QStringLiteral("Z"));
    p.setPen(QPen(kBlue, 4, Qt::SolidLine, Qt::RoundCap));
    // At this height the inner ring is about 52 units wide, which leaves room for the 36 unit
    // line.
    p.drawLine(32, 72, 68, 72);
}

// There is no default case: an enumerator without a case here would give a fully transparent
// picture.
void Draw(QPainter& p, TShellIcon icon) {
    switch (icon) {
        case TShellIcon::SelectFiles:
            DrawDocument(p, QColor(0xdc, 0xe6, 0xf2));
            DrawTextLines(p, 40, 2);
            DrawBadge(p, kBlue, 72, 74, 20);
            // The badge leaves a thinner pen behind, so the plus sign sets its own; its arms reach
            // 11 units from the badge centre at (72, 74).
            p.setPen(QPen(kPaper, 6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(72, 63, 72, 85);
            p.drawLine(61, 74, 83, 74);
            break;
        case TShellIcon::RemoveAll: {
            p.setPen(QPen(kInk, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(QColor(0xe8, 0xec, 0xf0));
            // The body narrows from 52 units at the top to 40 at the bottom; the lid, handle and
            // ribs are separate lines over it.
            QPainterPath bin;
            bin.moveTo(24, 30);
            bin.lineTo(30, 90);
            bin.lineTo(70, 90);
            bin.lineTo(76, 30);
            bin.closeSubpath();
            p.drawPath(bin);
            p.drawLine(16, 26, 84, 26);
            p.drawLine(40, 26, 42, 14);
            p.drawLine(42, 14, 58, 14);
            p.drawLine(58, 14, 60, 26);
            p.drawLine(40, 42, 42, 78);
            p.drawLine(60, 42, 58, 78);
            break;
        }
        case TShellIcon::StopSigning: {
            QPolygonF oct;
            for (int i = 0; i < 8; ++i) {
                // Starting at 22.5 degrees, half of the 45 degree step, puts flat sides at the
                // top, bottom, left and right; the first corner lies near (90.7, 66.8).
                const double a = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
                oct << QPointF(50 + 44 * std::cos(a), 50 + 44 * std::sin(a));
            }
            p.setPen(QPen(kPaper, 4));
            p.setBrush(kRed);
            p.drawPolygon(oct);
            p.setPen(Qt::NoPen);
            p.setBrush(kPaper);
            p.drawRoundedRect(QRectF(32, 32, 36, 36), 4, 4);
            break;
        }
        case TShellIcon::SignFiles: {
            DrawDocument(p, QColor(0xdc, 0xe6, 0xf2));
            DrawTextLines(p, 30, 2);
            // A signature stroke with a pen above it.
            p.setPen(QPen(kBlue, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            QPainterPath stroke;
            stroke.moveTo(30, 78);
            stroke.cubicTo(36, 62, 42, 62, 44, 76);
            stroke.cubicTo(46, 86, 52, 70, 58, 74);
            p.drawPath(stroke);
            // The pen is drawn upright in its own coordinates, then moved and turned. Its tip at
            // (0, 22) lands near (56.4, 75.6), beside the end of the stroke at (58, 74). The
            // restore keeps the rotation from reaching anything drawn later.
            p.save();
            p.translate(72, 60);
            p.rotate(45);
            p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(kAmber);
            p.drawRect(QRectF(-6, -30, 12, 40));
            QPolygonF tip;
            tip << QPointF(-6, 10) << QPointF(6, 10) << QPointF(0, 22);
            p.setBrush(kInk);
            p.drawPolygon(tip);
            p.restore();
            break;
        }
        case TShellIcon::News:
            DrawNews(p, false);
            break;
        case TShellIcon::NewsHighlight:
            DrawNews(p, true);
            break;
        case TShellIcon::RemoveFile:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xe3, 0xe6, 0xea));
            p.drawEllipse(QRectF(10, 10, 80, 80));
            DrawCross(p, 50, 50, 40, 9, QColor(0x8a, 0x2a, 0x24));
            break;
        case TShellIcon::ViewPdf: {
            DrawDocument(p, QColor(0xdc, 0xe6, 0xf2));
            p.setPen(Qt::NoPen);
            p.setBrush(kRed);
            // The label starts at x = 12, left of the page edge at 22, so it overhangs the sheet
            // and must be drawn after it.
            p.drawRoundedRect(QRectF(12, 54, 52, 26), 4, 4);
            QFont f = p.font();
            f.setPixelSize(20);
            f.setBold(true);
            p.setFont(f);
            p.setPen(kPaper);
            p.drawText(QRectF(12, 54, 52, 26), Qt::AlignCenter, QStringLiteral("PDF"));
            break;
        }
        case TShellIcon::ViewSignedPdf:
            DrawDocument(p, QColor(0xd8, 0xee, 0xdf));
            DrawTextLines(p, 36, 2);
            DrawBadge(p, kGreen, 70, 72, 22);
            DrawCheck(p, 70, 72, 22, 6);
            break;
        case TShellIcon::FlagSigned:
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawEllipse(QRectF(8, 8, 84, 84));
            DrawCheck(p, 50, 52, 42, 11);
            break;
        case TShellIcon::FlagNotSigned:
            p.setPen(Qt::NoPen);
            p.setBrush(kRed);
            p.drawEllipse(QRectF(8, 8, 84, 84));
            DrawCross(p, 50, 50, 42, 11, kPaper);
            break;
        case TShellIcon::DlgWarning: {
            QPainterPath tri;
            tri.moveTo(50, 8);
            tri.lineTo(94, 88);
            tri.lineTo(6, 88);
            tri.closeSubpath();
            p.setPen(QPen(QColor(0xb7, 0x7b, 0x00), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(kAmber);
            p.drawPath(tri);
            QFont f = p.font();
            f.setPixelSize(56);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor(0x2b, 0x22, 0x00));
            // The box starts at 26 instead of at the apex, which centres the mark in the wider
            // part of the triangle.
            p.drawText(QRectF(6, 26, 88, 62), Qt::AlignCenter, QStringLiteral("!"));
            break;
        }
        case TShellIcon::DlgError:
            p.setPen(Qt::NoPen);
            p.setBrush(kRed);
            p.drawEllipse(QRectF(8, 8, 84, 84));
            DrawCross(p, 50, 50, 50, 11, kPaper);
            break;
        case TShellIcon::DlgInformation:
            DrawCircleGlyph(p, kBlue, QStringLiteral("i"));
            break;
        case TShellIcon::DlgConfirmation:
            DrawCircleGlyph(p, kBlue, QStringLiteral("?"));
            break;
        case TShellIcon::AppLogo:
            DrawSeal(p);
            break;
    }
}

}  // namespace

QPixmap ShellPixmap(TShellIcon icon, int size) {
    qreal scale = 1.0;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt reports the highest ratio among the screens here, so with mixed screens the picture
        // suits the sharpest one.
        scale = app->devicePixelRatio();
    }
    // Adding a half before the cast rounds to the nearest pixel: size 18 at scale 1.25 is 22.5 and
    // becomes 23.
    const int device = static_cast<int>(size * scale + 0.5);
    // Every list row shows the same few pictures: draw each size once.
    // Kept for the whole run and never destroyed: pixmaps must not outlive the application
    // object in a static destructor.
    static auto* cache = new QHash<QPair<int, int>, QPixmap>;
    // The key holds device pixels, not the requested size: size 24 at scale 2 is stored under 48.
    const QPair<int, int> key(static_cast<int>(icon), device);
    if (const auto found = cache->constFind(key); found != cache->constEnd()) {
        return *found;
    }
    QPixmap pixmap(device, device);
    // A new pixmap has undefined content, so it is cleared before the shapes leave parts of it
    // uncovered.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed further and copied into
        // the cache.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(device / 100.0, device / 100.0);
        Draw(p, icon);
    }
    // Set only after drawing: with the ratio in place earlier, the painter would apply it on top
    // of the scale above and enlarge the shapes twice.
    pixmap.setDevicePixelRatio(scale);
    cache->insert(key, pixmap);
    return pixmap;
}

// The first call for an icon renders its sizes; later calls return the cached icon, a cheap copy
// because Qt shares the data.
QIcon ShellIcon(TShellIcon icon) {
    static auto* cache = new QHash<int, QIcon>;
    if (const auto found = cache->constFind(static_cast<int>(icon)); found != cache->constEnd()) {
        return *found;
    }
    QIcon result;
    // Qt picks the best match among these sizes when it paints, so small icons are drawn at their
    // own size instead of being shrunk from a large one.
    for (int size : {16, 20, 24, 32, 48, 64}) {
        result.addPixmap(ShellPixmap(icon, size));
    }
    cache->insert(static_cast<int>(icon), result);
    return result;
}
