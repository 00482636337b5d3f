// Draws Quillory's icons with QPainter so they can be regenerated without an
// image editor. Usage: make-icons OUTPUT_DIR
//
// Button icons are designed on a 32-unit grid and rendered at 1x and 2x (the
// @2x files Qt loads on high-dpi screens). Strokes are placed so their edges
// fall on pixel boundaries at both sizes, which keeps the 32 px icons crisp.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <QTextStream>

#include <functional>

namespace {

const QColor kGreen(0x2e, 0x9e, 0x5b);
const QColor kGreenDark(0x1f, 0x7a, 0x44);
const QColor kGreenLight(0xd8, 0xf0, 0xe1);
const QColor kGrey(0x3c, 0x43, 0x48);
const QColor kGreyMid(0x8a, 0x93, 0x99);
const QColor kPaper(0xff, 0xff, 0xff);
const QColor kSun(0xf2, 0xb7, 0x33);

using Painter = std::function<void(QPainter&)>;

QPen strokePen(const QColor& colour, qreal width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawMicrophone(QPainter& p)
{
    // Capsule.
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRoundedRect(QRectF(11, 2, 10, 18), 5, 5);

    // Grille slots give the capsule its "microphone" read at small sizes.
    p.setPen(strokePen(kPaper, 1.0));
    p.drawLine(QPointF(14, 8.5), QPointF(18, 8.5));
    p.drawLine(QPointF(14, 11.5), QPointF(18, 11.5));
    p.drawLine(QPointF(14, 14.5), QPointF(18, 14.5));

    // Holder, stem and foot.
    p.setPen(strokePen(kGrey, 2.0));
    p.setBrush(Qt::NoBrush);
    QPainterPath holder;
    holder.moveTo(7, 13);
    holder.lineTo(7, 15);
    holder.arcTo(QRectF(7, 7, 18, 17), 180, 180);
    holder.lineTo(25, 13);
    p.drawPath(holder);
    p.drawLine(QPointF(16, 24), QPointF(16, 29));
    p.drawLine(QPointF(11, 29), QPointF(21, 29));
}

void drawPicture(QPainter& p)
{
    const QRectF frame(3, 5, 26, 22);

    p.setPen(Qt::NoPen);
    p.setBrush(kGreenLight);
    p.drawRoundedRect(frame, 3, 3);

    // Landscape, clipped to the inside of the frame.
    p.save();
    QPainterPath inside;
    inside.addRoundedRect(frame, 3, 3);
    p.setClipPath(inside);

    p.setBrush(kSun);
    p.drawEllipse(QPointF(22, 11.5), 2.5, 2.5);

    QPainterPath back;
    back.moveTo(12, 27);
    back.lineTo(21, 16);
    back.lineTo(30, 27);
    back.closeSubpath();
    p.setBrush(kGreen);
    p.drawPath(back);

    QPainterPath front;
    front.moveTo(2, 27);
    front.lineTo(11, 14);
    front.lineTo(20, 27);
    front.closeSubpath();
    p.setBrush(kGreenDark);
    p.drawPath(front);
    p.restore();

    p.setPen(strokePen(kGrey, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 2, 2);
}

void drawSheet(QPainter& p, const QRectF& r, const QColor& border, const QColor& lines)
{
    p.setPen(strokePen(border, 2.0));
    p.setBrush(kPaper);
    p.drawRoundedRect(r, 2, 2);

    if (lines.isValid()) {
        p.setPen(strokePen(lines, 2.0));
        const qreal left = r.left() + 4;
        const qreal right = r.right() - 4;
        for (int i = 0; i < 3; ++i) {
            const qreal y = r.top() + 5 + i * 4;
            p.drawLine(QPointF(left, y), QPointF(i == 2 ? right - 3 : right, y));
        }
    }
}

void drawCopy(QPainter& p)
{
    drawSheet(p, QRectF(5, 3, 15, 19), kGreyMid, QColor());
    drawSheet(p, QRectF(12, 10, 15, 19), kGreen, kGreen);
}

// The application icon is designed on a 256-unit grid: a quill writing over a
// sheet of text on a green tile.
void drawApplication(QPainter& p)
{
    const QRectF tile(12, 12, 232, 232);
    QLinearGradient tileFill(tile.topLeft(), tile.bottomLeft());
    tileFill.setColorAt(0, QColor(0x38, 0xb2, 0x6a));
    tileFill.setColorAt(1, kGreenDark);
    p.setPen(Qt::NoPen);
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 48, 48);

    // Sheet with a folded corner.
    const qreal fold = 36;
    const QRectF sheet(58, 40, 124, 168);
    QPainterPath paper;
    paper.moveTo(sheet.left() + 8, sheet.top());
    paper.lineTo(sheet.right() - fold, sheet.top());
    paper.lineTo(sheet.right(), sheet.top() + fold);
    paper.lineTo(sheet.right(), sheet.bottom() - 8);
    paper.quadTo(sheet.right(), sheet.bottom(), sheet.right() - 8, sheet.bottom());
    paper.lineTo(sheet.left() + 8, sheet.bottom());
    paper.quadTo(sheet.left(), sheet.bottom(), sheet.left(), sheet.bottom() - 8);
    paper.lineTo(sheet.left(), sheet.top() + 8);
    paper.quadTo(sheet.left(), sheet.top(), sheet.left() + 8, sheet.top());
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawPath(paper.translated(0, 6));
    p.setBrush(kPaper);
    p.drawPath(paper);

    QPainterPath corner;
    corner.moveTo(sheet.right() - fold, sheet.top());
    corner.lineTo(sheet.right() - fold, sheet.top() + fold - 6);
    corner.quadTo(sheet.right() - fold, sheet.top() + fold, sheet.right() - fold + 6,
                  sheet.top() + fold);
    corner.lineTo(sheet.right(), sheet.top() + fold);
    corner.closeSubpath();
    p.setBrush(kGreenLight);
    p.drawPath(corner);

    // Lines of text, the last one still being written.
    p.setPen(strokePen(kGreyMid, 10));
    const qreal left = sheet.left() + 22;
    const qreal widths[] = {58, 80, 80, 68, 80, 34};
    for (int i = 0; i < 6; ++i) {
        const qreal y = sheet.top() + 36 + i * 22;
        if (i == 5)
            p.setPen(strokePen(kGreen, 10));
        p.drawLine(QPointF(left, y), QPointF(left + widths[i], y));
    }

    // Quill, laid out along its own axis: nib at the origin, tip at +x.
    p.save();
    p.translate(116, 188);
    p.rotate(-56);

    const qreal length = 174;
    QPainterPath vane;
    vane.moveTo(40, 0);
    vane.cubicTo(70, -30, 140, -36, length, -6);
    vane.cubicTo(150, 12, 90, 22, 40, 0);
    vane.closeSubpath();

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawPath(vane.translated(5, 7));

    p.setPen(strokePen(kGrey, 6));
    p.setBrush(kGreenLight);
    p.drawPath(vane);

    // Barbs angle towards the tip, as on a real feather.
    p.setPen(strokePen(kGreen, 4));
    for (qreal x : {62.0, 90.0, 118.0}) {
        p.drawLine(QPointF(x, -3), QPointF(x + 20, -17 + x * 0.02));
        p.drawLine(QPointF(x + 8, -1), QPointF(x + 22, 9 - x * 0.02));
    }

    // Shaft runs from the nib to the tip.
    p.setPen(strokePen(kGrey, 6));
    QPainterPath shaft;
    shaft.moveTo(30, 0);
    shaft.quadTo(110, 0, length - 4, -6);
    p.drawPath(shaft);

    QPainterPath nib;
    nib.moveTo(0, 0);
    nib.lineTo(36, -8);
    nib.lineTo(36, 8);
    nib.closeSubpath();
    p.setPen(strokePen(kGrey, 4));
    p.setBrush(kGrey);
    p.drawPath(nib);
    p.setPen(strokePen(kPaper, 3));
    p.drawLine(QPointF(10, 0), QPointF(24, 0));
    p.restore();
}

QImage render(const Painter& draw, int size, qreal designSize)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / designSize, size / designSize);
    draw(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool save(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    QTextStream(stdout) << path << "\n";
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: make-icons OUTPUT_DIR\n";
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) {
        QTextStream(stderr) << "cannot create " << dir.path() << "\n";
        return 1;
    }

    const struct
    {
        const char* name;
        Painter draw;
    } buttons[] = {
        {"microphone", drawMicrophone},
        {"picture", drawPicture},
        {"copy", drawCopy},
    };

    bool ok = true;
    for (const auto& icon : buttons) {
        const QString base = QString::fromLatin1(icon.name);
        ok &= save(render(icon.draw, 32, 32), dir, base + ".png");
        ok &= save(render(icon.draw, 64, 32), dir, base + "@2x.png");
    }
    ok &= save(render(drawApplication, 256, 256), dir, "quillory.png");
    return ok ? 0 : 1;
}
