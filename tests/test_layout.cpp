// The page layout analysis: boxes and texts in, lines, blocks and text out.
#include "picture/layout/pagelayout.h"
#include "picture/layout/paragraphs.h"
#include "picture/layout/rulings.h"
#include "picture/layout/textjoin.h"

#include "support/guienvironment.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace quillory;

namespace {

// Latin lines are as wide as a real proportional font sets them.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// Chinese text as PP-OCR boxes it at a 30-pixel font: a character 30 pixels
// wide, a box 32 high; lines 48 pixels apart.
constexpr int kChar = 30, kHeight = 32, kPitch = 48;

ResultLine piece(const QString& text, int x, int y, int width, int height = kHeight)
{
    return {text, QRect(x, y, width, height), 0.9};
}

ResultLine piece(const char* text, int x, int y, int width, int height = kHeight)
{
    return piece(QString::fromUtf8(text), x, y, width, height);
}

// A line of CJK text: as wide as its characters.
ResultLine cjk(const char* text, int x, int y)
{
    const QString s = QString::fromUtf8(text);
    return piece(s, x, y, kChar * int(s.size()));
}

// A line of English text as DejaVu Sans sets it at 28 pixels.
ResultLine latin(const char* text, int x, int y)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    const QString s = QString::fromUtf8(text);
    return piece(s, x, y, QFontMetrics(font).horizontalAdvance(s));
}

// A line of a monospace font, 16 pixels a cell, its box 4 pixels wider each side.
ResultLine mono(const char* text, int indent, int y)
{
    const QString s = QString::fromUtf8(text);
    return piece(s, 40 + 16 * indent - 4, y, 16 * int(s.size()) + 8, 26);
}

PageLayout layOut(const QList<ResultLine>& pieces, LayoutMode mode = LayoutMode::Paragraphs,
                  const QImage& page = {}, const QList<ResultBlock>& codes = {})
{
    return layoutPage(pieces, QSize(2000, 3000), mode, page, codes);
}

QStringList lineTexts(const PageLayout& layout)
{
    QStringList out;
    for (const ResultLine& line : layout.lines)
        out << line.text;
    return out;
}

QList<ResultBlock::Type> types(const PageLayout& layout)
{
    QList<ResultBlock::Type> out;
    for (const ResultBlock& block : layout.blocks)
        out << block.type;
    return out;
}

// Every block names lines that exist, each line once, in reading order.
void expectConsistent(const PageLayout& layout)
{
    int next = 0;
    for (const ResultBlock& block : layout.blocks)
        for (const int i : block.lines)
            EXPECT_EQ(i, next++);
    EXPECT_EQ(next, layout.lines.size());
}

