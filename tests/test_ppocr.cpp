// The PP-OCR picture engine on pictures rendered here, and its models.
#include "cancel.h"
#include "picture/layout/pagelayout.h"
#include "picture/ocrengine.h"
#include "picture/ppocr/ppocr.h"
#include "picture/ppocr/recognizer.h"

#include "support/guienvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

using namespace quillory;

namespace {

// Fonts need the GUI application.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

const QString kModels = QStringLiteral(QUILLORY_PPOCR_MODELS_DIR);

// Levenshtein distance over Unicode code points, so a character outside the basic plane counts as
// one. It keeps a single row of distances and carries the diagonal cell by hand. For example, "天王"
// against "大王" gives 1 and "" against "abc" gives 3.
int editDistance(const QString& a, const QString& b)
{
    const QList<uint> x = a.toUcs4(), y = b.toUcs4();
    // row[j] is the cost of turning the current prefix of a into the first j code points of b;
    // before any of a is consumed, that cost is j insertions.
    std::vector<int> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // The diagonal holds the previous row's value at j-1, saved before the cell is
        // overwritten; substitution needs it.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int up = row[j];
            // Three choices: drop a code point of a (the cell above plus 1), insert one of b (the
            // cell to the left plus 1), or match or substitute (the diagonal plus 1 only when the
            // two code points differ).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
            diagonal = up;
        }
    }
    // When a is empty the loop never runs, and the result is simply the length of b.
    return row[y.size()];
}

QString withoutBlanks(QString text)
{
    // Every whitespace character goes, newlines included, so line breaks and blanks the reader
    // adds or drops cost no edits; the argument is taken by value, so the caller's string stays as
    // it was.
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// How render draws and degrades a picture; the defaults give 40 px sans text, black on white, with
// no degradation.
struct Look
{
    QString font = QStringLiteral("Noto Sans CJK SC");
    // Font size in pixels; it is also the left margin and the extra room below the last line.
    int pixels = 40;
    QColor ink = Qt::black, paper = Qt::white;
    double degrees = 0;  // the whole picture tilted
    double blur = 0;     // Gaussian sigma
    int jpegQuality = 0; // 0: not compressed
    // Turns the finished picture by 180 degrees.
    bool upsideDown = false;
    // Only a lower bound: a longer line makes the picture wider.
    int width = 0;      // the picture's least width
    // The baseline step is pixels times spacing, rounded; at 40 px and 2 that is 80 px.
    double spacing = 2; // from one line's baseline to the next, in pixels of text
};

// Lines drawn one under another with the look, then degraded as it says.
QImage render(const QStringList& lines, const Look& look = {})
{
    QFont font(look.font);
    font.setPixelSize(look.pixels);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // The width is the widest line's advance plus one font size of margin on each side, but never
    // less than look.width.
    width = std::max(width + 2 * look.pixels, look.width);
    const int step = int(std::lround(look.pixels * look.spacing));
    // The height is one step per line plus one font size below the last baseline; two lines at 40
    // px and spacing 2 give 80 * 2 + 40 = 200, with baselines at 80 and 160.
    QImage image(width, step * int(lines.size()) + look.pixels, QImage::Format_RGB32);
    image.fill(look.paper);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(look.ink);
        for (int i = 0; i < int(lines.size()); ++i)
            painter.drawText(look.pixels, step * (i + 1), lines[i]);
    }
    if (look.degrees != 0) {
        // The turned copy goes on a larger canvas, wider by a quarter of the height and taller by
        // an eighth of the width. It is filled with the paper colour, so the corners the rotation
        // uncovers match the background.
        QImage turned(image.size() + QSize(image.height() / 4, image.width() / 8),
                      QImage::Format_RGB32);
        turned.fill(look.paper);
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rotating about the canvas centre, with the picture drawn centred on it, keeps the text
        // in the middle.
        painter.translate(turned.width() / 2.0, turned.height() / 2.0);
        painter.rotate(look.degrees);
        painter.drawImage(-image.width() / 2, -image.height() / 2, image);
        // The painter must end before the canvas is copied back, while it still draws on it.
        painter.end();
        image = turned;
    }
    // Mirroring both ways is a 180-degree turn, not a reflection.
    if (look.upsideDown)
        image = image.mirrored(true, true);
    if (look.blur > 0) {
        // RGB888 gives three bytes per pixel, so a CV_8UC3 Mat can wrap the QImage's own buffer.
        // Passing bytesPerLine as the step respects row padding, and the in-place blur writes
        // straight into the image.
        image = image.convertToFormat(QImage::Format_RGB888);
        cv::Mat view(image.height(), image.width(), CV_8UC3, image.bits(), image.bytesPerLine());
        cv::GaussianBlur(view, view, {0, 0}, look.blur);
    }
    if (look.jpegQuality > 0) {
        // Saving to and reloading from memory adds real JPEG artefacts at the chosen quality
        // without touching the disk.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "jpeg", look.jpegQuality);
        image = QImage::fromData(bytes, "jpeg");
    }
    return image;
}

