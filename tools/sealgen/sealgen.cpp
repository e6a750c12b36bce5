// Draws the factory seal "zeltaSeal.jpg" (2468 x 1127) and the stamp preview "TimbroFake.jpg".
// The seal keeps its lower left quarter and its right half quiet, because the signer's text is
// written in the first and the QR code is pasted over the second.
#include <zint.h>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <memory>

namespace {

const QColor kDeep(0x1d, 0x4f, 0x91);
const QColor kMid(0x6f, 0x96, 0xc9);
const QColor kPale(0xd9, 0xe4, 0xf3);

void DrawEmblem(QPainter& p, QPointF c, double r) {
    p.setPen(QPen(kDeep, r * 0.07));
    p.setBrush(Qt::white);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(kMid, r * 0.025));
    p.drawEllipse(c, r * 0.80, r * 0.80);
    // Small stars around the inner ring, like an official stamp.
    p.setPen(Qt::NoPen);
    p.setBrush(kMid);
    for (int i = 0; i < 24; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 15.0);
        p.drawEllipse(QPointF(0, -r * 0.895), r * 0.025, r * 0.025);
        p.restore();
    }
    QFont f(QStringLiteral("DejaVu Serif"));
    f.setPixelSize(static_cast<int>(r * 0.95));
    f.setBold(true);
    p.setFont(f);
    p.setPen(kDeep);
    p.drawText(QRectF(c.x() - r, c.y() - r * 1.05, 2 * r, 2 * r), Qt::AlignCenter,
               QStringLiteral("Z"));
    p.setPen(QPen(kDeep, r * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - r * 0.38, c.y() + r * 0.5),
               QPointF(c.x() + r * 0.38, c.y() + r * 0.5));
}

QImage DrawSeal() {
    QImage img(2468, 1127, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Frame hugging the edge (the signer's text starts a few pixels in from the left), and a
    // pale inner line that the text may cross without losing legibility.
    p.setPen(QPen(kDeep, 18));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(9, 9, 2450, 1109), 130, 130);
    p.setPen(QPen(kPale, 8));
    p.drawRoundedRect(QRectF(44, 44, 2380, 1039), 100, 100);

    // A faint wash behind the title area only.
    QPainterPath band;
    band.addRoundedRect(QRectF(120, 110, 1250, 400), 200, 200);
    p.fillPath(band, kPale);

    DrawEmblem(p, QPointF(310, 310), 160);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(150);
    title.setBold(true);
    title.setLetterSpacing(QFont::PercentageSpacing, 102);
    p.setFont(title);
    p.setPen(kDeep);
    p.drawText(QRectF(510, 170, 840, 200), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("ZeltaSign"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(64);
    p.setFont(sub);
    p.setPen(kMid);
    p.drawText(QRectF(518, 360, 840, 100), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Firma digitale PAdES"));

    // A fine rule under the title, ending before the QR area.
    p.setPen(QPen(kMid, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(140, 550), QPointF(1350, 550));
    return img;
}

QImage RenderQr(const char* text) {
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(),
                                                                    &ZBarcode_Delete);
    symbol->symbology = BARCODE_QRCODE;
    symbol->input_mode = UNICODE_MODE;
    symbol->scale = 10;
    symbol->border_width = 1;
    if (ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(text), 0,
                                   0) >= ZINT_ERROR) {
        std::fprintf(stderr, "zint: %s\n", symbol->errtxt);
        return {};
    }
    QImage qr(symbol->bitmap_width, symbol->bitmap_height, QImage::Format_RGB32);
    for (int y = 0; y < symbol->bitmap_height; ++y) {
        for (int x = 0; x < symbol->bitmap_width; ++x) {
            const unsigned char* px = symbol->bitmap + 3 * (y * symbol->bitmap_width + x);
            qr.setPixel(x, y, qRgb(px[0], px[1], px[2]));
        }
    }
    return qr;
}

// The appearance preview: the seal at stamp size with placeholder signer lines and a sample QR
// code on the right, the way the stamp of a Zelta-mode signature looks.
QImage DrawPreview(const QImage& seal) {
    QImage stamp = seal.scaled(600, 273, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&stamp);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int s = (273 / 3) / 6;
    const int l = static_cast<int>(s / 5.0 + s);
    const char* lines[] = {"Firmato il: 2026/01/01 12:00", "Azienda: Organization     ",
                           "Titolo: Title            ", "CF: CodiceFidcale    ",
                           "Firmato da: CommonName       "};
    int y = l + 30;
    for (int i = 0; i < 5; ++i) {
        y += l;
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(s);
        f.setBold(i == 4);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(5, 273 - y, 595, l), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(lines[i]));
    }
    const QImage qr = RenderQr("https://www.zeltasign.it/verifica?doc=ANTEPRIMA-0000000000000000");
    if (!qr.isNull()) {
        const int q = 273 - 30;
        p.drawImage(QRect(600 - q - 15, 15, q, q), qr.scaled(q, q));
    }
    return stamp;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const QImage seal = DrawSeal();
    if (!seal.save(out.filePath(QStringLiteral("zeltaSeal.jpg")), "JPG", 90)) {
        return 1;
    }
    if (!DrawPreview(seal).save(out.filePath(QStringLiteral("TimbroFake.jpg")), "JPG", 92)) {
        return 1;
    }
    if (argc > 2) {
        // Optional PNG copies for looking at the result.
        const QDir look(QString::fromLocal8Bit(argv[2]));
        seal.save(look.filePath(QStringLiteral("zeltaSeal.png")));
        DrawPreview(seal).save(look.filePath(QStringLiteral("TimbroFake.png")));
    }
    return 0;
}
