// Pictures of ordinary layouts, rendered here and read by the real program
// with each engine of this machine: the text comes back in the shape the
// page had, with the codes on it beside the text.
#include "support/codefixtures.h"
#include "support/fixtures.h"
#include "support/guienvironment.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <numeric>

using namespace quillory;
using namespace quillory::test;

namespace {

[[maybe_unused]] ::testing::Environment* const kGui = addGuiEnvironment();

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

class PageShapeTest : public ::testing::TestWithParam<const char*>
{
protected:
    // Runs `quillory picture` with the engine under test and a settings file
    // holding ini.
    Outcome read(const QImage& picture, const QStringList& options = {}, const QByteArray& ini = {})
    {
        const QString path = m_dir.filePath(QStringLiteral("page.png"));
        EXPECT_TRUE(picture.save(path));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLORY_CONFIG"),
                   writeFile(m_dir, QStringLiteral("quillory.ini"), ini));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLORY_BINARY),
                      QStringList{QStringLiteral("--engine"), QLatin1String(GetParam())} + options +
                          QStringList{QStringLiteral("picture"), path});
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QTemporaryDir m_dir;
};

QImage blankPage(int width, int height)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    return page;
}

QFont fontOf(const char* family, int pixels)
{
    QFont font{QString::fromLatin1(family)};
    font.setPixelSize(pixels);
    return font;
}

void drawLines(QImage& page, const QFont& font, int x, int top, int step, const QStringList& lines)
{
    QPainter painter(&page);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(x, top + step * int(i), lines[i]);
}

// The blocks of the first page of a JSON result.
QJsonArray firstPageBlocks(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8())
        .object()
        .value(QStringLiteral("pages"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("blocks"))
        .toArray();
}