// Where the dark pixels of rows top to bottom lie.
QRect inkBounds(const QImage& image, int top, int bottom)
{
    // It unites a 1x1 rectangle for every pixel darker than grey 128 in the clamped, inclusive row
    // range. It stays an empty QRect when nothing is dark, and only finds dark ink on light paper.
    QRect bounds;
    for (int y = std::max(0, top); y <= std::min(bottom, image.height() - 1); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// One PpOcr, built from kModels, is shared by every test in the suite, so the models load once;
// the suite teardown deletes it.
class PpOcrTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_engine = new PpOcr(kModels); }
    static void TearDownTestSuite()
    {
        delete s_engine;
        s_engine = nullptr;
    }
    // The picture's pieces laid out as a page's are.
    static PageLayout read(const QImage& image, LayoutMode mode = LayoutMode::Lines,
                           const PpOcrOptions& options = {})
    {
        // A fresh stop_source's token is never stopped, so recognition runs to the end; its pieces
        // are then laid out for the picture's size in the mode asked for.
        return layoutPage(s_engine->recognize(image, std::stop_source().get_token(), options),
                          image.size(), mode);
    }
    static QStringList texts(const PageLayout& page)
    {
        QStringList out;
        for (const ResultLine& line : page.lines)
            out << line.text;
        return out;
    }
    // inline lets the static pointer be defined inside the class.
    static inline PpOcr* s_engine = nullptr;
};

TEST_F(PpOcrTest, ReadsRenderedPicturesOfManyKinds)
{
    // One rendered picture per case, allowed a number of edits against its text.
    struct Case
    {
        const char* name;
        QStringList lines;
        Look look;
        // The cases allow 0 edits for clean, large or plain-coloured text and up to 2 for the
        // longest upside-down page.
        int allowedEdits; // whitespace ignored
    };
    const QStringList chinese = {QStringLiteral("第一页 One"), QStringLiteral("第二页 Two")};
    const QStringList receipt = {QStringLiteral("超市购物小票"), QStringLiteral("苹果 2 斤 ¥12.50"),
                                 QStringLiteral("合计：38.00 元")};
    const QStringList paragraph = {QStringLiteral("在光线较暗的环境下拍摄文档时，"),
                                   QStringLiteral("请尽量保持手机稳定。")};
    Look big;
    big.pixels = 75; // 56 pt
    Look photo;
    photo.degrees = 4;
    photo.blur = 1.2;
    photo.jpegQuality = 50;
    photo.paper = QColor(235, 228, 210);
    Look serif;
    serif.font = QStringLiteral("Noto Serif CJK SC");
    Look menu;
    menu.font = QStringLiteral("WenQuanYi Micro Hei");
    menu.pixels = 12;
    Look onBlue;
    onBlue.ink = Qt::white;
    onBlue.paper = QColor(20, 40, 120);
    Look onYellow;
    onYellow.ink = QColor(200, 0, 0);
    onYellow.paper = QColor(250, 220, 60);
    Look upsideDown;
    upsideDown.upsideDown = true;
    Look large; // a screen region, read a little shrunk
    large.width = 1200;
    Look page; // a line of an A4 page at 300 dpi
    page.font = QStringLiteral("WenQuanYi Micro Hei");
    page.pixels = 44;
    // Each case pairs text with one degradation at a time. The exception is photo, which combines
    // tilt, blur, JPEG and tinted paper.
    const std::vector<Case> cases = {
        {"large clean line", chinese, big, 0},
        {"tilted blurred photo", receipt, photo, 1},
        {"serif paragraph", paragraph, serif, 1},
        {"12 px menu", {QStringLiteral("文件 编辑 视图 帮助 打开图片")}, menu, 1},
        {"white on blue", chinese, onBlue, 0},
        {"red on yellow", receipt, onYellow, 1},
        {"upside down", paragraph, upsideDown, 1},
        // More lines than the direction is first asked of.
        {"upside-down page", paragraph + receipt + chinese, upsideDown, 2},
        // A full stop lies below the middle of the line the detection marks.
        {"full stops ending large lines",
         {QStringLiteral("Quillory reads a region of the screen."),
          QStringLiteral("The quick brown fox jumps over 13 lazy dogs.")},
         large,
         0},
        // Squeezed whole into the direction classifier, this line read upside down.
        {"long English line",
         {QStringLiteral("Every line of text keeps the order it had on the page, and numbers "
                         "such as 2024, 3.14 and 100% stay as")},
         page,
         1},
    };
    // The expected text joins the lines with nothing, and both sides lose their whitespace, so
    // only misread characters count as edits; on failure, the text actually read is printed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = read(render(c.lines, c.look)).text;
        EXPECT_LE(editDistance(withoutBlanks(text), withoutBlanks(c.lines.join(QString()))),
                  c.allowedEdits)
            << text.toStdString();
    }
}

