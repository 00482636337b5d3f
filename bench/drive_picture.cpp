// Makes the pictures the picture benchmarks use and runs our conversion for the
// cloud alone, so that it can be timed beside ImageMagick's.
//   drive_picture page OUT.png    an A4 page at 300 dpi, Chinese and English lines
//   drive_picture photo OUT.jpg   a 6000 x 4000 photo-like JPEG (24 megapixels)
//   drive_picture fit IN OUT      IN brought within the cloud's limits
#include "error.h"
#include "picture/cloud/cloudocr.h"
#include "picture/picturefile.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace quillory;

namespace {

// Four pairs of Chinese and English lines; page() draws them all, in order, four times.
const char* const kLines[] = {
    "图片识别把照片和截图里的文字变成可以编辑的文本。",
    "Picture recognition turns the text in photos and screenshots into editable text.",
    "本地引擎不需要账号，也不需要网络连接。",
    "The local engine needs no account and no network connection.",
    "识别结果放在文本框里，可以修改，也可以一键复制。",
    "The result goes into the text area, where it can be edited or copied at once.",
    "每一行文字都按照原来的顺序排列。",
    "Every line of text keeps the order it had on the page.",
};

int page(const QString& out)
{
    QImage image(2480, 3508, QImage::Format_Grayscale8); // A4 at 300 dpi
    // 11811 dots per metre is 300 dpi (300 / 0.0254 ≈ 11811).
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(50); // 12 pt at 300 dpi
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Baselines step by 80 px, with an extra 80 px after each round, so the last of the 32 lines
    // sits at 250 + 31 × 80 + 3 × 80 = 2970, inside the 3508-pixel page.
    int y = 250;
    for (int round = 0; round < 4; ++round) {
        for (const char* line : kLines) {
            painter.drawText(200, y, QString::fromUtf8(line));
            y += 80;
        }
        y += 80;
    }
    painter.end();
    return image.save(out, "png") ? 0 : 1;
}

int photo(const QString& out)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    // A fixed seed, so each run writes the same picture.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double u = x / 6000.0, v = y / 4000.0;
            // bounded(17) gives 0 to 16, so the noise is -8 to 8, and one value is shared by all
            // three channels of a pixel.
            const int noise = int(random.bounded(17)) - 8;
            // Each channel is a smooth sine or cosine field over the picture plus the noise,
            // clamped to 0..255.
            auto channel = [&](double value) {
                return std::clamp(int(value * 255) + noise, 0, 255);
            };
            line[x] = qRgb(channel(0.5 + 0.4 * std::sin(9 * u + 3 * v)),
                           channel(0.5 + 0.4 * std::sin(7 * v - 5 * u * v)),
                           channel(0.3 + 0.3 * std::cos(11 * u * v)));
        }
    }
    return image.save(out, "jpeg", 92) ? 0 : 1;
}

int fit(const QString& in, const QString& out)
{
    // Reads IN, brings it within cloudPictureLimits() and writes the resulting bytes; a short
    // write returns 1, and errors thrown as Error are reported by main.
    const QByteArray fitted = fitPicture(readPictureFile(in), cloudPictureLimits());
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(fitted) != fitted.size())
        return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs on the offscreen platform unless one is set, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    try {
        if (command == QLatin1String("page") && argc == 3) {
            // Only page draws text, so it alone creates a QGuiApplication for the fonts; photo and
            // fit work without one.
            QGuiApplication app(argc, argv); // fonts
            return page(QString::fromLocal8Bit(argv[2]));
        }
        if (command == QLatin1String("photo") && argc == 3)
            return photo(QString::fromLocal8Bit(argv[2]));
        if (command == QLatin1String("fit") && argc == 4)
            return fit(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    } catch (const Error& error) {
        // An Error thrown by any command prints its message and exits with 1; anything that
        // matched no command prints the usage and returns 2.
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: drive_picture page OUT.png | photo OUT.jpg | fit IN OUT\n");
    return 2;
}