// The text without its blanks and line breaks: what both columns say,
// whatever the engine makes of the space between words.
QString squeezed(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// How many characters to change to turn a into b: the engines' own misreadings
// (Tesseract's Chinese is not exact) are not the layout's.
qsizetype distance(const QString& a, const QString& b)
{
    QList<qsizetype> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

::testing::AssertionResult reads(const QString& text, const QString& expected)
{
    if (distance(squeezed(text), squeezed(expected)) <= expected.size() / 10)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "read " << text.toStdString() << " for " << expected.toStdString();
}

// Two paragraphs set in columns, their lines as wide as the column but the last.
const QStringList kLeft = {QStringLiteral("清晨的阳光照进了小小的院子，"),
                           QStringLiteral("奶奶坐在老树下慢慢地喝着茶，"),
                           QStringLiteral("孩子们在门口等校车。")};
const QStringList kRight = {QStringLiteral("到了中午，街上的人多了起来，"),
                            QStringLiteral("小店门口排起了长长的一条队，"),
                            QStringLiteral("远处传来一两声狗叫。")};

const QString kPickupUrl = QStringLiteral("https://example.org/取件?code=7301");

// A QR code of kPickupUrl at 6 pixels a module; null, with the problem, when
// it cannot be made.
QImage pickupCode(QString* problem)
{
    return drawnCode(qrencode({QStringLiteral("-s"), QStringLiteral("6")}, kPickupUrl.toUtf8()),
                     problem);
}

} // namespace

// Two columns of a paragraph each under a title that spans them: the title,
// then the left column down, then the right, never a line of one glued to
// the other's.
TEST_P(PageShapeTest, ColumnsReadOneAfterTheOther)
{
    // A gutter of 80 pixels, two and a half characters: Tesseract runs its
    // lines on across it.
    QImage page = blankPage(1100, 420);
    drawLines(page, fontOf("Noto Sans CJK SC", 44), 400, 80, 0, {QStringLiteral("城市的一天")});
    drawLines(page, fontOf("Noto Sans CJK SC", 32), 40, 200, 60, kLeft);
    drawLines(page, fontOf("Noto Sans CJK SC", 32), 570, 200, 60, kRight);

    const Outcome outcome = read(page);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QStringList paragraphs = outcome.out.trimmed().split(u'\n');
    ASSERT_EQ(paragraphs.size(), 3) << outcome.out.toStdString();
    EXPECT_TRUE(reads(paragraphs[0], QStringLiteral("城市的一天")));
    EXPECT_TRUE(reads(paragraphs[1], kLeft.join(QString())));
    EXPECT_TRUE(reads(paragraphs[2], kRight.join(QString())));
    // Inside a paragraph of Chinese, no blank where a line was wrapped.
    EXPECT_TRUE(paragraphs[1].contains(QStringLiteral("院子，奶奶")) &&
                paragraphs[1].contains(QStringLiteral("喝着茶，孩子")))
        << paragraphs[1].toStdString();

    // The lines as the page had them, each column still in one piece.
    const Outcome lines = read(page, {}, "[picture]\nlayout = lines\n");
    EXPECT_EQ(squeezed(lines.out), squeezed(outcome.out));
    EXPECT_EQ(lines.out.trimmed().split(u'\n').size(), 7) << lines.out.toStdString();
}

// A ruled table comes back a row a line, its cells apart by tabs, and as rows
// of cells in JSON; code keeps its indentation.
TEST_P(PageShapeTest, TablesAndCodeKeepTheirShape)
{
    const char* cells[3][3] = {
        {"City", "People", "Area"}, {"Paris", "2165", "105"}, {"Berlin", "3645", "891"}};
    QImage page = blankPage(1200, 700);
    {
        QPainter painter(&page);
        painter.setFont(fontOf("DejaVu Sans", 30));
        painter.setPen(QPen(Qt::black, 2));
        for (int r = 0; r <= 3; ++r)
            painter.drawLine(40, 40 + 70 * r, 1000, 40 + 70 * r);
        for (int c = 0; c <= 3; ++c)
            painter.drawLine(40 + 320 * c, 40, 40 + 320 * c, 250);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                painter.drawText(QRect(60 + 320 * c, 40 + 70 * r, 280, 70), Qt::AlignVCenter,
                                 QLatin1String(cells[r][c]));
    }
    drawLines(page, fontOf("DejaVu Sans Mono", 30), 40, 360, 50,
              {QStringLiteral("def total(items):"), QStringLiteral("    sum = 0"),
               QStringLiteral("    for item in items:"), QStringLiteral("        sum += item"),
               QStringLiteral("    return sum")});

    const Outcome outcome = read(page);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out.toStdString(), "City\tPeople\tArea\n"
                                         "Paris\t2165\t105\n"
                                         "Berlin\t3645\t891\n"
                                         "def total(items):\n"
                                         "    sum = 0\n"
                                         "    for item in items:\n"
                                         "        sum += item\n"
                                         "    return sum\n");

    const Outcome json = read(page, {QStringLiteral("--format"), QStringLiteral("json")});
    const QJsonArray blocks = firstPageBlocks(json.out);
    ASSERT_EQ(blocks.size(), 2) << json.out.toStdString();
    EXPECT_EQ(blocks[0].toObject().value(QStringLiteral("type")), QStringLiteral("table"));
    EXPECT_EQ(
        blocks[0].toObject().value(QStringLiteral("rows")).toArray().at(2).toArray(),
        QJsonArray({QStringLiteral("Berlin"), QStringLiteral("3645"), QStringLiteral("891")}));
    EXPECT_EQ(blocks[1].toObject().value(QStringLiteral("type")), QStringLiteral("code"));
}

