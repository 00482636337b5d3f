// Times looking for QR codes and barcodes: an A4 page at 300 dpi of rendered
// text with no code (the cost every picture pays while the search is on), the
// same page with a QR code and an EAN-13, and a 1200x400 screenshot region
// with a small QR code (version 1 at 3 pixels a module). Beside them, zxing-cpp
// asked to try hard over the whole page at full size, as the yardstick.
// The codes are drawn by qrencode and zint.

#define ZX_USE_UTF8
#include "picture/codes/codereader.h"
#include "support/codefixtures.h"

#include <benchmark/benchmark.h>

#include <ZXing/ReadBarcode.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <stop_token>

namespace {

using quillory::test::CodeCommand;
using quillory::test::drawnCode;
using quillory::test::qrencode;
using quillory::test::zint;

QImage textPicture(QSize size, int pixels)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    quillory::test::drawTextLines(
        picture, picture.rect().adjusted(pixels * 3, pixels * 3, -pixels, -pixels), pixels);
    return picture;
}

// The picture with code drawn at on a white patch; a null picture when the
// code could not be drawn.
QImage withCode(QImage picture, const CodeCommand& code, QPoint at)
{
    const QImage drawn = drawnCode(code);
    if (drawn.isNull())
        return {};
    QPainter painter(&picture);
    painter.fillRect(QRect(at, drawn.size()), Qt::white);
    painter.drawImage(at, drawn);
    return picture;
}

const QImage& page()
{
    static const QImage picture = textPicture(QSize(2480, 3508), 42);
    return picture;
}

const QImage& pageWithCodes()
{
    static const QImage picture = withCode(
        withCode(page(),
                 qrencode({QStringLiteral("-s"), QStringLiteral("8")},
                          "https://example.com/invoice?id=2024-000123"),
                 QPoint(1900, 160)),
        zint(QStringLiteral("EANX"), QStringLiteral("690123456789"), {QStringLiteral("--scale=2")}),
        QPoint(160, 3100));
    return picture;
}

const QImage& screenshot()
{
    static const QImage picture =
        withCode(textPicture(QSize(1200, 400), 14),
                 qrencode({QStringLiteral("-s"), QStringLiteral("3"), QStringLiteral("-v"),
                           QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("L")},
                          "QL-42"),
                 QPoint(1000, 250));
    return picture;
}

void run(benchmark::State& state, const QImage& picture, qsizetype expected)
{
    if (picture.isNull()) {
        state.SkipWithError("no picture: are qrencode and zint installed?");
        return;
    }
    qsizetype found = 0;
    for (auto _ : state)
        found = quillory::readCodes(picture, std::stop_token()).size();
    if (found != expected)
        state.SkipWithError("the codes drawn were not all found");
    state.counters["codes"] = double(found);
}

void BM_PageWithoutCode(benchmark::State& state)
{
    run(state, page(), 0);
}

void BM_PageWithQrAndEan13(benchmark::State& state)
{
    run(state, pageWithCodes(), 2);
}

void BM_ScreenshotWithSmallQr(benchmark::State& state)
{
    run(state, screenshot(), 1);
}

// zxing-cpp's own search with every format, trying hard and turned, over the
// whole page at full size: what the reader's passes are measured against.
void BM_WholePageTryHarder(benchmark::State& state)
{
    const QImage grey = pageWithCodes().convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
    std::size_t found = 0;
    for (auto _ : state)
        found = ZXing::ReadBarcodes(view).size();
    state.counters["codes"] = double(found);
}

} // namespace

BENCHMARK(BM_PageWithoutCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWithQrAndEan13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotWithSmallQr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePageTryHarder)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Text is rendered with the installed fonts; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