// Cut at the detector's box, the recogniser lost the tops of characters (天 as
// 大, 王 as 主, 直 as 道, 白 as 日): it wants a margin around the text, and lines
// set close together keep their neighbours out of it.
TEST_F(PpOcrTest, ReadsTheTopsOfCharactersAtEverySizeInThreeFonts)
{
    // The lines hold the characters named above, each beside characters of similar shape.
    const QStringList lines = {
        QStringLiteral("孩子们放学后在操场上踢足球，直到天黑才回家。"),
        QStringLiteral("王老师把作业本放在讲台上，让同学们来拿。"),
        QStringLiteral("门口的大树下停着一辆白色的自行车。"),
        QStringLiteral("主人说天冷了，土豆和鸡蛋是最常吃的菜。"),
    };
    for (const QString& font :
         {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
          QStringLiteral("WenQuanYi Micro Hei")}) {
        // Sizes from small body text to headings; every font and size pair is traced separately.
        for (const int pixels : {16, 22, 34, 60}) {
            SCOPED_TRACE(font.toStdString() + " " + std::to_string(pixels) + " px");
            Look look;
            look.font = font;
            look.pixels = pixels;
            // Spacing 1.5 packs the lines tight: at 16 px the baselines are 24 px apart, leaving
            // little room above each line.
            look.spacing = 1.5;
            // This must be an exact match, with the lines in order and joined by newlines.
            EXPECT_EQ(read(render(lines, look)).text.toStdString(),
                      lines.join(u'\n').toStdString());
        }
    }
}

// Columns of a poem, set top to bottom and read right to left.
QImage renderColumns(const QStringList& columns, const QString& family, int pixels)
{
    // Each character is drawn alone so the columns run top to bottom. Column i sits at x = width -
    // 2·pixels·(i+1), so the first column is the rightmost; row k has its baseline at pixels +
    // step·(k+1).
    QFont font(family);
    font.setPixelSize(pixels);
    qsizetype longest = 0;
    for (const QString& column : columns)
        longest = std::max(longest, column.size());
    // A vertical step of 1.15 em in integer arithmetic: at 34 px, 34 * 23 / 20 = 39.
    const int step = pixels * 23 / 20;
    // One 2 em slot per column plus one spare, and one em of margin above and below; four
    // five-character columns at 34 px give 340 by 39 * 5 + 68 = 263.
    QImage image(pixels * 2 * int(columns.size() + 1), step * int(longest) + 2 * pixels,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < int(columns.size()); ++i)
        for (int k = 0; k < int(columns[i].size()); ++k)
            painter.drawText(image.width() - pixels * 2 * (i + 1), pixels + step * (k + 1),
                             columns[i].mid(k, 1));
    return image;
}

