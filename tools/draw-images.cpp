// Draws the application's toolbar and preference images (PNG, 1x and 2x).
// Build and run by hand when the artwork changes:
//   g++ -std=c++20 -fPIC draw-images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw-images
//   QT_QPA_PLATFORM=offscreen /tmp/draw-images app/resources/images
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {
// Paints each image from shapes given in code on a 64-unit canvas. main hands save a file name, a
// side in pixels and a drawing, and save runs that drawing once for each scale. The helpers set
// pen and brush as they need and leave them changed, so a drawing sets its own after calling one.
// Later shapes cover earlier ones, which is why badges and arrows come after the box or folder.
const QColor ink(0x3b, 0x4a, 0x5c);
const QColor blue(0x2f, 0x6f, 0xc0);
const QColor green(0x2e, 0x9a, 0x4f);
const QColor red(0xc8, 0x3a, 0x32);
const QColor folder(0xe8, 0xb0, 0x3c);
const QColor paper(0xf6, 0xf6, 0xf2);

using Drawing = std::function<void(QPainter&)>;

// Every drawing works on a 64 x 64 canvas.
void save(const QString& folderPath, const QString& name, int side, const Drawing& draw)
{
    // A side of 16 gives images of 16 and 32 pixels, with painter factors of 0.25 and 0.5. Each
    // pass has its own painter, so pen, brush or transform left by one run cannot reach the next.
    for (int scale : {1, 2}) {
        QImage image(side * scale, side * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(side * scale / 64.0, side * scale / 64.0);
        draw(p);
        // The painter must let go of the image before it is written out.
        p.end();
        image.save(folderPath + "/" + name + (scale == 2 ? "@2x.png" : ".png"));
    }
}

// The two outlines mirror each other about x = 32: each x becomes 64 - x, so the tip at 14 moves
// to 50. A change to one side needs the same change in the other.
void arrow(QPainter& p, bool left, const QColor& colour)
{
    QPainterPath path;
    if (left) {
        path.moveTo(14, 32); path.lineTo(36, 12); path.lineTo(36, 24); path.lineTo(52, 24);
        path.lineTo(52, 40); path.lineTo(36, 40); path.lineTo(36, 52); path.closeSubpath();
    } else {
        path.moveTo(50, 32); path.lineTo(28, 12); path.lineTo(28, 24); path.lineTo(12, 24);
        path.lineTo(12, 40); path.lineTo(28, 40); path.lineTo(28, 52); path.closeSubpath();
    }
    p.fillPath(path, colour);
}

void box(QPainter& p)
{
    p.setPen(QPen(ink, 3));
    p.setBrush(QColor(0xc9, 0xa2, 0x6b));
    p.drawRect(12, 30, 40, 26);
    p.drawLine(12, 38, 52, 38);
}

// x is the centre line and the tip is at y = 34, four units below the top edge of box, so the
// arrow seems to enter it when drawn afterwards.
void downArrow(QPainter& p, int x, const QColor& colour)
{
    QPainterPath path;
    path.moveTo(x, 34); path.lineTo(x - 12, 20); path.lineTo(x - 5, 20); path.lineTo(x - 5, 6);
    path.lineTo(x + 5, 6); path.lineTo(x + 5, 20); path.lineTo(x + 12, 20); path.closeSubpath();
    p.fillPath(path, colour);
}

void folderShape(QPainter& p, qreal x, qreal y, qreal w, qreal h)
{
    p.setPen(QPen(ink, 2.5));
    p.setBrush(folder);
    QPainterPath path;
    // The top edge starts 6 units down and rises to y between 35% and 42% of the width, which
    // makes the step in the folder's outline.
    path.moveTo(x, y + 6); path.lineTo(x + w * 0.35, y + 6); path.lineTo(x + w * 0.42, y);
    path.lineTo(x + w, y); path.lineTo(x + w, y + h); path.lineTo(x, y + h); path.closeSubpath();
    p.drawPath(path);
}

void plus(QPainter& p, qreal cx, qreal cy, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A disc of radius 12 carries two white bars of 14 by 5, crossed at its centre. White brush
    // and no pen remain set afterwards.
    p.drawEllipse(QPointF(cx, cy), 12, 12);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(cx - 7, cy - 2.5, 14, 5));
    p.drawRect(QRectF(cx - 2.5, cy - 7, 5, 14));
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Without an argument the images go to the current folder. A folder that is named must exist,
    // because QImage::save does not create it.
    const QString out = argc > 1 ? argv[1] : ".";

    save(out, "HCBrowseBack", 16, [](QPainter& p) { arrow(p, true, ink); });
    save(out, "HCBrowseForward", 16, [](QPainter& p) { arrow(p, false, ink); });
    save(out, "HCViewIcons", 16, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (int y : {10, 36})
            for (int x : {10, 36})
                p.drawRoundedRect(x, y, 18, 18, 3, 3);
    });
    save(out, "HCViewList", 16, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (int y : {10, 24, 38, 52 - 4}) {
            p.drawRect(8, y, 8, 7);
            p.drawRect(20, y, 36, 7);
        }
    });
    save(out, "HCViewColumns", 16, [](QPainter& p) {
        p.setPen(QPen(ink, 4));
        p.setBrush(Qt::NoBrush);
        p.drawRect(8, 10, 48, 44);
        p.drawLine(24, 10, 24, 54);
        p.drawLine(40, 10, 40, 54);
    });
    save(out, "HCExtract", 16, [](QPainter& p) {
        box(p);
        downArrow(p, 32, green);
    });
    save(out, "HCExtractAll", 16, [](QPainter& p) {
        box(p);
        // The heads span 10 to 34 and 30 to 54, so they touch at the shoulders and merge in one
        // colour.
        downArrow(p, 22, green);
        downArrow(p, 42, green);
    });
    save(out, "HCAddNew", 16, [](QPainter& p) {
        box(p);
        plus(p, 44, 18, blue);
    });
    save(out, "HCDelete", 16, [](QPainter& p) {
        box(p);
        // Replaces the ink pen that box leaves behind.
        p.setPen(QPen(red, 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(34, 6, 54, 26);
        p.drawLine(54, 6, 34, 26);
    });
    save(out, "HCNewFolder", 24, [](QPainter& p) {
        folderShape(p, 6, 18, 50, 38);
        plus(p, 48, 16, blue);
    });
    save(out, "HCNewFolders", 24, [](QPainter& p) {
        folderShape(p, 14, 8, 40, 28);
        // The front folder starts at y = 26 and covers the lower part of the back one, which
        // reaches down to 36.
        folderShape(p, 6, 26, 44, 32);
        plus(p, 50, 46, blue);
    });

    save(out, "HCGeneralPrefs", 32, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // Moves the origin to the centre, so that rotate turns the teeth about the middle of the
        // wheel.
        p.translate(32, 32);
        for (int i = 0; i < 8; ++i) {
            // A tooth runs from 28 to 14 units out; the disc of radius 20 drawn later hides its
            // inner end. Eight turns of 45 degrees complete the circle.
            p.drawRect(QRectF(-5, -28, 10, 14));
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), 20, 20);
        p.setBrush(paper);
        p.drawEllipse(QPointF(0, 0), 8, 8);
    });
    save(out, "HCNewArchivePrefs", 32, [](QPainter& p) {
        box(p);
        p.setPen(QPen(ink, 2));
        p.setBrush(paper);
        p.drawRect(20, 8, 24, 22);
        plus(p, 48, 14, blue);
    });
    save(out, "HCArchivingPrefs", 32, [](QPainter& p) {
        box(p);
        QPainterPath path;
        path.moveTo(32, 36); path.lineTo(20, 22); path.lineTo(27, 22); path.lineTo(27, 4);
        path.lineTo(37, 4); path.lineTo(37, 22); path.lineTo(44, 22); path.closeSubpath();
        p.fillPath(path, blue);
    });
    save(out, "HCExtractingPrefs", 32, [](QPainter& p) {
        folderShape(p, 6, 24, 52, 34);
        downArrow(p, 32, green);
    });
    save(out, "HCUpdatePrefs", 32, [](QPainter& p) {
        // Two arrows chasing each other round a circle.
        p.setPen(QPen(blue, 7, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(12, 12, 40, 40);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arcs cover 20 to 160 and 200 to 340 degrees, leaving two gaps of 40.
        p.drawArc(ring, 20 * 16, 140 * 16);
        p.drawArc(ring, 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        for (int turn : {0, 180}) {
            // Saving and restoring undoes the move and the turn, so the second head is placed from
            // the same starting point, half a circle from the first.
            p.save();
            p.translate(32, 32);
            p.rotate(turn);
            QPainterPath head;
            head.moveTo(9, -20); head.lineTo(23, -10); head.lineTo(24, -27); head.closeSubpath();
            p.drawPath(head);
            p.restore();
        }
    });
    return 0;
}