TEST(LayoutJoin, JoinsLinesAsEachScriptWrites)
{
    struct Case
    {
        const char *a, *b, *joined;
    };
    const Case cases[] = {
        {"第一行", "第二行", "第一行第二行"},
        {"逗号，", "接着", "逗号，接着"},
        {"他说：“你好", "吗？”然后", "他说：“你好吗？”然后"},
        {"你好。”", "“再见", "你好。”“再见"},
        {"Hello", "world", "Hello world"},
        {"“Hello”", "“world”", "“Hello” “world”"},
        {"版本 v2", "发布", "版本 v2 发布"},
        {"结束。", "Next", "结束。 Next"},
        {"a well-", "known fact", "a well-known fact"},
        {"exam\u2010", "ple", "exam\u2010ple"},
        {"pages 10-", "12", "pages 10- 12"},
        {"the end -", "and more", "the end - and more"},
        {"trailing ", "blank", "trailing blank"},
        {"", "only", "only"},
        {"only", "", "only"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joinText(QString::fromUtf8(c.a), QString::fromUtf8(c.b)).toStdString(),
                  std::string(c.joined));
}

TEST(LayoutJoin, JoinsPiecesOfALineByTheirOverlap)
{
    struct Case
    {
        const char *a, *b;
        int gap;
        const char* joined;
    };
    // Pieces 32 pixels high. PP-OCR finds a line in two pieces only where a
    // gap is well over a word space, and their boxes may still overlap.
    const Case cases[] = {
        {"Please use the", "entrance", 20, "Please use the entrance"},
        {"Please press", "return", -18, "Please press return"},
        // Overlapping too far for white between them: one word.
        {"retu", "rn", -28, "return"},
        {"你好", "世界", 12, "你好世界"},
        {"使用", "Python", -4, "使用 Python"},
        {"使用这个", "Python", -30, "使用这个Python"},
        // Apart: a blank whatever the characters, as table cells always had.
        {"名称", "数量", 40, "名称 数量"},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        const int width = 15 * int(a.size());
        const PageLayout layout = layOut(
            {piece(b, 100 + width + c.gap, 50, 15 * int(b.size())), piece(a, 100, 50, width)},
            LayoutMode::Lines);
        EXPECT_EQ(layout.text.toStdString(), std::string(c.joined)) << c.a << "|" << c.b;
    }
}

// The reading of simple pages the PP-OCR engine always gave.
TEST(LayoutReadingOrder, KeepsTheReadingOfSimplePages)
{
    // A row split by the detector, slightly off in height, given out of order.
    const PageLayout row = layOut({piece("世界", 200, 103, 80, 30), piece("你好", 100, 100, 80, 30),
                                   piece("上一行", 100, 50, 120, 30)},
                                  LayoutMode::Lines);
    EXPECT_EQ(lineTexts(row), QStringList({QStringLiteral("上一行"), QStringLiteral("你好世界")}));
    EXPECT_EQ(row.lines[1].box, QRect(100, 100, 180, 33));
    EXPECT_DOUBLE_EQ(*row.lines[1].confidence, 0.9);

    // Two columns of long lines under a heading that spans both.
    QList<ResultLine> page = {piece("标题", 300, 0, 200, 30)};
    for (int i = 0; i < 4; ++i) {
        page.append(piece("左", 0, 60 + 50 * i, 400, 30));
        page.append(piece("右", 500, 60 + 50 * i, 400, 30));
    }
    page.append(piece("结尾", 0, 300, 900, 30));
    const PageLayout columns = layOut(page, LayoutMode::Lines);
    EXPECT_EQ(lineTexts(columns),
              QStringList({"标题", "左", "左", "左", "左", "右", "右", "右", "右", "结尾"}));
    expectConsistent(columns);
}

TEST(LayoutReadingOrder, ReadsColumnsOneAfterTheOtherAndATableRowByRow)
{
    // As a 30-pixel font draws them: the columns at x 40 and 760, a table of
    // short cells below, its columns 400 pixels apart.
    QList<ResultLine> page;
    const char* left[] = {"左栏第一行文字比较长一些", "左栏第二行文字比较长一些",
                          "左栏第三行文字比较长一些"};
    const char* right[] = {"右栏第一行文字也比较长", "右栏第二行文字也比较长",
                           "右栏第三行文字也比较长"};
    for (int i = 0; i < 3; ++i) {
        page.append(cjk(left[i], 40, 34 + 60 * i));
        page.append(cjk(right[i], 760, 34 + 60 * i));
    }
    const char* table[3][3] = {
        {"名称", "数量", "价格"}, {"苹果", "3", "12.50"}, {"香蕉", "5", "8.00"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            page.append(latin(table[r][c], 40 + 400 * c, 294 + 60 * r));
    const PageLayout layout = layOut(page, LayoutMode::Lines);
    EXPECT_EQ(layout.text.toStdString(),
              "左栏第一行文字比较长一些\n左栏第二行文字比较长一些\n左栏第三行文字比较长一些\n"
              "右栏第一行文字也比较长\n右栏第二行文字也比较长\n右栏第三行文字也比较长\n"
              "名称\t数量\t价格\n苹果\t3\t12.50\n香蕉\t5\t8.00");
    ASSERT_EQ(layout.blocks.size(), 3);
    EXPECT_EQ(layout.blocks[2].type, ResultBlock::Type::Table);
    EXPECT_EQ(layout.blocks[2].rows[1], QStringList({"苹果", "3", "12.50"}));
    expectConsistent(layout);
}

// Columns of paragraphs, given as boxes of whole lines.
struct ColumnsCase
{
    const char* name;
    QList<ResultLine> pieces;
    const char* text; // in paragraphs
};

TEST(LayoutReadingOrder, ReadsEachColumnDownBeforeTheNext)
{
    QList<ColumnsCase> cases;
    {
        // The interleaving users met: the left column's paragraph ends short
        // beside a full line of the right column.
        ColumnsCase c{"short last line beside the other column", {}, ""};
        c.pieces = {cjk("早上八点，村口的小路上", 40, 40),  cjk("已经有人赶着牛车出门。", 40, 88),
                    cjk("到了中午，人们回家吃饭", 40, 136), cjk("整理。", 40, 184),
                    cjk("傍晚的村子渐渐安静下来", 440, 40), cjk("只有风吹过树梢的声音，", 440, 88),
                    cjk("偶尔传来一两声狗叫。", 440, 136)};
        c.text = "早上八点，村口的小路上已经有人赶着牛车出门。到了中午，人们回家吃饭整理。\n"
                 "傍晚的村子渐渐安静下来只有风吹过树梢的声音，偶尔传来一两声狗叫。";
        cases.append(c);
    }
    {
        // A paragraph across the page ends in a short line a little above two
        // columns (as PP-OCR boxes a rendered page): it ends that paragraph,
        // it does not begin the left column.
        ColumnsCase c{"a paragraph's short last line above columns", {}, ""};
        c.pieces = {piece("社区周报", 740, 72, 191, 50),
                    piece("这个程序使用 Qt 6 绘制界面，用 OpenCV 运行 PP-OCR 模型识别图片中的文字，"
                          "也可以改用 Tesseract 引擎，",
                          60, 164, 1541, 36),
                    piece("在没有网络的电脑上同样能够工作。", 62, 218, 489, 31),
                    piece("清晨的阳光照进了小小的院子，奶奶坐在老树下", 124, 294, 674, 38),
                    piece("慢慢地喝着茶，院子里的花开得正好，几只麻雀在屋", 62, 349, 735, 31),
                    piece("檐上跳来跳去。", 61, 399, 202, 34),
                    piece("下午下了一场小雨，路面湿漉漉的。孩子们放学", 948, 296, 670, 35),
                    piece("回家，踩着水坑笑个不停，书包上都沾满了泥点。", 882, 346, 680, 38),
                    piece("傍晚时分，天边的云被夕阳染成了金色。", 946, 398, 560, 36)};
        c.text =
            "社区周报\n这个程序使用 Qt 6 绘制界面，用 OpenCV 运行 PP-OCR "
            "模型识别图片中的文字，也可以改用 Tesseract 引擎，在没有网络的电脑上同样能够工作。\n"
            "清晨的阳光照进了小小的院子，奶奶坐在老树下慢慢地喝着茶，院子里的花开得正好，"
            "几只麻雀在屋檐上跳来跳去。\n"
            "下午下了一场小雨，路面湿漉漉的。孩子们放学回家，踩着水坑笑个不停，书包上都沾满了泥点。"
            "\n"
            "傍晚时分，天边的云被夕阳染成了金色。";
        cases.append(c);
    }
    {
        // Columns whose lines do not stand at the same heights, under a title
        // and above a footnote that spans both.
        ColumnsCase c{"columns out of step under a title", {}, ""};
        c.pieces = {cjk("两栏之上的标题", 300, 0)};
        for (int i = 0; i < 4; ++i) {
            c.pieces.append(cjk("左边的一行文字", 40, 60 + 48 * i));
            c.pieces.append(cjk("右边的一行文字", 440, 84 + 44 * i));
        }
        c.pieces.append(cjk("横跨两栏的一行注释文字说明了一切情况", 40, 300));
        c.text = "两栏之上的标题\n左边的一行文字左边的一行文字左边的一行文字左边的一行文字\n"
                 "右边的一行文字右边的一行文字右边的一行文字右边的一行文字\n"
                 "横跨两栏的一行注释文字说明了一切情况";
        cases.append(c);
    }
    {
        // A table under the columns after some white, a column of its cells
        // reaching into their gutter.
        ColumnsCase c{"a table under the columns", {}, ""};
        for (int i = 0; i < 4; ++i) {
            c.pieces.append(cjk("左栏的一行文字写满了", 40, 40 + kPitch * i));
            c.pieces.append(cjk("右栏的一行文字写满了", 400, 40 + kPitch * i));
        }
        for (int r = 0; r < 3; ++r)
            for (int column = 0; column < 4; ++column)
                c.pieces.append(latin(QStringLiteral("%1%2")
                                          .arg(QChar(u'a' + column))
                                          .arg(r + 1)
                                          .toUtf8()
                                          .constData(),
                                      QList<int>{40, 200, 380, 560}[column], 316 + kPitch * r));
        c.text =
            "左栏的一行文字写满了左栏的一行文字写满了左栏的一行文字写满了左栏的一行文字写满了\n"
            "右栏的一行文字写满了右栏的一行文字写满了右栏的一行文字写满了右栏的一行文字写满了\n"
            "a1\tb1\tc1\td1\na2\tb2\tc2\td2\na3\tb3\tc3\td3";
        cases.append(c);
    }
    {
        ColumnsCase c{"three columns", {}, ""};
        for (int i = 0; i < 3; ++i)
            for (int column = 0; column < 3; ++column)
                c.pieces.append(latin(column == 0   ? "first column text"
                                      : column == 1 ? "second column text"
                                                    : "third column text",
                                      40 + 320 * column, 40 + 48 * i));
        c.text = "first column text first column text first column text\n"
                 "second column text second column text second column text\n"
                 "third column text third column text third column text";
        cases.append(c);
    }
    {
        // Messages of a chat: left and right, one after another, never beside each other.
        ColumnsCase c{"a chat's messages", {}, ""};
        c.pieces = {cjk("你好", 40, 40), cjk("在吗", 600, 100), cjk("在的", 40, 160),
                    cjk("明天见", 570, 220), cjk("好", 40, 280)};
        c.text = "你好\n在吗\n在的\n明天见\n好";
        cases.append(c);
    }
    {
        // A list's markers set apart from their items are not a column.
        ColumnsCase c{"markers apart from their items", {}, ""};
        const char* items[] = {"准备材料", "打开电源", "开始工作"};
        for (int i = 0; i < 3; ++i) {
            c.pieces.append(
                latin(QStringLiteral("%1.").arg(i + 1).toUtf8().constData(), 40, 40 + 48 * i));
            c.pieces.append(cjk(items[i], 120, 40 + 48 * i));
        }
        c.text = "1. 准备材料\n2. 打开电源\n3. 开始工作";
        cases.append(c);
    }
    for (const ColumnsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PageLayout layout = layOut(c.pieces);
        EXPECT_EQ(layout.text.toStdString(), std::string(c.text));
        expectConsistent(layout);
    }
}

// A column of lines in, its text in paragraphs out.
struct ColumnCase
{
    const char* name;
    QList<ResultLine> lines;
    std::string text;
    QList<ResultBlock::Type> types;
};

using Type = ResultBlock::Type;

// Lines of a column 12 characters wide at x 40, one every kPitch pixels from
// y 40, each indented by the number of characters given, with gap extra
// pixels above it.
QList<ResultLine> column(const QList<std::tuple<const char*, int, int>>& lines)
{
    QList<ResultLine> out;
    int y = 40;
    for (const auto& [text, indent, gap] : lines) {
        y += gap;
        out.append(cjk(text, 40 + kChar * indent, y));
        y += kPitch;
    }
    return out;
}

TEST(LayoutParagraphs, ParagraphsEndWhereLinesAndGapsSay)
{
    QList<ColumnCase> cases;
    cases.append({"indented first lines, short last lines",
                  column({{"第一章", 0, 0},
                          {"春天来了，山上的花都", 2, 0},
                          {"开了，孩子们跑到山上去玩", 0, 0},
                          {"了一整天。", 0, 0},
                          {"夏天的时候，河里的水", 2, 0},
                          {"涨得很高，大人们不让孩子", 0, 0},
                          {"们下河游泳，只让在岸边", 0, 0},
                          {"看。", 0, 0}}),
                  "第一章\n春天来了，山上的花都开了，孩子们跑到山上去玩了一整天。\n"
                  "夏天的时候，河里的水涨得很高，大人们不让孩子们下河游泳，只让在岸边看。",
                  {Type::Paragraph, Type::Paragraph, Type::Paragraph}});
    cases.append({"a full last line, then a wider gap",
                  column({{"第一段的第一行写满了字。", 0, 0},
                          {"第一段的第二行也写满了。", 0, 0},
                          {"第二段没有缩进只有空隙。", 0, 30},
                          {"第二段的第二行。", 0, 0}}),
                  "第一段的第一行写满了字。第一段的第二行也写满了。\n"
                  "第二段没有缩进只有空隙。第二段的第二行。",
                  {Type::Paragraph, Type::Paragraph}});
    {
        // A page turned a little: each line 3 pixels further right.
        QList<ResultLine> turned;
        for (int i = 0; i < 20; ++i)
            turned.append(cjk(i == 19 ? "最后一行。" : "一行写满了十二个字的文字", 40 + 3 * i,
                              40 + kPitch * i));
        turned.append(cjk("下一段缩进两个字开头", 100 + 60, 40 + kPitch * 20));
        QString first;
        for (int i = 0; i < 19; ++i)
            first += QStringLiteral("一行写满了十二个字的文字");
        cases.append({"a page turned a little",
                      turned,
                      (first + QStringLiteral("最后一行。\n下一段缩进两个字开头")).toStdString(),
                      {Type::Paragraph, Type::Paragraph}});
    }
    cases.append({"a narrow column of entries",
                  column({{"文件一", 0, 0}, {"文件二", 0, 0}, {"文件三", 0, 0}}),
                  "文件一\n文件二\n文件三",
                  {Type::Paragraph, Type::Paragraph, Type::Paragraph}});
    cases.append({"a line set apart by its indent",
                  column({{"这一行写满了十二个字。", 0, 0},
                          {"这一行缩进了六个字", 6, 0},
                          {"这一行又写满了十二个字", 0, 0}}),
                  "这一行写满了十二个字。\n这一行缩进了六个字\n这一行又写满了十二个字",
                  {Type::Paragraph, Type::Paragraph, Type::Paragraph}});
    {
        QList<ResultLine> english = {latin("The quick brown fox jumps over the", 40, 40),
                                     latin("lazy dog and keeps running, a well-", 40, 88),
                                     latin("known habit of foxes.", 40, 136),
                                     latin("Foxes sleep by day.", 40, 184)};
        cases.append({"English wraps: blanks, the hyphen kept",
                      english,
                      "The quick brown fox jumps over the lazy dog and keeps running, a "
                      "well-known habit of foxes.\nFoxes sleep by day.",
                      {Type::Paragraph, Type::Paragraph}});
    }
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PageLayout layout = layOut(c.lines);
        EXPECT_EQ(layout.text.toStdString(), c.text);
        EXPECT_EQ(types(layout), c.types);
        expectConsistent(layout);
    }
}

TEST(LayoutParagraphs, ListItemsStayOneALine)
{
    QList<ResultLine> lines = column({{"购物清单：", 0, 0},
                                      {"1. 苹果", 0, 0},
                                      {"2) 香蕉", 0, 0},
                                      {"3. 牛奶，要低脂的那种，", 0, 0},
                                      {"超市二楼有卖", 1, 0},
                                      {"一、汉字序号", 0, 0},
                                      {"（三）括号序号", 0, 0},
                                      {"① 圆圈序号", 0, 0},
                                      {"• 圆点", 0, 0},
                                      {"- 短横线", 0, 0},
                                      {"3.14 不是序号，是一个", 0, 0},
                                      {"数。", 0, 0}});
    const PageLayout layout = layOut(lines);
    EXPECT_EQ(layout.text.toStdString(),
              "购物清单：\n1. 苹果\n2) 香蕉\n3. 牛奶，要低脂的那种，超市二楼有卖\n一、汉字序号\n"
              "（三）括号序号\n① 圆圈序号\n• 圆点\n- 短横线\n3.14 不是序号，是一个数。");
    EXPECT_EQ(types(layout),
              QList<Type>({Type::Paragraph, Type::List, Type::List, Type::List, Type::List,
                           Type::List, Type::List, Type::List, Type::List, Type::Paragraph}));
    expectConsistent(layout);

    for (const char* marker : {"1.", "2)", "一、", "（三）", "(a)", "•", "①", "⑴"})
        EXPECT_TRUE(layout::isListMarker(QString::fromUtf8(marker))) << marker;
    for (const char* text : {"1.5", "2024年", "-5°C", "第一", "A.I."})
        EXPECT_FALSE(layout::startsWithListMarker(QString::fromUtf8(text))) << text;
}

TEST(LayoutParagraphs, CodeKeepsItsLinesAndIndentation)
{
    QList<ResultLine> lines = {latin("Add the numbers up like this:", 40, 40),
                               mono("def total(items):", 0, 88),
                               mono("sum = 0", 4, 126),
                               mono("for x in items:", 4, 164),
                               mono("sum += x", 8, 202),
                               mono("return sum", 4, 240),
                               latin("It returns the sum.", 40, 300)};
    const PageLayout layout = layOut(lines);
    EXPECT_EQ(layout.text.toStdString(), "Add the numbers up like this:\n"
                                         "def total(items):\n    sum = 0\n    for x in items:\n"
                                         "        sum += x\n    return sum\nIt returns the sum.");
    EXPECT_EQ(types(layout), QList<Type>({Type::Paragraph, Type::Code, Type::Paragraph}));
    EXPECT_EQ(layoutText(layout.lines, layout.blocks, LayoutMode::Lines), layout.text);
    expectConsistent(layout);

    // As PP-OCR boxes DejaVu Sans Mono at 30 pixels (18 a cell): margins that
    // vary from line to line make the widths fit a cell of 17.3, on which the
    // deepest indent falls between two levels.
    const PageLayout boxed =
        layOut({piece("def total(items):", 37, 332, 308, 34), piece("sum = 0", 108, 381, 136, 35),
                piece("for x in items:", 110, 433, 272, 34), piece("sum += x", 181, 484, 151, 34),
                piece("return sum", 112, 536, 183, 29)});
    EXPECT_EQ(boxed.text.toStdString(), "def total(items):\n    sum = 0\n    for x in items:\n"
                                        "        sum += x\n    return sum");

    // Prose in a proportional font whose paragraphs are indented is no code,
    // nor are lines of one monospace level.
    const PageLayout prose = layOut({latin("Indented by four characters, the", 96, 40),
                                     latin("paragraph goes on in its own lines", 40, 88),
                                     latin("for a while and ends here.", 40, 136),
                                     latin("Another one, indented as well,", 96, 184),
                                     latin("follows it on the page with no gap.", 40, 232)});
    EXPECT_EQ(types(prose), QList<Type>({Type::Paragraph, Type::Paragraph}));
    const PageLayout flat =
        layOut({mono("first = 1", 0, 40), mono("second = 2", 0, 78), mono("third = 3", 0, 116)});
    EXPECT_FALSE(types(flat).contains(Type::Code));
}

TEST(LayoutVertical, ReadsVerticalColumnsFromRightToLeft)
{
    // A column 34 pixels wide, a character 32 high; the first column found as two pieces.
    const auto down = [](const char* text, int x, int y) {
        const QString s = QString::fromUtf8(text);
        return piece(s, x, y, 34, 32 * int(s.size()));
    };
    const QList<ResultLine> poem = {down("举头望明月", 280, 100), down("低头思故乡", 220, 100),
                                    down("明月光", 400, 164), down("床前", 400, 100),
                                    down("疑是地上霜", 340, 100)};
    const PageLayout alone = layOut(poem);
    EXPECT_EQ(alone.text.toStdString(), "床前明月光\n疑是地上霜\n举头望明月\n低头思故乡");
    EXPECT_EQ(types(alone), QList<Type>({Type::Vertical}));
    EXPECT_EQ(alone.blocks[0].box, QRect(220, 100, 214, 160));
    EXPECT_EQ(layOut(poem, LayoutMode::Joined).text.toStdString(),
              "床前明月光疑是地上霜举头望明月低头思故乡");

    // Under a title, above a line of horizontal text.
    QList<ResultLine> page = poem;
    page.append(cjk("静夜思", 270, 40));
    page.append(cjk("李白作", 270, 290));
    EXPECT_EQ(layOut(page).text.toStdString(),
              "静夜思\n床前明月光\n疑是地上霜\n举头望明月\n低头思故乡\n李白作");

    // Beside a paragraph of horizontal text, each keeps its place.
    page.clear();
    for (ResultLine column : poem) {
        column.box->translate(100, 0);
        page.append(column);
    }
    for (int i = 0; i < 3; ++i)
        page.append(cjk("左边横排的文字", 0, 110 + 48 * i));
    EXPECT_EQ(layOut(page).text.toStdString(), "左边横排的文字左边横排的文字左边横排的文字\n"
                                               "床前明月光\n疑是地上霜\n举头望明月\n低头思故乡");

    // One character, or a box not tall enough, is horizontal.
    EXPECT_EQ(types(layOut({piece("月", 100, 100, 30, 60), piece("明月", 200, 100, 40, 50)})),
              QList<Type>({Type::Paragraph}));
}

TEST(LayoutTables, RowsOfShortLinesInColumnsAreATable)
{
    // Four columns, a cell left empty, a caption above and a note below.
    QList<ResultLine> page = {cjk("表一 各城市数据", 40, 40)};
    const char* cells[4][4] = {{"城市", "人口", "面积", "区号"},
                               {"北京", "2185", "16410", "010"},
                               {"上海", "2487", nullptr, "021"},
                               {"广州", "1873", "7434", "020"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (cells[r][c])
                page.append(latin(cells[r][c], 40 + 200 * c, 100 + 48 * r));
    page.append(cjk("数据来自统计年鉴，仅供参考使用。", 40, 320));
    const PageLayout layout = layOut(page);
    EXPECT_EQ(layout.text.toStdString(), "表一 各城市数据\n城市\t人口\t面积\t区号\n"
                                         "北京\t2185\t16410\t010\n上海\t2487\t\t021\n"
                                         "广州\t1873\t7434\t020\n数据来自统计年鉴，仅供参考使用。");
    EXPECT_EQ(types(layout), QList<Type>({Type::Paragraph, Type::Table, Type::Paragraph}));
    EXPECT_EQ(layout.blocks[1].rows[2], QStringList({"上海", "2487", "", "021"}));
    EXPECT_EQ(layout.blocks[1].lines.size(), 15);
    expectConsistent(layout);

    // Two rows are not yet a table.
    const PageLayout pairs = layOut({latin("Name", 40, 40), latin("Alice", 300, 40),
                                     latin("Age", 40, 88), latin("30", 300, 88)},
                                    LayoutMode::Lines);
    EXPECT_EQ(pairs.text.toStdString(), "Name Alice\nAge 30");
    EXPECT_FALSE(types(pairs).contains(Type::Table));
}

ResultBlock code(const char* text, const QRect& box)
{
    ResultBlock block;
    block.type = Type::Barcode;
    block.box = box;
    block.text = QString::fromUtf8(text);
    block.format = QStringLiteral("QRCode");
    return block;
}

TEST(LayoutCodes, CodesStandInReadingOrderByTheirBoxes)
{
    const QList<ResultLine> text = {cjk("扫码之前先读这一段。", 40, 40),
                                    cjk("扫码之后再读这一段。", 40, 400)};
    const QList<ResultBlock> codes = {
        code("https://example.com/a?b=1\nline two", QRect(40, 120, 200, 200)),
        code("unplaced", QRect())};
    const PageLayout layout = layOut(text, LayoutMode::Paragraphs, {}, codes);
    EXPECT_EQ(layout.text.toStdString(),
              "扫码之前先读这一段。\nhttps://example.com/a?b=1\nline two\n"
              "扫码之后再读这一段。\nunplaced");
    ASSERT_EQ(types(layout),
              QList<Type>({Type::Paragraph, Type::Barcode, Type::Paragraph, Type::Barcode}));
    EXPECT_EQ(layout.blocks[1].box, QRect(40, 120, 200, 200));
    EXPECT_EQ(layout.blocks[1].format, QStringLiteral("QRCode"));
    EXPECT_TRUE(layout.blocks[1].lines.isEmpty());
    expectConsistent(layout);

    // Beside a paragraph, after it; alone on a page, as it is.
    QList<ResultLine> beside;
    for (int i = 0; i < 4; ++i)
        beside.append(cjk("左边是一段文字", 40, 40 + 48 * i));
    EXPECT_EQ(layOut(beside, LayoutMode::Paragraphs, {}, {code("QR", QRect(400, 40, 150, 150))})
                  .text.toStdString(),
              "左边是一段文字左边是一段文字左边是一段文字左边是一段文字\nQR");
    EXPECT_EQ(layOut({}, LayoutMode::Joined, {}, {code("只有码", QRect(0, 0, 50, 50))}).text,
              QStringLiteral("只有码"));

    // Side by side, left to right, whatever text lies beside the taller one or
    // across both: the digits under a barcode, a line an engine read from its bars.
    const QList<ResultBlock> pair = {code("EAN", QRect(522, 141, 190, 99)),
                                     code("QR", QRect(64, 144, 175, 175))};
    EXPECT_EQ(layOut({piece("5 9012341 123457", 500, 239, 205, 20)}, LayoutMode::Lines, {}, pair)
                  .text.toStdString(),
              "QR\nEAN\n5 9012341 123457");
    EXPECT_EQ(layOut({piece("5 [ 3 ll12", 502, 140, 210, 116)}, LayoutMode::Lines, {}, pair)
                  .text.toStdString(),
              "5 [ 3 ll12\nQR\nEAN");
    // What an engine reads among a QR code's modules is dropped; a line read
    // across a barcode's bars and digits is the engine's to keep.
    EXPECT_EQ(layOut({piece("0", 100, 200, 20, 30), piece("5 [ 3 ll12", 502, 140, 210, 116)},
                     LayoutMode::Lines, {}, pair)
                  .text.toStdString(),
              "5 [ 3 ll12\nQR\nEAN");
}

// A page with rules drawn on it: horizontal ones at ys from xs.front() to
// xs.back(), vertical ones at xs, each between the two ys given.
struct Rules
{
    QList<int> xs, ys;
    QList<std::tuple<int, int, int>> verticals; // x, from y, to y
};

QImage ruledPage(const Rules& rules, QColor ink = Qt::black, QColor paper = Qt::white,
                 QSize size = QSize(800, 600))
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(paper);
    QPainter painter(&page);
    painter.setPen(QPen(ink, 2));
    for (const int y : rules.ys)
        painter.drawLine(rules.xs.front(), y, rules.xs.back(), y);
    for (const auto& [x, from, to] : rules.verticals)
        painter.drawLine(x, from, x, to);
    return page;
}

TEST(LayoutTables, RuledTablesFollowTheirRules)
{
    // 3 rows, 3 columns; the header's second cell spans the last two columns.
    const Rules rules{{100, 300, 500, 700},
                      {100, 160, 220, 280},
                      {{100, 100, 280}, {300, 100, 280}, {500, 160, 280}, {700, 100, 280}}};
    // Cells' texts close to the rules between them: apart by less than a line height.
    const QList<ResultLine> pieces = {
        latin("城市", 110, 114),        latin("人口与面积", 310, 114), latin("北京", 110, 174),
        piece("2185", 428, 174, 64),    piece("16410", 508, 174, 80),  latin("上海", 110, 234),
        piece("2487", 310, 234, 64),    piece("6340", 390, 234, 64),   piece("6.3", 510, 234, 40),
        cjk("表格下面的文字", 100, 320)};
    const QImage page = ruledPage(rules);
    const PageLayout layout = layoutPage(pieces, page.size(), LayoutMode::Paragraphs, page);
    EXPECT_EQ(layout.text.toStdString(),
              "城市\t人口与面积\t\n北京\t2185\t16410\n上海\t2487 6340\t6.3\n表格下面的文字");
    ASSERT_EQ(types(layout), QList<Type>({Type::Table, Type::Paragraph}));
    EXPECT_EQ(layout.blocks[0].rows, QList<QStringList>({{"城市", "人口与面积", ""},
                                                         {"北京", "2185", "16410"},
                                                         {"上海", "2487 6340", "6.3"}}));
    EXPECT_EQ(layout.blocks[0].box, QRect(QPoint(100, 100), QPoint(700, 280)));
    expectConsistent(layout);

    // The page drawn at twice the size of the boxes' pixels; no size given.
    const QImage large = page.scaled(page.size() * 2);
    EXPECT_EQ(layoutPage(pieces, page.size(), LayoutMode::Paragraphs, large).text, layout.text);
    EXPECT_EQ(layoutPage(pieces, QSize(), LayoutMode::Paragraphs, page).text, layout.text);

    // Without the picture, cells close to each other run together.
    EXPECT_NE(layOut(pieces).text, layout.text);
}

// A row of a ruled table that the engine read as one line across its rules
// (PP-OCR's detection does not stop at a thin rule; Tesseract sets the gaps as
// runs of blanks) is shared out among the cells by the ink in each.
TEST(LayoutTables, ALineReadAcrossRulesIsSharedOutByItsInk)
{
    const Rules rules{{40, 360, 680, 1000},
                      {40, 110, 180, 250},
                      {{40, 40, 250}, {360, 40, 250}, {680, 40, 250}, {1000, 40, 250}}};
    const char* cells[3][3] = {
        {"City", "People", "Area"}, {"北京", "2185", ""}, {"", "第3条", "6340万"}};
    QImage page = ruledPage(rules, Qt::black, Qt::white, QSize(1100, 300));
    {
        QPainter painter(&page);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(30);
        painter.setFont(font);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                painter.drawText(QRect(60 + 320 * c, 40 + 70 * r, 280, 70), Qt::AlignVCenter,
                                 QString::fromUtf8(cells[r][c]));
    }
    const QList<ResultLine> rows = {piece("City People Area", 58, 56, 716, 43),
                                    piece("北京2185", 58, 126, 420, 41),
                                    piece("第3条 6340万", 380, 196, 380, 40)};
    const PageLayout layout = layoutPage(rows, page.size(), LayoutMode::Paragraphs, page);
    ASSERT_EQ(types(layout), QList<Type>({Type::Table}));
    EXPECT_EQ(layout.blocks[0].rows,
              QList<QStringList>(
                  {{"City", "People", "Area"}, {"北京", "2185", ""}, {"", "第3条", "6340万"}}));
    const PageLayout blanks =
        layoutPage({piece("City                People             Area", 58, 56, 716, 43)},
                   page.size(), LayoutMode::Paragraphs, page);
    EXPECT_EQ(blanks.text.toStdString(), "City\tPeople\tArea\n\t\t\n\t\t");
}

TEST(LayoutTables, FindsRulesOfAnyInkAndNoneInFilledAreas)
{
    const Rules grid{
        {100, 300, 500}, {100, 160, 220}, {{100, 100, 220}, {300, 100, 220}, {500, 100, 220}}};
    struct Case
    {
        const char* name;
        QImage page;
        int tables;
    };
    QImage filled(800, 600, QImage::Format_RGB32);
    filled.fill(Qt::white);
    QPainter(&filled).fillRect(100, 100, 400, 200, Qt::black);
    // A frame around the page's two columns, the rule between them: no table.
    const Rules frame{{50, 400, 750}, {50, 550}, {{50, 50, 550}, {400, 50, 550}, {750, 50, 550}}};
    const Case cases[] = {
        {"black on white", ruledPage(grid), 1},
        {"light grey on white", ruledPage(grid, QColor(200, 200, 200)), 1},
        {"white on dark", ruledPage(grid, Qt::white, QColor(40, 40, 40)), 1},
        {"grey picture", ruledPage(grid).convertToFormat(QImage::Format_Grayscale8), 1},
        {"paletted picture", ruledPage(grid).convertToFormat(QImage::Format_Indexed8), 1},
        {"a filled area", filled, 0},
        {"a frame", ruledPage(frame), 1},
        {"nothing", QImage(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<layout::RuledGrid> grids = layout::findRuledGrids(c.page, kHeight);
        ASSERT_EQ(grids.size(), c.tables);
        if (c.tables && c.page.width() == 800 && grids[0].columns() == 2 && grids[0].rows() == 2) {
            EXPECT_EQ(grids[0].box(), QRect(QPoint(100, 100), QPoint(500, 220)));
            EXPECT_EQ(grids[0].owner, QList<int>({0, 1, 2, 3}));
        }
    }

    // A cell two rows high, one two columns wide: each shows its top-left cell.
    const Rules merged{{100, 300, 500, 700},
                       {100, 160, 220},
                       {{100, 100, 220}, {300, 100, 220}, {500, 160, 220}, {700, 100, 220}}};
    QImage spans = ruledPage(merged);
    QPainter(&spans).fillRect(102, 158, 196, 4, Qt::white);
    const QList<layout::RuledGrid> grids = layout::findRuledGrids(spans, kHeight);
    ASSERT_EQ(grids.size(), 1);
    EXPECT_EQ(grids[0].owner, QList<int>({0, 1, 1, 0, 4, 5}));

    // The frame's cells hold the columns' lines: they are read as columns.
    QList<ResultLine> columns;
    for (int i = 0; i < 6; ++i) {
        columns.append(cjk("左栏的一行文字写满", 80, 80 + 48 * i));
        columns.append(cjk("右栏的一行文字写满", 430, 80 + 48 * i));
    }
    const QImage page = ruledPage(frame);
    const PageLayout layout = layoutPage(columns, page.size(), LayoutMode::Paragraphs, page);
    EXPECT_EQ(types(layout), QList<Type>({Type::Paragraph, Type::Paragraph}));
}

TEST(LayoutModes, EachModeWritesTheSameReadingOrder)
{
    QList<ResultLine> page = column({{"标题", 0, 0},
                                     {"正文第一行写满了十二个", 0, 0},
                                     {"字，第二行没有。", 0, 0},
                                     {"1. 第一项", 0, 0},
                                     {"2. 第二项", 0, 0}});
    page.append(latin("Alpha", 40, 300));
    page.append(latin("1", 300, 300));
    page.append(latin("Beta", 40, 348));
    page.append(latin("2", 300, 348));
    page.append(latin("Gamma", 40, 396));
    page.append(latin("3", 300, 396));
    struct Case
    {
        LayoutMode mode;
        const char* text;
    };
    const Case cases[] = {
        {LayoutMode::Paragraphs,
         "标题\n正文第一行写满了十二个字，第二行没有。\n1. 第一项\n2. 第二项\n"
         "Alpha\t1\nBeta\t2\nGamma\t3"},
        {LayoutMode::Lines, "标题\n正文第一行写满了十二个\n字，第二行没有。\n1. 第一项\n2. 第二项\n"
                            "Alpha\t1\nBeta\t2\nGamma\t3"},
        {LayoutMode::Joined,
         "标题正文第一行写满了十二个字，第二行没有。 1. 第一项 2. 第二项 Alpha 1 Beta 2 Gamma 3"},
    };
    for (const Case& c : cases) {
        const PageLayout layout = layOut(page, c.mode);
        EXPECT_EQ(layout.text.toStdString(), std::string(c.text));
        EXPECT_EQ(layoutText(layout.lines, layout.blocks, c.mode), layout.text);
    }
}

TEST(LayoutModes, PiecesWithoutBoxesStayInTheirOrder)
{
    const QList<ResultLine> pieces = {{QStringLiteral("第二行"), std::nullopt, std::nullopt},
                                      {QStringLiteral("  "), QRect(0, 0, 10, 10), 1},
                                      {QStringLiteral("第一行"), QRect(0, 0, 90, 30), 1},
                                      {QStringLiteral("end"), std::nullopt, std::nullopt}};
    EXPECT_EQ(layOut(pieces).text, QStringLiteral("第二行\n第一行\nend"));
    EXPECT_EQ(layOut(pieces, LayoutMode::Joined).text, QStringLiteral("第二行第一行 end"));
    const PageLayout nothing = layOut({});
    EXPECT_TRUE(nothing.text.isEmpty());
    EXPECT_TRUE(nothing.lines.isEmpty());
    EXPECT_TRUE(nothing.blocks.isEmpty());
}

} // namespace