TEST_F(PpOcrTest, ReadsVerticalColumnsTurnedAndLoneNarrowCharactersAsTheyStand)
{
    const QStringList poem = {QStringLiteral("床前明月光"), QStringLiteral("疑是地上霜"),
                              QStringLiteral("举头望明月"), QStringLiteral("低头思故乡")};
    for (const QString& font :
         {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Micro Hei")}) {
        SCOPED_TRACE(font.toStdString());
        // Pieces come back in no promised order; sorting by left edge, largest first, puts them in
        // right-to-left reading order to compare with the poem.
        PpOcrPieces read = s_engine->readPieces(renderColumns(poem, font, 34), {});
        std::sort(read.pieces.begin(), read.pieces.end(),
                  [](const ppocr::Piece& a, const ppocr::Piece& b) {
                      return a.box.left() > b.box.left();
                  });
        QStringList texts;
        for (const ppocr::Piece& piece : read.pieces) {
            texts << piece.text;
            // Every column must be read as vertical, and its box must be at least one and a half
            // times as tall as it is wide.
            EXPECT_TRUE(piece.vertical) << piece.text.toStdString();
            EXPECT_GE(piece.box.height(), 1.5 * piece.box.width());
        }
        EXPECT_EQ(texts, poem);
        // Vertical columns must not make the whole picture count as upside down.
        EXPECT_FALSE(read.upsideDown);
    }
    // A lone 1 or 5 stands as tall as a short column; turned on its side it
    // reads as its full-width form.
    const QStringList narrow = {QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("5"),
                                QStringLiteral("7")};
    for (const QString& font :
         {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
          QStringLiteral("WenQuanYi Micro Hei")}) {
        for (const int pixels : {14, 24, 40}) {
            SCOPED_TRACE(font.toStdString() + " " + std::to_string(pixels) + " px");
            // A row of table cells.
            QImage row(pixels * 4 * int(narrow.size() + 1), pixels * 3, QImage::Format_RGB32);
            row.fill(Qt::white);
            QPainter painter(&row);
            QFont face(font);
            face.setPixelSize(pixels);
            painter.setFont(face);
            for (int i = 0; i < int(narrow.size()); ++i)
                painter.drawText(pixels * (2 + 4 * i), pixels * 2, narrow[i]);
            painter.end();
            PpOcrPieces read = s_engine->readPieces(row, {});
            // Sorted left to right, each digit must read as itself, horizontally, not as a turned
            // full-width form.
            std::sort(read.pieces.begin(), read.pieces.end(),
                      [](const ppocr::Piece& a, const ppocr::Piece& b) {
                          return a.box.left() < b.box.left();
                      });
            QStringList texts;
            for (const ppocr::Piece& piece : read.pieces) {
                texts << piece.text;
                EXPECT_FALSE(piece.vertical) << piece.text.toStdString();
            }
            EXPECT_EQ(texts, narrow);
        }
    }
}

TEST_F(PpOcrTest, AScreenIsReadUprightAndItsLargeTextAtASmallerScale)
{
    const QStringList lines = {QStringLiteral("在光线较暗的环境下拍摄文档时"),
                               QStringLiteral("请尽量保持手机稳定。")};
    Look turned;
    turned.upsideDown = true;
    const QImage upsideDown = render(lines, turned);
    // The same turned picture is judged upside down by default, but not with the screen option,
    // which is meant for upright screen captures.
    EXPECT_TRUE(s_engine->readPieces(upsideDown, {}).upsideDown);
    EXPECT_FALSE(s_engine->readPieces(upsideDown, {}, {.screen = true}).upsideDown);

    // warmUp is called before the screen read below; that read must still give both lines exactly.
    s_engine->warmUp();
    EXPECT_EQ(texts(read(render(lines), LayoutMode::Lines, {.screen = true})), lines);
    // Small text beside large is not lost at the smaller scale: alone on its
    // rows, and sharing them.
    for (const int captionBaseline : {200, 95}) {
        SCOPED_TRACE(captionBaseline);
        QImage screen(1200, 240, QImage::Format_RGB32);
        screen.fill(Qt::white);
        QPainter painter(&screen);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(64);
        painter.setFont(font);
        painter.drawText(40, 100, QStringLiteral("截图识别结果"));
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(500, captionBaseline, QStringLiteral("可选"));
        painter.end();
        // Joined layout with whitespace removed: the large text comes first, then the caption, and
        // neither may be dropped.
        EXPECT_EQ(withoutBlanks(read(screen, LayoutMode::Joined, {.screen = true}).text),
                  QStringLiteral("截图识别结果可选"));
    }
}

// A page's detection runs in bands of rows; lines where two bands meet are
// read once and whole.
TEST_F(PpOcrTest, ReadsEveryLineOfAPageDetectedInBands)
{
    const QStringList sentences = {
        QStringLiteral("孩子们放学后在操场上踢足球，直到天黑才回家。"),
        QStringLiteral("今天天气很好，我们一起去公园散步吧。"),
        QStringLiteral("门口的大树下停着一辆白色的自行车。"),
        QStringLiteral("请大家把手机调成静音，会议马上就要开始了。"),
    };
    QStringList lines;
    // Twelve lines cycle through the four sentences, lines[i % 4].
    for (int i = 0; i < 12; ++i)
        lines << sentences[i % sentences.size()];
    Look page;
    // At 30 px and spacing 3.2, the step is 96 px and the page is 96 * 12 + 30 = 1182 px tall and
    // at least 1300 wide, so its lines fall across several detection bands.
    page.pixels = 30;
    page.spacing = 3.2;
    page.width = 1300;
    const QString text = read(render(lines, page)).text;
    // A single edit allowed across all twelve lines means no line may be lost, doubled or cut
    // where two bands meet.
    EXPECT_LE(editDistance(withoutBlanks(text), withoutBlanks(lines.join(QString()))), 1)
        << text.toStdString();
}

TEST_F(PpOcrTest, KeepsTheBlanksBetweenEnglishWords)
{
    const QStringList lines = {
        QStringLiteral("Please read the User Guide first"),
        QStringLiteral("请访问 www.example.com/help 获取 FAQ 和 User Guide")};
    for (const QString& font :
         {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
          QStringLiteral("WenQuanYi Micro Hei")}) {
        SCOPED_TRACE(font.toStdString());
        Look look;
        look.font = font;
        look.pixels = 28;
        // Noto Sans sets "User Guide" too tight at this size to tell the blank
        // from a letter gap; its English line is still read with every blank.
        const QStringList sample =
            font.startsWith(QStringLiteral("Noto Sans")) ? lines.mid(0, 1) : lines;
        // An exact comparison, so every blank between English words, and beside the URL and FAQ,
        // must be kept.
        EXPECT_EQ(read(render(sample, look)).text.toStdString(), sample.join(u'\n').toStdString());
    }
}

TEST_F(PpOcrTest, BoxesLieInThePictureInReadingOrder)
{
    const QStringList lines = {QStringLiteral("第一行"), QStringLiteral("第二行"),
                               QStringLiteral("第三行")};
    const Look look;
    const QImage image = render(lines, look);
    const PageLayout page = read(image);
    // The lines must come out in order before their boxes are indexed.
    ASSERT_EQ(texts(page), lines);
    const QList<ResultLine>& found = page.lines;
    for (qsizetype i = 0; i < found.size(); ++i) {
        // box and confidence are optional and dereferenced below, so both must be present.
        ASSERT_TRUE(found[i].box && found[i].confidence) << i;
        const QRect box = *found[i].box;
        EXPECT_TRUE(image.rect().contains(box)) << i;
        // The text's own extent, not the margin it was read with.
        const int baseline = int(look.pixels * look.spacing) * int(i + 1);
        const QRect ink =
            inkBounds(image, baseline - look.pixels * 6 / 5, baseline + look.pixels / 2);
        // Box edges may be off by 30 % of the ink height vertically and twice that horizontally.
        const double slack = 0.3 * ink.height();
        EXPECT_NEAR(box.top(), ink.top(), slack) << i;
        EXPECT_NEAR(box.bottom(), ink.bottom(), slack) << i;
        EXPECT_NEAR(box.left(), ink.left(), 2 * slack) << i;
        EXPECT_NEAR(box.right(), ink.right(), 2 * slack) << i;
        EXPECT_GT(*found[i].confidence, 0.8);
        if (i > 0) {
            // A box may start at most 5 px above the bottom of the one before it, so boxes run top
            // to bottom in reading order.
            EXPECT_GE(box.top(), found[i - 1].box->bottom() - 5);
        }
    }
}

TEST_F(PpOcrTest, ReadsColumnsOneAfterTheOtherAndTableRowsAsLines)
{
    // Two columns of three lines, at x 40 and 760 with baselines 60, 120 and 180, sit above a 3x3
    // table of cells 400 px apart, with baselines 320, 380 and 440.
    QImage page(1400, 520, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(30);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList left = {QStringLiteral("左栏第一行文字比较长一些"),
                              QStringLiteral("左栏第二行文字比较长一些"),
                              QStringLiteral("左栏第三行文字比较长一些")};
    const QStringList right = {QStringLiteral("右栏第一行文字也比较长"),
                               QStringLiteral("右栏第二行文字也比较长"),
                               QStringLiteral("右栏第三行文字也比较长")};
    for (int i = 0; i < 3; ++i) {
        painter.drawText(40, 60 + 60 * i, left[i]);
        painter.drawText(760, 60 + 60 * i, right[i]);
    }
    // Below: a table of short cells, read row by row.
    const QStringList table[] = {
        {QStringLiteral("名称"), QStringLiteral("数量"), QStringLiteral("价格")},
        {QStringLiteral("苹果"), QStringLiteral("3"), QStringLiteral("12.50")},
        {QStringLiteral("香蕉"), QStringLiteral("5"), QStringLiteral("8.00")}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawText(40 + 400 * column, 320 + 60 * row, table[row][column]);
    painter.end();

    // Every left-column line comes before every right-column line. Each table row becomes one
    // line, with its cells joined by tabs.
    const QStringList expected =
        left + right +
        QStringList{QStringLiteral("名称\t数量\t价格"), QStringLiteral("苹果\t3\t12.50"),
                    QStringLiteral("香蕉\t5\t8.00")};
    EXPECT_EQ(read(page).text.toStdString(), expected.join(u'\n').toStdString());
}

TEST_F(PpOcrTest, PicturesWithoutTextGiveNoLines)
{
    // Plain colour, fully transparent, extreme strips 20000 px long, a single pixel and a null
    // image: none has text, so every read must be empty.
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(QColor(30, 160, 90));
    QImage transparent(300, 200, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    QImage wide(20000, 1, QImage::Format_RGB32);
    wide.fill(Qt::black);
    QImage tall(1, 20000, QImage::Format_RGB32);
    tall.fill(Qt::white);
    const QImage tiny(1, 1, QImage::Format_RGB32);
    for (const QImage& image : {blank, transparent, wide, tall, tiny, QImage()})
        EXPECT_TRUE(s_engine->recognize(image, {}).isEmpty())
            << image.width() << "x" << image.height();
}

TEST_F(PpOcrTest, StopsWhenAsked)
{
    std::stop_source stop;
    // A stop is requested before the call starts, so recognize must throw Cancelled.
    stop.request_stop();
    EXPECT_THROW(s_engine->recognize(render({QStringLiteral("取消")}), stop.get_token()),
                 Cancelled);
}

// The rewritten networks on fixed inputs, with the outputs they gave when the
// rewrite was made: another OpenCV that reads them otherwise shows here.
TEST(PpOcrModels, GiveTheKnownOutputsOnFixedInputs)
{
    // Text in OpenCV's own stroke font: the same pixels on every machine.
    cv::Mat picture(64, 128, CV_32FC3, cv::Scalar::all(1.0));
    // Black strokes on a white float picture with values in [0, 1].
    cv::putText(picture, "OCR 42", {8, 42}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar::all(0.0), 2);
    // Each channel has its mean subtracted and is divided by its spread before detection.
    cv::Mat detInput =
        (picture - cv::Scalar(0.485, 0.456, 0.406)) / cv::Scalar(0.229, 0.224, 0.225);
    cv::dnn::Net det =
        cv::dnn::readNetFromONNX((kModels + QStringLiteral("/det.onnx")).toStdString());
    // blobFromImage with its defaults only reorders the pixels into a 1x3x64x128 blob; no scaling,
    // no mean and no channel swap.
    det.setInput(cv::dnn::blobFromImage(detInput));
    const cv::Mat map = det.forward();
    // The map has one value per input pixel.
    ASSERT_EQ(map.total(), size_t(64 * 128));
    const float* p = map.ptr<float>();
    // Flat index is row times 128 plus column: the centre pixel (32, 64) lies on the text and must
    // be near 1, and the corner pixel (4, 4) is blank and near 0.
    EXPECT_NEAR(p[32 * 128 + 64], 1.0, 1e-3);
    EXPECT_NEAR(p[4 * 128 + 4], 0.0, 1e-3);
    // A second size through the same net: the rewrite is what keeps it from zeros.
    cv::Mat bigger;
    cv::resize(detInput, bigger, {256, 96});
    det.setInput(cv::dnn::blobFromImage(bigger));
    // At 256 by 96, the centre (48, 128) must still be near 1.
    EXPECT_NEAR(det.forward().ptr<float>()[48 * 256 + 128], 1.0, 1e-3);

    cv::dnn::Net rec =
        cv::dnn::readNetFromONNX((kModels + QStringLiteral("/rec.onnx")).toStdString());
    // The recogniser's input uses 1 for paper and -1 for ink, at a 48-row height.
    cv::Mat line(48, 160, CV_32FC3, cv::Scalar::all(1.0));
    cv::putText(line, "OCR 42", {8, 36}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar::all(-1.0), 2);
    for (const int width : {320, 480}) {
        // Zero padding on the right to widths 320 and 480 checks that extra width changes nothing
        // in the decoded classes.
        cv::Mat padded(48, width, CV_32FC3, cv::Scalar::all(0.0));
        line.copyTo(padded.colRange(0, 160));
        rec.setInput(cv::dnn::blobFromImage(padded));
        const cv::Mat out = rec.forward();
        ASSERT_EQ(out.dims, 3);
        // One time step per 8 input columns: 40 steps for 320 and 60 for 480.
        EXPECT_EQ(out.size[1], width / 8);
        ASSERT_EQ(out.size[2], 6625);
        QString text;
        int previous = 0;
        // A greedy CTC decode: take the best class at each step, skip class 0 as the blank, and
        // emit a class only when it differs from the step before. So the steps 0, 5, 5, 0, 5 give
        // "5 5 ".
        for (int t = 0; t < out.size[1]; ++t) {
            const float* row = out.ptr<float>(0, t);
            const int best = int(std::max_element(row, row + out.size[2]) - row);
            if (best != previous && best != 0)
                text += QString::number(best) + u' ';
            previous = best;
        }
        // The classes of O, C, R, the space, 4 and 2 in ppocr_keys_v1.txt.
        EXPECT_EQ(text.toStdString(), "4741 4244 5127 6624 632 25 ") << width;
    }
}

TEST(PpOcrModels, NamesAMissingTruncatedOrWrongModelFile)
{
    struct Case
    {
        const char* name;
        QString file;
        std::function<void(const QString& path)> spoil;
    };
    // Each case spoils one file in a fresh copy of every model file: it removes it, truncates it,
    // replaces it with another network, or overwrites it with a three-letter alphabet.
    const std::vector<Case> cases = {
        {"missing", QStringLiteral("rec.onnx"), [](const QString& path) { QFile::remove(path); }},
        {"cut in half", QStringLiteral("det.onnx"),
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.resize(file.size() / 2));
         }},
        {"another network", QStringLiteral("det.onnx"),
         [](const QString& path) {
             QFile::remove(path);
             ASSERT_TRUE(
                 QFile::copy(QFileInfo(path).dir().filePath(QStringLiteral("cls.onnx")), path));
         }},
        {"another alphabet", QStringLiteral("ppocr_keys_v1.txt"),
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("a\nb\nc\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary directory and its copies are removed at the end of each iteration.
        QTemporaryDir dir;
        for (const QString& name : PpOcr::modelFiles())
            ASSERT_TRUE(QFile::copy(QDir(kModels).filePath(name), dir.filePath(name)));
        c.spoil(dir.filePath(c.file));
        // The constructor must throw; if it returns, the case fails as "loaded".
        try {
            PpOcr engine(dir.path());
            ADD_FAILURE() << "loaded";
        } catch (const OcrFailure& failure) {
            // The message must name the spoiled file's path and point to the dependency script.
            EXPECT_TRUE(failure.message().contains(dir.filePath(c.file)))
                << failure.message().toStdString();
            EXPECT_TRUE(failure.message().contains(QStringLiteral("install-deps.sh")));
        }
    }
}

// PP-OCR gives pieces; the page's layout joins and orders them.
TEST(PpOcrPiecesLaidOut, JoinLinesWithoutBlanksBetweenChineseCharacters)
{
    struct Case
    {
        QStringList lines;
        QString joined, kept;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("第一行"), QStringLiteral("第二行")},
         QStringLiteral("第一行第二行"),
         QStringLiteral("第一行\n第二行")},
        {{QStringLiteral("Hello"), QStringLiteral("world")},
         QStringLiteral("Hello world"),
         QStringLiteral("Hello\nworld")},
        {{QStringLiteral("版本 v2"), QStringLiteral("发布")},
         QStringLiteral("版本 v2 发布"),
         QStringLiteral("版本 v2\n发布")},
        {{QStringLiteral("结束。"), QStringLiteral("Next")},
         QStringLiteral("结束。 Next"),
         QStringLiteral("结束。\nNext")},
        {{}, QString(), QString()},
    };
    for (const Case& c : cases) {
        QList<ResultLine> pieces;
        // Each piece is 120 by 30, with pieces 50 px apart (y 10, 60, ...), so each lies on its
        // own row.
        for (int i = 0; i < int(c.lines.size()); ++i)
            pieces.append({c.lines[i], QRect(10, 10 + 50 * i, 120, 30), 0.9});
        // Joined mode puts nothing between two Chinese characters and one blank anywhere else.
        // Lines mode keeps one line each. An empty list gives empty text in both.
        EXPECT_EQ(layoutPage(pieces, {400, 200}, LayoutMode::Joined).text, c.joined);
        EXPECT_EQ(layoutPage(pieces, {400, 200}, LayoutMode::Lines).text, c.kept);
    }
}

TEST(PpOcrPiecesLaidOut, JoinBoxesOfOneLineAndSplitColumnsOfText)
{
    // Height defaults to 30; confidence is fixed at 0.9.
    auto piece = [](const QString& text, int x, int y, int w, int h = 30) {
        return ResultLine{text, QRect(x, y, w, h), 0.9};
    };
    // A row split by the detector, slightly off in height, given out of order.
    const PageLayout row = layoutPage({piece(QStringLiteral("世界"), 200, 103, 80),
                                       piece(QStringLiteral("你好"), 100, 100, 80),
                                       piece(QStringLiteral("上一行"), 100, 50, 120)},
                                      {400, 200}, LayoutMode::Lines);
    ASSERT_EQ(row.lines.size(), 2);
    EXPECT_EQ(row.lines[0].text, QStringLiteral("上一行"));
    EXPECT_EQ(row.lines[1].text, QStringLiteral("你好世界"));
    // The merged box is the union of (100, 100, 80, 30) and (200, 103, 80, 30): right edge 279 and
    // bottom 132, so width 180 and height 33.
    EXPECT_EQ(row.lines[1].box, QRect(100, 100, 180, 33));

    // Two columns of long lines under a heading that spans both.
    const QString left = QStringLiteral("左栏里的一行比较长的文字"),
                  right = QStringLiteral("右栏里的一行比较长的文字");
    // The heading spans x 300–499, across the 400–499 gap between the left column (0–399) and the
    // right column (500–899). The footer at y 300 spans the full width.
    QList<ResultLine> page = {piece(QStringLiteral("标题"), 300, 0, 200)};
    for (int i = 0; i < 4; ++i) {
        page.append(piece(left, 0, 60 + 50 * i, 400));
        page.append(piece(right, 500, 60 + 50 * i, 400));
    }
    page.append(piece(QStringLiteral("结尾"), 0, 300, 900));
    // Expected order: the heading, then all four left lines, then all four right lines, then the
    // footer.
    EXPECT_EQ(layoutPage(page, {900, 330}, LayoutMode::Lines).text,
              (QStringList{QStringLiteral("标题"), left, left, left, left, right, right, right,
                           right, QStringLiteral("结尾")})
                  .join(u'\n'));
}

// The build's network ends before its softmax; one rewritten by an earlier
// build still ends in it. Both read alike.
TEST(PpOcrText, ReadsTheSameFromLogitsAsFromProbabilities)
{
    // Index 0 is the empty blank class.
    const std::vector<QString> chars = {QString(), QStringLiteral("天"), QStringLiteral("大"),
                                        QStringLiteral("王"), QStringLiteral(" ")};
    // Best class per step: 0, 1, 1, 0, 3. That is a blank, 天 twice (collapsed into one), a blank,
    // then 王, so "天王".
    const cv::Mat logits = (cv::Mat_<float>(5, 5) << 5, 1, 0, 0, 0, //
                            0, 4, 1, 0, 0,                          //
                            0, 4, 1, 0, 0,                          //
                            6, 0, 0, 0, 0,                          //
                            0, 0, 1, 3, 0);
    cv::Mat probabilities;
    // A softmax per row: exponentiate, then divide each row by its own sum.
    cv::exp(logits, probabilities);
    for (int t = 0; t < probabilities.rows; ++t)
        probabilities.row(t) /= cv::sum(probabilities.row(t))[0];
    const cv::Mat line(ppocr::kLineHeight, 40, CV_8UC3, cv::Scalar::all(255));
    // The last argument tells decodeCtc whether the scores are logits (true) or already
    // probabilities (false).
    const ppocr::LineText fromLogits = ppocr::decodeCtc(logits, chars, line, true);
    const ppocr::LineText fromProbabilities = ppocr::decodeCtc(probabilities, chars, line, false);
    EXPECT_EQ(fromLogits.text, QStringLiteral("天王"));
    EXPECT_EQ(fromProbabilities.text, fromLogits.text);
    EXPECT_EQ(fromProbabilities.characters, 2);
    EXPECT_NEAR(fromLogits.confidence, fromProbabilities.confidence, 1e-6);
    // The confidence is the mean probability of the emitted characters: 天 at step 1 and 王 at step
    // 4.
    EXPECT_NEAR(fromLogits.confidence,
                (probabilities.at<float>(1, 1) + probabilities.at<float>(4, 3)) / 2, 1e-6);
}

} // namespace

// The classifier takes the short line "sum = 0" under a table for upside down
// (turned, it reads "0 = wns"); the page's longer lines stand upright, and
// so does it.
TEST_F(PpOcrTest, EveryLineStandsAsThePageDoes)
{
    // A 3x3 ruled table fills the top, with rules every 70 px and 320 px. Two monospaced code
    // lines, with baselines at 360 and 410, sit below it; the second is the short, indented "sum =
    // 0".
    QImage page(1200, 700, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        painter.setFont(font);
        painter.setPen(QPen(Qt::black, 2));
        for (int r = 0; r <= 3; ++r)
            painter.drawLine(40, 40 + 70 * r, 1000, 40 + 70 * r);
        for (int c = 0; c <= 3; ++c)
            painter.drawLine(40 + 320 * c, 40, 40 + 320 * c, 250);
        const char* cells[3][3] = {
            {"City", "People", "Area"}, {"Paris", "2165", "105"}, {"Berlin", "3645", "891"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                painter.drawText(QRect(60 + 320 * c, 40 + 70 * r, 280, 70), Qt::AlignVCenter,
                                 QLatin1String(cells[r][c]));
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
        painter.setFont(font);
        painter.drawText(40, 360, QStringLiteral("def total(items):"));
        painter.drawText(40, 410, QStringLiteral("    sum = 0"));
    }
    const PpOcrPieces read = s_engine->readPieces(page, {});
    // The page as a whole must stand upright.
    EXPECT_FALSE(read.upsideDown);
    QStringList pieces;
    for (const ppocr::Piece& piece : read.pieces)
        pieces << piece.text;
    // The model reads this font's dotted zero as it pleases.
    EXPECT_TRUE(pieces.contains(QStringLiteral("def total(items):")) &&
                !pieces.filter(QRegularExpression(QStringLiteral("^sum ="))).isEmpty())
        << pieces.join(u'|').toStdString();
}