// A caption, a QR code and a barcode: the caption read as text, each code's
// text at its place in the reading order; the digits under the bars stay
// the text recognition's. Without codes only the text is read.
TEST_P(PageShapeTest, CodesStandBesideTheText)
{
    QString problem;
    const QImage qr = pickupCode(&problem);
    ASSERT_FALSE(qr.isNull()) << problem.toStdString();
    const QImage bars =
        drawnCode(zint(QStringLiteral("EANX"), QStringLiteral("590123412345")), &problem);
    ASSERT_FALSE(bars.isNull()) << problem.toStdString();

    QImage page = blankPage(900, 420 + bars.height());
    drawLines(page, fontOf("Noto Sans CJK SC", 36), 40, 70, 0, {QStringLiteral("扫码取件")});
    {
        QPainter painter(&page);
        painter.drawImage(40, 120, qr);
        painter.drawImage(500, 140, bars);
    }
    const Outcome outcome = read(page);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << outcome.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("扫码取件"));
    EXPECT_TRUE(lines.contains(kPickupUrl)) << outcome.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("5901234123457"))) << outcome.out.toStdString();
    EXPECT_LT(lines.indexOf(kPickupUrl), lines.indexOf(QStringLiteral("5901234123457")));

    const Outcome json = read(page, {QStringLiteral("--format"), QStringLiteral("json")});
    QJsonArray codes;
    for (const QJsonValue& block : firstPageBlocks(json.out))
        if (block.toObject().value(QStringLiteral("type")) == QStringLiteral("barcode"))
            codes.append(block);
    ASSERT_EQ(codes.size(), 2) << json.out.toStdString();
    const QJsonObject first = codes[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("format")), QStringLiteral("QRCode"));
    EXPECT_EQ(first.value(QStringLiteral("text")), kPickupUrl);
    const QJsonArray box = first.value(QStringLiteral("box")).toArray();
    ASSERT_EQ(box.size(), 4);
    EXPECT_NEAR(box[0].toInt(), 40, 30);
    EXPECT_NEAR(box[1].toInt(), 120, 30);
    EXPECT_EQ(codes[1].toObject().value(QStringLiteral("format")), QStringLiteral("EAN-13"));

    const Outcome without = read(page, {}, "[picture]\ncodes = false\n");
    ASSERT_EQ(without.exitCode, 0) << without.err.toStdString();
    EXPECT_FALSE(without.out.contains(QStringLiteral("example.org"))) << without.out.toStdString();
    EXPECT_TRUE(without.out.startsWith(QStringLiteral("扫码取件"))) << without.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, PageShapeTest, ::testing::Values("tesseract", "ppocr"));

// Four columns of a poem set top to bottom, under a horizontal title: PP-OCR
// reads each column upright and the page reads them from the right. (Tesseract
// reads vertical Chinese only with its chi_sim_vert data, which the program
// does not ask for.)
using VerticalTextTest = PageShapeTest;

TEST_P(VerticalTextTest, ColumnsReadFromTheRight)
{
    const QStringList poem = {QStringLiteral("床前明月光"), QStringLiteral("疑是地上霜"),
                              QStringLiteral("举头望明月"), QStringLiteral("低头思故乡")};
    QImage page = blankPage(600, 480);
    drawLines(page, fontOf("Noto Sans CJK SC", 40), 210, 60, 0, {QStringLiteral("静夜思")});
    {
        QPainter painter(&page);
        painter.setFont(fontOf("Noto Sans CJK SC", 44));
        painter.setPen(Qt::black);
        for (qsizetype c = 0; c < poem.size(); ++c)
            for (qsizetype i = 0; i < poem[c].size(); ++i)
                painter.drawText(QRect(420 - 90 * int(c), 100 + 62 * int(i), 60, 62),
                                 Qt::AlignCenter, poem[c].mid(i, 1));
    }
    const Outcome outcome = read(page);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out, QStringLiteral("静夜思\n") + poem.join(u'\n') + u'\n');
}

INSTANTIATE_TEST_SUITE_P(Engines, VerticalTextTest, ::testing::Values("ppocr"));

// A photo taken upside down of a caption above a QR code: the page is read
// the right way up, its code with it, and no line is taken for text inside
// the code.
using TurnedPageTest = PageShapeTest;

TEST_P(TurnedPageTest, AnUpsideDownPhotoKeepsItsTextAndItsCode)
{
    QString problem;
    const QImage qr = pickupCode(&problem);
    ASSERT_FALSE(qr.isNull()) << problem.toStdString();
    const QStringList caption = {QStringLiteral("请在三天内到门口的快递柜取件"),
                                 QStringLiteral("取件时出示下方的二维码即可")};
    QImage page = blankPage(900, 300 + qr.height());
    drawLines(page, fontOf("Noto Sans CJK SC", 36), 40, 70, 60, caption);
    // Turned, the code lies where the caption does.
    QPainter(&page).drawImage(page.width() - qr.width() - 40, page.height() - qr.height() - 40, qr);

    const Outcome outcome = read(page.mirrored(true, true), {}, "[picture]\nlayout = lines\n");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << outcome.out.toStdString();
    EXPECT_TRUE(reads(lines[0], caption[0])) << outcome.out.toStdString();
    EXPECT_TRUE(reads(lines[1], caption[1])) << outcome.out.toStdString();
    EXPECT_EQ(lines[2], kPickupUrl);
}

INSTANTIATE_TEST_SUITE_P(Engines, TurnedPageTest, ::testing::Values("ppocr"));
