/*
 * Checks the code reader end to end: each test draws codes made by the qrencode or zint helpers
 * onto a white picture and calls quillory::readCodes on it. Before the read, a code may be turned
 * and the picture converted to another pixel format. Each returned block is then compared with
 * what was drawn. drawCode returns the box of the code's dark pixels in picture coordinates, and
 * expectBoxOn accepts a found box that stays within eight pixels of it and has its centre inside
 * it. A code that cannot be generated is skipped in the table-driven test but stops the other
 * tests at an assertion. Further tests cover pictures without codes, a null picture, and a stop
 * requested before the read, which must throw Cancelled.
 */
#include "picture/codes/codereader.h"

#include "cancel.h"
#include "support/codefixtures.h"
#include "support/guienvironment.h"

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <gtest/gtest.h>

#include <stop_token>

namespace {

using quillory::ResultBlock;

// Registered during static initialisation, so the GUI environment exists before any test runs; the
// pointer itself is never read, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// Used beside screen-sized pictures in most tests, so each behaviour is also checked on a very
// large picture.
const QSize kPage(2480, 3508); // A4 at 300 dpi

using quillory::test::CodeCommand;
using quillory::test::qrencode;
using quillory::test::zint;

// Runs the command through drawnCode; a non-empty problem string becomes a non-fatal failure, and
// the possibly null image is still returned so each caller decides whether to skip or stop.
QImage generated(const CodeCommand& command)
{
    QString problem;
    const QImage code = quillory::test::drawnCode(command, &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return code;
}

// The box of the code's dark pixels.
QRect darkBounds(const QImage& picture)
{
    // Converting to 8-bit grey gives one byte per pixel to compare against the threshold of 128,
    // whatever the input format was.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    // A default QRect is null and uniting a null rect with another yields the other, so the first
    // dark pixel starts the box; a picture with no dark pixel returns the null rect.
    QRect bounds;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            if (grey.constScanLine(y)[x] < 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Draws code on picture at at, turned by turn degrees; returns where the
// code's dark pixels landed.
QRect drawCode(QImage& picture, const QImage& code, QPoint at, int turn = 0)
{
    // Rotating can resize the image, e.g. a w by h code turned 90 degrees becomes h by w, so the
    // dark box is measured on the turned image, not on the original.
    const QImage turned = code.transformed(QTransform().rotate(turn));
    QPainter painter(&picture);
    painter.drawImage(at, turned);
    // Shifting by at moves the box from the code's own coordinates into the picture's, which is
    // where readCodes reports its boxes.
    return darkBounds(turned).translated(at);
}

QImage whitePicture(QSize size)
{
    // Every case starts from RGB32; other formats come from converting this picture after the
    // codes are drawn.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

// The code the reader found where one was drawn: its box lies on the drawn
// code (give or take the edge pixels that a reduced picture blurs).
void expectBoxOn(const QRect& found, const QRect& drawn)
{
    // Eight pixels of allowance on each side: a code drawn at 80,80 sized 100x100 accepts a found
    // box lying within 72 to 187 on both axes.
    const int slack = 8;
    EXPECT_TRUE(drawn.adjusted(-slack, -slack, slack, slack).contains(found))
        << "found at " << found.x() << "," << found.y() << " " << found.width() << "x"
        << found.height() << ", drawn at " << drawn.x() << "," << drawn.y() << " " << drawn.width()
        << "x" << drawn.height();
    // The slack alone would accept a thin box lying wholly in the margin outside the code;
    // requiring the centre inside the drawn box keeps the match on the code itself.
    EXPECT_TRUE(drawn.contains(found.center()));
}

// Returns a premultiplied ARGB copy in which every light pixel becomes fully transparent black
// while dark modules stay opaque.
QImage turnedTransparent(const QImage& picture)
{
    // White becomes transparent black, as a code exported with no background
    // often is: read as it is stored, the whole picture would be black.
    QImage clear = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < clear.height(); ++y) {
        // Premultiplied ARGB32 stores one 32-bit QRgb per pixel, so each scan line can be walked
        // as an array of width QRgb values.
        auto* line = reinterpret_cast<QRgb*>(clear.scanLine(y));
        // qGray above 127 counts as light, matching darkBounds, which counts below 128 as dark, so
        // the two never disagree about a pixel.
        for (int x = 0; x < clear.width(); ++x)
            if (qGray(line[x]) > 127)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return clear;
}

// One row of the table: how to make the code, the canvas size, placement and turn, the pixel
// format readCodes receives, and the expected result.
struct CodeCase
{
    const char* name;
    CodeCommand command;
    QSize size;
    QPoint at;
    // Degrees passed to QTransform::rotate; the rows use 0 and 90.
    int turn;
    // Format_ARGB32_Premultiplied is not converted plainly; it selects turnedTransparent instead.
    QImage::Format format;
    const char* expectedFormat;
    // For binary rows this is the payload's bytes written as space-separated lowercase hex, not
    // decoded text.
    QString expectedText;
    // Set only where the reader should report bytes: tabs, CR and LF stay text, while a byte such
    // as 0x01 among them makes the whole payload binary.
    bool binary = false;
};

// Each row puts exactly one code on a white picture and expects exactly one block back, with the
// right type, format name, text, binary flag and position.
TEST(Codes, EachFormatIsReadWhereItWasDrawn)
{
    // Sent to qrencode as UTF-8 bytes and expected back as the same QString, so the reader must
    // decode the payload as UTF-8.
    const QString chinese = QStringLiteral("扫码取件：柜号 A12，取件码 583921");
    // Landscape 900x600; the 90-degree Code 128 row uses 600x900 instead so the turned, taller
    // code still fits.
    const QSize screen(900, 600);
    // Some expected texts differ from their input: EAN-13 590123412345 weighted 1,3,1,3 sums to
    // 83, so check digit 7 is appended; EAN-8 9638507 weighted 3,1,3 sums to 86 and gains 4;
    // Codabar loses its A and B start and stop characters.
    const QList<CodeCase> cases = {
        {"QR with a URL",
         qrencode({QStringLiteral("-s"), QStringLiteral("4")},
                  "https://example.com/pickup?id=583921&from=quillory"),
         screen, QPoint(80, 80), 0, QImage::Format_RGB32, "QRCode",
         QStringLiteral("https://example.com/pickup?id=583921&from=quillory")},
        {"QR with Chinese text",
         qrencode({QStringLiteral("-s"), QStringLiteral("4")}, chinese.toUtf8()), screen,
         QPoint(500, 260), 0, QImage::Format_Grayscale8, "QRCode", chinese},
        {"EAN-13 with its check digit",
         zint(QStringLiteral("EANX"), QStringLiteral("590123412345"),
              {QStringLiteral("--scale=2")}),
         screen, QPoint(300, 200), 0, QImage::Format_ARGB32, "EAN-13",
         QStringLiteral("5901234123457")},
        {"Code 128",
         zint(QStringLiteral("CODE128"), QStringLiteral("QL-2024-000123"),
              {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 400), 0, QImage::Format_RGB888, "Code128",
         QStringLiteral("QL-2024-000123")},
        {"Code 128 turned 90 degrees",
         zint(QStringLiteral("CODE128"), QStringLiteral("QL-2024-000123"),
              {QStringLiteral("--scale=2")}),
         QSize(600, 900), QPoint(200, 150), 90, QImage::Format_Indexed8, "Code128",
         QStringLiteral("QL-2024-000123")},
        {"Data Matrix away from the middle",
         zint(QStringLiteral("DATAMATRIX"), QStringLiteral("SN:ABC-123456"),
              {QStringLiteral("--scale=3"), QStringLiteral("--square")}),
         screen, QPoint(700, 60), 0, QImage::Format_Mono, "DataMatrix",
         QStringLiteral("SN:ABC-123456")},
        {"Aztec away from the middle",
         zint(QStringLiteral("AZTEC"), QStringLiteral("Aztec ticket 0042"),
              {QStringLiteral("--scale=3")}),
         screen, QPoint(60, 380), 0, QImage::Format_RGB32, "Aztec",
         QStringLiteral("Aztec ticket 0042")},
        {"PDF417",
         zint(QStringLiteral("PDF417"), QStringLiteral("PDF417 boarding pass 2024"),
              {QStringLiteral("--scale=1.5")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "PDF417",
         QStringLiteral("PDF417 boarding pass 2024")},
        {"Micro QR",
         zint(QStringLiteral("MICROQR"), QStringLiteral("12345"), {QStringLiteral("--scale=2")}),
         screen, QPoint(600, 450), 0, QImage::Format_RGB32, "MicroQRCode", QStringLiteral("12345")},
        {"EAN-8",
         zint(QStringLiteral("EANX"), QStringLiteral("9638507"), {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "EAN-8", QStringLiteral("96385074")},
        {"UPC-A",
         zint(QStringLiteral("UPCA"), QStringLiteral("03600029145"), {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "UPC-A",
         QStringLiteral("036000291452")},
        {"UPC-E",
         zint(QStringLiteral("UPCE"), QStringLiteral("123456"), {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "UPC-E", QStringLiteral("01234565")},
        {"Code 39",
         zint(QStringLiteral("CODE39"), QStringLiteral("CODE39-TEST"),
              {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "Code39",
         QStringLiteral("CODE39-TEST")},
        {"Code 93",
         zint(QStringLiteral("CODE93"), QStringLiteral("CODE93 TEST"),
              {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "Code93",
         QStringLiteral("CODE93 TEST")},
        {"ITF",
         zint(QStringLiteral("C25INTER"), QStringLiteral("12345678"),
              {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "ITF", QStringLiteral("12345678")},
        {"Codabar",
         zint(QStringLiteral("CODABAR"), QStringLiteral("A40156B"), {QStringLiteral("--scale=2")}),
         screen, QPoint(100, 100), 0, QImage::Format_RGB32, "Codabar", QStringLiteral("40156")},
        {"small QR, version 1 at 3 px a module, on a screenshot",
         qrencode({QStringLiteral("-s"), QStringLiteral("3"), QStringLiteral("-v"),
                   QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("L")},
                  "QL-42"),
         QSize(1200, 400), QPoint(1050, 270), 0, QImage::Format_RGB32, "QRCode",
         QStringLiteral("QL-42")},
        {"small QR on a 4K screenshot",
         qrencode({QStringLiteral("-s"), QStringLiteral("3"), QStringLiteral("-v"),
                   QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("L")},
                  "QL-4K"),
         QSize(3840, 2160), QPoint(3300, 1800), 0, QImage::Format_RGB32, "QRCode",
         QStringLiteral("QL-4K")},
        {"QR on a transparent background",
         qrencode({QStringLiteral("-s"), QStringLiteral("4")}, "WIFI:S:Home;T:WPA;P:pa55word;;"),
         screen, QPoint(300, 150), 0, QImage::Format_ARGB32_Premultiplied, "QRCode",
         QStringLiteral("WIFI:S:Home;T:WPA;P:pa55word;;")},
        {"a payload that is not text",
         qrencode({QStringLiteral("-8"), QStringLiteral("-s"), QStringLiteral("4")},
                  QByteArray("\x00\xff\x1a\x80\x01\x7f", 6)),
         screen, QPoint(300, 150), 0, QImage::Format_RGB32, "QRCode",
         QStringLiteral("00 ff 1a 80 01 7f"), true},
        {"tabs and line breaks in a text payload",
         qrencode({QStringLiteral("-8"), QStringLiteral("-s"), QStringLiteral("4")},
                  "name\tA12\r\ncode\t583921"),
         screen, QPoint(300, 150), 0, QImage::Format_RGB32, "QRCode",
         QStringLiteral("name\tA12\r\ncode\t583921")},
        {"a control character makes a payload binary",
         qrencode({QStringLiteral("-8"), QStringLiteral("-s"), QStringLiteral("4")},
                  "tab\there\x01"),
         screen, QPoint(300, 150), 0, QImage::Format_RGB32, "QRCode",
         QStringLiteral("74 61 62 09 68 65 72 65 01"), true},
        {"Data Matrix on a page scanned at 300 dpi",
         zint(QStringLiteral("DATAMATRIX"), QStringLiteral("LOT 2024-07 EXP 2026-07"),
              {QStringLiteral("--scale=2"), QStringLiteral("--square")}),
         kPage, QPoint(1900, 300), 0, QImage::Format_RGB32, "DataMatrix",
         QStringLiteral("LOT 2024-07 EXP 2026-07")},
        {"EAN-13 on a page scanned at 300 dpi",
         zint(QStringLiteral("EANX"), QStringLiteral("690123456789"),
              {QStringLiteral("--scale=2")}),
         kPage, QPoint(200, 3000), 0, QImage::Format_RGB32, "EAN-13",
         QStringLiteral("6901234567892")},
        {"PDF417 on a page scanned at 300 dpi",
         zint(QStringLiteral("PDF417"), QStringLiteral("PDF417 boarding pass 2024"),
              {QStringLiteral("--scale=1.5")}),
         kPage, QPoint(1200, 1600), 0, QImage::Format_RGB32, "PDF417",
         QStringLiteral("PDF417 boarding pass 2024")},
        {"PDF417 turned 90 degrees on a page scanned at 300 dpi",
         zint(QStringLiteral("PDF417"), QStringLiteral("PDF417 boarding pass 2024"),
              {QStringLiteral("--scale=1.5")}),
         kPage, QPoint(1800, 1200), 90, QImage::Format_RGB32, "PDF417",
         QStringLiteral("PDF417 boarding pass 2024")},
    };
    for (const CodeCase& c : cases) {
        // Names the row in every failure message the checks below produce.
        SCOPED_TRACE(c.name);
        const QImage code = generated(c.command);
        // generated has already reported the failure; continuing lets the remaining rows still
        // run.
        if (code.isNull())
            continue;
        QImage picture = whitePicture(c.size);
        const QRect drawn = drawCode(picture, code, c.at, c.turn);
        // All rows draw in RGB32 and convert afterwards; the transparent row goes through
        // turnedTransparent because a plain conversion would keep the white opaque.
        picture = c.format == QImage::Format_ARGB32_Premultiplied
                      ? turnedTransparent(picture)
                      : picture.convertToFormat(c.format);
        // The empty braces give a default stop token, which can never be asked to stop.
        const QList<ResultBlock> codes = quillory::readCodes(picture, {});
        // EXPECT rather than ASSERT so one bad row does not end the loop; the empty check below
        // then avoids calling first() on an empty list.
        EXPECT_EQ(codes.size(), 1);
        if (codes.isEmpty())
            continue;
        const ResultBlock& found = codes.first();
        EXPECT_EQ(found.type, ResultBlock::Type::Barcode);
        EXPECT_EQ(found.format, QLatin1String(c.expectedFormat));
        EXPECT_EQ(found.text, c.expectedText);
        EXPECT_EQ(found.binary, c.binary);
        expectBoxOn(found.box, drawn);
    }
}

// Text, a QR code and a barcode: both codes, each where it was drawn; the
// digits printed under the bars are left to the text recognition.
TEST(Codes, CaptionQrAndBarcodeGiveBothCodes)
{
    const QImage qr = generated(
        qrencode({QStringLiteral("-s"), QStringLiteral("6")}, "https://example.com/menu?table=12"));
    const QImage ean = generated(zint(QStringLiteral("EANX"), QStringLiteral("690123456789"),
                                      {QStringLiteral("--scale=2")}));
    ASSERT_FALSE(qr.isNull());
    ASSERT_FALSE(ean.isNull());
    // The same layout at a small size and at a full page, with every position derived from the
    // picture size.
    for (const QSize size : {QSize(1000, 800), kPage}) {
        SCOPED_TRACE(size.width());
        QImage picture = whitePicture(size);
        // Text fills the top quarter with a font a fortieth of the width, e.g. 25 px at 1000 wide
        // and 62 px on the page.
        quillory::test::drawTextLines(picture, QRect(40, 40, size.width() - 80, size.height() / 4),
                                      size.width() / 40);
        const QRect qrDrawn =
            drawCode(picture, qr, QPoint(size.width() - qr.width() - 40, size.height() / 3));
        const QRect eanDrawn =
            drawCode(picture, ean, QPoint(40, size.height() - ean.height() - 40));

        QList<ResultBlock> codes = quillory::readCodes(picture, {});
        // ASSERT here because the indexing below needs exactly two blocks.
        ASSERT_EQ(codes.size(), 2);
        // The order of readCodes is not relied on; sorting by top edge puts the QR, drawn a third
        // of the way down, before the EAN near the bottom.
        std::sort(codes.begin(), codes.end(), [](const ResultBlock& a, const ResultBlock& b) {
            return a.box.top() < b.box.top();
        });
        EXPECT_EQ(codes[0].format, QStringLiteral("QRCode"));
        EXPECT_EQ(codes[0].text, QStringLiteral("https://example.com/menu?table=12"));
        expectBoxOn(codes[0].box, qrDrawn);
        EXPECT_EQ(codes[1].format, QStringLiteral("EAN-13"));
        // The digits 690123456789 weighted 1,3 sum to 128, so check digit 2 is appended.
        EXPECT_EQ(codes[1].text, QStringLiteral("6901234567892"));
        expectBoxOn(codes[1].box, eanDrawn);
    }
}

// zxing-cpp 1.4 aborts the program when one read meets two equal bar codes;
// a sheet of labels gives each label, wherever it is.
TEST(Codes, ASheetOfEqualLabelsGivesEachLabel)
{
    const QImage ean = generated(zint(QStringLiteral("EANX"), QStringLiteral("690123456789"),
                                      {QStringLiteral("--scale=2")}));
    const QImage qr = generated(qrencode({QStringLiteral("-s"), QStringLiteral("5")}, "LABEL-7"));
    ASSERT_FALSE(ean.isNull());
    ASSERT_FALSE(qr.isNull());
    for (const QSize size : {QSize(1600, 1200), kPage}) {
        SCOPED_TRACE(size.width());
        QImage picture = whitePicture(size);
        // Places by fraction of the picture, e.g. 0.45 of 1600 is x 720, so the same layout scales
        // to the page.
        const auto at = [size](double x, double y) {
            return QPoint(int(x * size.width()), int(y * size.height()));
        };
        QList<QRect> drawn;
        // Four upright copies of the same EAN in a two-by-two grid.
        for (const QPoint place : {at(0.04, 0.04), at(0.45, 0.04), at(0.04, 0.4), at(0.45, 0.4)})
            drawn << drawCode(picture, ean, place);
        // One more turned on its side, and two equal QR codes.
        drawn << drawCode(picture, ean, at(0.8, 0.04), 90);
        drawn << drawCode(picture, qr, at(0.8, 0.6));
        drawn << drawCode(picture, qr, at(0.4, 0.8));

        const QList<ResultBlock> codes = quillory::readCodes(picture, {});
        // Seven codes drawn and seven expected, so equal payloads must come back as separate
        // results.
        EXPECT_EQ(codes.size(), drawn.size());
        for (const QRect& place : drawn) {
            // Each drawn place must contain the centre of some found block.
            const auto found =
                std::find_if(codes.cbegin(), codes.cend(), [&](const ResultBlock& code) {
                    return place.contains(code.box.center());
                });
            ASSERT_NE(found, codes.cend()) << "nothing found at " << place.x() << "," << place.y();
            expectBoxOn(found->box, place);
            // The block's format decides which payload is expected, so each block is checked
            // against its own kind.
            EXPECT_EQ(found->text, found->format == QLatin1String("QRCode")
                                       ? QStringLiteral("LABEL-7")
                                       : QStringLiteral("6901234567892"));
        }
    }
}

TEST(Codes, PicturesWithoutCodesGiveNone)
{
    // Text alone must give no codes; the font is a sixtieth of the width but at least 16 px, e.g.
    // 20 px at 1200 wide and 41 px on the page.
    for (const QSize size : {QSize(1200, 400), kPage}) {
        SCOPED_TRACE(size.width());
        QImage picture = whitePicture(size);
        quillory::test::drawTextLines(picture, picture.rect().adjusted(20, 20, -20, -20),
                                      std::max(16, size.width() / 60));
        EXPECT_TRUE(quillory::readCodes(picture, {}).isEmpty());
    }
    // A null picture is accepted and gives an empty list rather than a failure.
    EXPECT_TRUE(quillory::readCodes(QImage(), {}).isEmpty());
}

TEST(Codes, StopAlreadyRequestedIsCancelled)
{
    const QImage qr = generated(qrencode({QStringLiteral("-s"), QStringLiteral("4")}, "stop"));
    ASSERT_FALSE(qr.isNull());
    std::stop_source source;
    // The stop is requested before any read, so each call starts already cancelled.
    source.request_stop();
    for (const QSize size : {QSize(400, 400), kPage}) {
        QImage picture = whitePicture(size);
        drawCode(picture, qr, QPoint(20, 20));
        // A cancelled read throws Cancelled rather than returning a list, on the small picture and
        // on the page alike.
        EXPECT_THROW(quillory::readCodes(picture, source.get_token()), quillory::Cancelled);
    }
}

} // namespace
