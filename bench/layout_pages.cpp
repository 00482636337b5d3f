// Draws the pages of the layout evaluation (bench/layout-eval.sh) with Qt and
// the Debian fonts: columns, wrapped paragraphs, lists, code, tables, vertical
// text. For each page NAME it writes into OUT
//   NAME.png         the page
//   NAME.txt         the text `quillory picture` should give under
//                    [picture] layout = auto: a paragraph, list item, code
//                    line (indented) or table row (cells apart by tabs) a line
//   NAME.column.png  the same text set in one plain column: the yardstick for
//                    the engine's own misreadings, without any layout to find
// Usage: bench_layout_pages OUT
#include "cjk.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <functional>

using quillory::isCjkCharacter;

namespace {

QFont fontOf(const char* family, int pixels, bool bold = false)
{
    QFont font{QString::fromLatin1(family)};
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

const QFont kNoto = fontOf("Noto Sans CJK SC", 32);
const QFont kWenQuanYi = fontOf("WenQuanYi Micro Hei", 32);
const QFont kDejaVu = fontOf("DejaVu Sans", 30);
const QFont kMono = fontOf("DejaVu Sans Mono", 28);
const QFont kTitle = fontOf("Noto Sans CJK SC", 48, true);

// Punctuation that may not begin a line.
bool closes(const QString& token)
{
    // Only a token of exactly one character counts. Latin punctuation that follows a word is glued
    // onto that word by tokens(), so "road," never matches; only punctuation standing alone as a
    // token does.
    return token.size() == 1 && QStringLiteral("，。、；：？！）」』”》,.;:?!)").contains(token[0]);
}

// What a line is broken into: a CJK character, or a run of other characters
// between blanks and CJK characters.
struct Token
{
    QString text;
    bool blankBefore = false;
};

// Blanks are dropped and remembered as blankBefore on the next token, and any run of blanks gives
// one flag. A CJK character also ends a word, so the next other character starts a new token with
// no blank before it. For example "A long  queue" gives "A" (false), "long" (true) and "queue"
// (true).
QList<Token> tokens(const QString& text)
{
    QList<Token> result;
    bool blank = false, inWord = false;
    for (const char32_t c : text.toUcs4()) {
        const QString s = QString::fromUcs4(&c, 1);
        // Only U+0020 counts as a blank, so a tab or any other space character becomes part of a
        // word.
        if (c == U' ') {
            blank = true;
            inWord = false;
        } else if (isCjkCharacter(c)) {
            result.append({s, blank});
            blank = inWord = false;
        } else if (inWord) {
            // inWord is set only right after an append, so result is never empty here.
            result.last().text += s;
        } else {
            result.append({s, blank});
            blank = false;
            inWord = true;
        }
    }
    return result;
}

// expected and fonts are filled together by Composer::expect, so entry i of each belongs to the
// same line; oneColumn relies on that pairing.
struct Page
{
    QString name;
    QImage picture;
    QStringList expected;
    // Each entry is the font that expected line was drawn in.
    QList<QFont> fonts; // each expected line's, for the page set in one column
};

// Draws onto a tall page, keeps what it should read, and crops the page to
// what was drawn.
class Composer
{
public:
    // The page starts 6000 pixels tall and white, and done() crops it to what was drawn. The
    // painter stays open from here until done(), so nothing may be drawn after done() is called.
    explicit Composer(int width = 1600) : m_image(width, 6000, QImage::Format_RGB32)
    {
        m_image.fill(Qt::white);
        m_painter.begin(&m_image);
        m_painter.setPen(Qt::black);
    }

    int width() const { return m_image.width(); }

    // A paragraph set in width pixels, every line but the last stretched to the
    // full width; returns the top of the next line.
    int paragraph(const QString& text, const QFont& font, int x, int top, int width,
                  double indentEms = 0)
    {
        // The whole paragraph is expected as one line, however many lines it wraps to on the page.
        expect(text, font);
        return setLines(text, font, x, top, width, indentEms);
    }

    // A list item: the marker, then its text, lines after the first hanging
    // under the text.
    int item(const QString& marker, const QString& text, const QFont& font, int x, int top,
             int width)
    {
        // The expected text is the marker, one blank, then the text; lists() removes that blank
        // after 、.
        expect(marker + QLatin1Char(' ') + text, font);
        const QFontMetricsF metrics(font);
        // A Chinese numeral's mark 、 brings its own room.
        const double room = marker.endsWith(QChar(0x3001)) ? 0 : 0.6 * font.pixelSize();
        const int hang = int(std::ceil(metrics.horizontalAdvance(marker) + room));
        m_painter.setFont(font);
        m_painter.drawText(QPointF(x, top + metrics.ascent()), marker);
        // The text starts hang pixels to the right and is narrower by hang, so every wrapped line
        // lines up under the text's first line rather than under the marker.
        return setLines(text, font, x + hang, top, width - hang, 0);
    }

    // A line as it is, not stretched; expected as given (code keeps its blanks).
    int line(const QString& text, const QFont& font, int x, int top, const QString& expected)
    {
        const QFontMetricsF metrics(font);
        m_painter.setFont(font);
        m_painter.drawText(QPointF(x, top + metrics.ascent()), text);
        // The drawn bottom is the glyph box, while the next line begins one lineStep below top.
        note(int(top + metrics.height()));
        expect(expected, font);
        return top + lineStep(font);
    }
    int line(const QString& text, const QFont& font, int x, int top)
    {
        return line(text, font, x, top, text);
    }

    // A table of rows of cells at the columns' left edges; ruled with a grid
    // around every cell, or not. Returns the bottom.
    int table(const QList<QStringList>& rows, const QList<int>& columns, int right, int top,
              const QFont& font, bool ruled)
    {
        const QFontMetricsF metrics(font);
        // Each row is 1.9 line heights tall, and the text is centred vertically inside it.
        const int rowHeight = int(metrics.height() * 1.9);
        for (qsizetype r = 0; r < rows.size(); ++r) {
            QFont face = font;
            // The header row is bold, and that bold face is stored with its expected line, so the
            // one-column copy draws it bold too.
            face.setBold(r == 0); // a header row
            m_painter.setFont(face);
            const int y = top + int(r) * rowHeight;
            // columns must have an entry for every cell index in every row.
            for (qsizetype c = 0; c < rows[r].size(); ++c)
                m_painter.drawText(
                    QPointF(columns[c] + 0.5 * font.pixelSize(),
                            y + (rowHeight - metrics.height()) / 2 + metrics.ascent()),
                    rows[r][c]);
            // A row is expected as its cells joined by tabs.
            expect(rows[r].join(QLatin1Char('\t')), face);
        }
        const int bottom = top + int(rows.size()) * rowHeight;
        if (ruled) {
            m_painter.save();
            m_painter.setPen(QPen(Qt::black, 2));
            // There are rows + 1 horizontal rules. Five rows with four column edges give 6
            // horizontal lines and 5 vertical ones, the extra vertical line being at right.
            for (qsizetype r = 0; r <= rows.size(); ++r)
                m_painter.drawLine(columns.first(), top + int(r) * rowHeight, right,
                                   top + int(r) * rowHeight);
            for (const int x : columns + QList<int>{right})
                m_painter.drawLine(x, top, x, bottom);
            m_painter.restore();
        }
        note(bottom);
        return bottom;
    }

    // Columns of characters drawn top to bottom, the first on the right.
    void vertical(const QStringList& columns, const QFont& font, int right, int top)
    {
        const QFontMetricsF metrics(font);
        // For a 48 px font, each character steps down 55.2 pixels and each column sits 96 pixels
        // to the left of the previous one. The first column's cell starts at right − 96, and every
        // glyph is centred in a cell one em wide.
        const double cell = font.pixelSize() * 1.15;
        const double pitch = font.pixelSize() * 2.0;
        m_painter.setFont(font);
        for (qsizetype c = 0; c < columns.size(); ++c) {
            const double x = right - (c + 1) * pitch;
            double y = top;
            for (const char32_t ch : columns[c].toUcs4()) {
                const QString s = QString::fromUcs4(&ch, 1);
                m_painter.drawText(
                    QPointF(x + (font.pixelSize() - metrics.horizontalAdvance(s)) / 2,
                            y + metrics.ascent()),
                    s);
                y += cell;
            }
            // y is now below the last character of the column.
            note(int(y));
            // Each column is expected as one line, the rightmost column first.
            expect(columns[c], font);
        }
    }

    Page done(const QString& name)
    {
        m_painter.end();
        // The crop keeps 60 pixels below the lowest noted bottom. The expected lines and fonts are
        // handed over in the order they were drawn.
        return {name, m_image.copy(0, 0, m_image.width(), m_bottom + 60), m_expected, m_fonts};
    }

    // For a 32 px font, lines are 51 pixels apart.
    static int lineStep(const QFont& font) { return int(font.pixelSize() * 1.6); }

private:
    // Greedy line breaking: take tokens until the next one would pass the room. The first line
    // alone is indented by indentEms em. Every line but the last is justified. The function
    // returns the top of the line after the last one.
    int setLines(const QString& text, const QFont& font, int x, int top, int width,
                 double indentEms)
    {
        const QFontMetricsF metrics(font);
        const double blank = metrics.horizontalAdvance(QLatin1Char(' '));
        const QList<Token> all = tokens(text);
        m_painter.setFont(font);
        qsizetype start = 0;
        bool first = true;
        while (start < all.size()) {
            const double indent = first ? indentEms * font.pixelSize() : 0;
            const double room = width - indent;
            // Fill the line greedily, then keep closing punctuation off the next.
            qsizetype end = start;
            double used = 0;
            while (end < all.size()) {
                const double step = metrics.horizontalAdvance(all[end].text) +
                                    (end > start && all[end].blankBefore ? blank : 0);
                // The first token of a line is always taken, even if it is wider than the room, so
                // every pass of the outer loop moves forward.
                if (end > start && used + step > room)
                    break;
                used += step;
                ++end;
            }
            // If the next line would begin with closing punctuation, the last token is moved down
            // with it. This happens only when at least three tokens are on the line, so at least
            // two stay behind.
            if (end < all.size() && closes(all[end].text) && end - start > 2)
                --end;
            const bool last = end == all.size();
            double natural = 0;
            int blanks = 0;
            // This recomputes the width after any move back. A blank counts only between tokens on
            // this line, so a blank at a break is dropped.
            for (qsizetype i = start; i < end; ++i) {
                natural += metrics.horizontalAdvance(all[i].text);
                if (i > start && all[i].blankBefore) {
                    natural += blank;
                    ++blanks;
                }
            }
            const int gaps = int(end - start - 1);
            // The extra space is the unused room on the line, never negative. It stays 0 on a last
            // line, and on a line of a single token, which has no gap to stretch.
            const double extra = last || gaps == 0 ? 0 : std::max(0.0, room - natural);
            // Stretch the blanks between words where that is enough, else every gap.
            const bool blanksOnly = blanks > 0 && extra <= blanks * blank * 1.5;
            double cursor = x + indent;
            const double baseline = top + metrics.ascent();
            for (qsizetype i = start; i < end; ++i) {
                if (i > start) {
                    if (all[i].blankBefore)
                        cursor += blank + (blanksOnly ? extra / blanks : 0);
                    if (!blanksOnly && gaps > 0)
                        cursor += extra / gaps;
                }
                m_painter.drawText(QPointF(cursor, baseline), all[i].text);
                cursor += metrics.horizontalAdvance(all[i].text);
            }
            // The page's bottom is the glyph box of this line, while the next line begins lineStep
            // below.
            note(int(top + metrics.height()));
            top += lineStep(font);
            start = end;
            first = false;
        }
        return top;
    }

    // Every drawn line goes through here, so m_expected and m_fonts always stay the same length.
    void expect(const QString& text, const QFont& font)
    {
        m_expected.append(text);
        m_fonts.append(font);
    }

    // m_bottom only grows and sets where done() crops the page.
    void note(int bottom) { m_bottom = std::max(m_bottom, bottom); }

    QImage m_image;
    QPainter m_painter;
    QStringList m_expected;
    QList<QFont> m_fonts;
    int m_bottom = 0;
};

// The texts.
const QStringList kZh = {
    QStringLiteral("清晨的阳光照进了小小的院子，奶奶坐在老树下慢慢地喝着茶，院子里的花开得正好，"
                   "几只麻雀在屋檐上跳来跳去。"),
    QStringLiteral("到了中午，街上的人多了起来。小店门口排起了长长的队，卖包子的师傅忙得满头大汗，"
                   "远处传来一两声狗叫。"),
    QStringLiteral("下午下了一场小雨，路面湿漉漉的。孩子们放学回家，踩着水坑笑个不停，"
                   "书包上都沾满了泥点。"),
    QStringLiteral(
        "傍晚时分，天边的云被夕阳染成了金色。家家户户亮起了灯，饭菜的香味飘满了整条街道。"),
    QStringLiteral("夜深了，城市慢慢安静下来，只有路灯还在静静地照着空荡荡的马路。"),
    QStringLiteral("第二天一早，送报的自行车铃声又在巷子里响了起来，新的一天开始了。"),
};

const QStringList kEn = {
    QStringLiteral(
        "The morning light fell across the small courtyard, where an old woman sat "
        "beneath the tree and slowly drank her tea while the sparrows argued on the roof."),
    QStringLiteral("By noon the street had filled with people. A long queue waited outside the "
                   "bakery, and the baker worked without a pause until every tray was empty."),
    QStringLiteral("In the afternoon a light rain came, and the children walking home from school "
                   "splashed through every puddle they could find on the way."),
    QStringLiteral("At dusk the clouds turned gold above the rooftops. One by one the windows lit "
                   "up, and the smell of dinner drifted along the quiet lanes."),
    QStringLiteral("Late at night the city grew still, and only the street lamps kept watch over "
                   "the empty roads until the first bus of the morning."),
};

const QStringList kMixed = {
    QStringLiteral("这个程序使用 Qt 6 绘制界面，用 OpenCV 运行 PP-OCR 模型识别图片中的文字，"
                   "也可以改用 Tesseract 引擎，在没有网络的电脑上同样能够工作。"),
    QStringLiteral("识别结果可以保存为 JSON 格式，每一页都带有文字块的位置，方便其他程序继续处理，"
                   "例如把表格导入 Excel 或者 LibreOffice 里面。"),
    QStringLiteral("如果图片的分辨率低于 150 dpi，识别的准确率会明显下降，"
                   "这时候建议先把图片放大两倍再进行识别。"),
};

Page columnsZh()
{
    Composer page;
    int left = 60, right = 60;
    for (int i = 0; i < 3; ++i)
        left = page.paragraph(kZh[i], kNoto, 60, left, 700, 2);
    for (int i = 3; i < 6; ++i)
        right = page.paragraph(kZh[i], kNoto, 840, right, 700, 2);
    return page.done(QStringLiteral("columns-zh"));
}

Page columnsEn()
{
    Composer page;
    int top = 60;
    for (int i = 0; i < 3; ++i)
        top = page.paragraph(kEn[i], kDejaVu, 60, top, 700) + 24;
    top = 60;
    for (int i = 3; i < 5; ++i)
        top = page.paragraph(kEn[i], kDejaVu, 840, top, 700) + 24;
    return page.done(QStringLiteral("columns-en"));
}

Page threeColumnsZh()
{
    Composer page(1800);
    int top[3] = {60, 60, 60};
    for (int i = 0; i < 6; ++i)
        top[i / 2] = page.paragraph(kZh[i], kWenQuanYi, 60 + 580 * (i / 2), top[i / 2], 500, 2);
    return page.done(QStringLiteral("columns-three-zh"));
}

Page wrappedZh()
{
    Composer page(1400);
    int top = 60;
    for (int i = 0; i < 4; ++i)
        top = page.paragraph(kZh[i], kWenQuanYi, 60, top, 1200, 2);
    return page.done(QStringLiteral("wrapped-zh"));
}

Page wrappedEn()
{
    Composer page(1400);
    int top = 60;
    for (int i = 0; i < 4; ++i)
        top = page.paragraph(kEn[i], kDejaVu, 60, top, 1200) + 28;
    return page.done(QStringLiteral("wrapped-en"));
}

Page wrappedMixed()
{
    Composer page(1400);
    int top = 60;
    for (const QString& text : kMixed)
        top = page.paragraph(text, kNoto, 60, top, 1100) + 28;
    return page.done(QStringLiteral("wrapped-mixed"));
}

Page titleOverColumns()
{
    Composer page;
    // The title is expected before both columns, which start at 200, below it.
    page.line(QStringLiteral("城市的一天"), kTitle, 680, 60);
    int left = 200, right = 200;
    for (int i = 0; i < 2; ++i)
        left = page.paragraph(kZh[i], kNoto, 60, left, 700, 2);
    for (int i = 2; i < 4; ++i)
        right = page.paragraph(kZh[i], kNoto, 840, right, 700, 2);
    return page.done(QStringLiteral("title-columns"));
}

Page lists()
{
    Composer page(1400);
    int top = 60;
    top = page.line(QStringLiteral("出门前要做的事"), kNoto, 60, top) + 10;
    const QStringList steps = {QStringLiteral("检查门窗是否关好"),
                               QStringLiteral("带上钥匙、手机和钱包，如果天气预报说下午有雨，"
                                              "还要记得带一把伞放在包里"),
                               QStringLiteral("关掉所有的电灯和电器")};
    for (qsizetype i = 0; i < steps.size(); ++i)
        top = page.item(QStringLiteral("%1.").arg(i + 1), steps[i], kNoto, 60, top, 1000);
    top += 30;
    top = page.line(QStringLiteral("Things to pack"), kDejaVu, 60, top) + 10;
    for (const char* thing :
         {"A warm jacket and a spare pair of socks", "Water, bread and some fruit for the road",
          "The map of the mountain trails"})
        top = page.item(QStringLiteral("•"), QString::fromLatin1(thing), kDejaVu, 60, top, 1000);
    top += 30;
    const QStringList parts = {QStringLiteral("项目背景和目标"), QStringLiteral("实施步骤"),
                               QStringLiteral("预算与时间安排")};
    const QStringList numerals = {QStringLiteral("一、"), QStringLiteral("二、"),
                                  QStringLiteral("三、")};
    for (qsizetype i = 0; i < parts.size(); ++i)
        top = page.item(numerals[i], parts[i], kWenQuanYi, 60, top, 1000);
    // item() puts a blank after every marker, so the blank after 、 is taken out only once all
    // expected lines are known. The replacement applies to every expected line of this page.
    Page done = page.done(QStringLiteral("lists"));
    // The Chinese numerals carry their own mark: no blank after it.
    for (QString& line : done.expected)
        line.replace(QStringLiteral("、 "), QStringLiteral("、"));
    return done;
}

Page code()
{
    Composer page(1400);
    int top = 60;
    top = page.paragraph(QStringLiteral("下面的函数计算一组数的平均值，空列表返回零："), kNoto, 60,
                         top, 1200) +
          20;
    const QStringList lines = {
        QStringLiteral("def average(values):"),
        QStringLiteral("    if not values:"),
        QStringLiteral("        return 0"),
        QStringLiteral("    total = 0"),
        QStringLiteral("    for value in values:"),
        QStringLiteral("        total += value"),
        QStringLiteral("    return total / len(values)"),
    };
    for (const QString& line : lines)
        top = page.line(line, kMono, 60, top);
    return page.done(QStringLiteral("code"));
}

Page ruledTable()
{
    Composer page(1400);
    // The title is expected before the table's rows.
    int top = page.line(QStringLiteral("各城市人口与面积"), kNoto, 60, 60) + 20;
    page.table({{QStringLiteral("城市"), QStringLiteral("人口（万）"), QStringLiteral("面积"),
                 QStringLiteral("区号")},
                {QStringLiteral("北京"), QStringLiteral("2185"), QStringLiteral("16410"),
                 QStringLiteral("010")},
                {QStringLiteral("上海"), QStringLiteral("2487"), QStringLiteral("6340"),
                 QStringLiteral("021")},
                {QStringLiteral("广州"), QStringLiteral("1882"), QStringLiteral("7434"),
                 QStringLiteral("020")},
                {QStringLiteral("成都"), QStringLiteral("2127"), QStringLiteral("14335"),
                 QStringLiteral("028")}},
               {60, 360, 660, 960}, 1260, top, kNoto, true);
    return page.done(QStringLiteral("table-ruled"));
}

Page unruledTable()
{
    Composer page(1400);
    page.table({{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"),
                 QStringLiteral("Owner")},
                {QStringLiteral("report.pdf"), QStringLiteral("2.4 MB"),
                 QStringLiteral("2024-03-01"), QStringLiteral("alice")},
                {QStringLiteral("photo.jpg"), QStringLiteral("815 KB"),
                 QStringLiteral("2024-02-17"), QStringLiteral("bob")},
                {QStringLiteral("notes.txt"), QStringLiteral("12 KB"), QStringLiteral("2023-12-30"),
                 QStringLiteral("carol")},
                {QStringLiteral("budget.xlsx"), QStringLiteral("96 KB"),
                 QStringLiteral("2024-01-09"), QStringLiteral("dave")}},
               {60, 420, 700, 1030}, 1300, 60, kDejaVu, false);
    return page.done(QStringLiteral("table-unruled"));
}

Page verticalZh()
{
    Composer page(900);
    // Six columns are drawn, with the first string at the far right.
    page.vertical({QStringLiteral("床前明月光"), QStringLiteral("疑是地上霜"),
                   QStringLiteral("举头望明月"), QStringLiteral("低头思故乡"),
                   QStringLiteral("白日依山尽"), QStringLiteral("黄河入海流")},
                  fontOf("Noto Sans CJK SC", 48), 840, 60);
    return page.done(QStringLiteral("vertical-zh"));
}

Page mixedPage()
{
    Composer page(1700);
    // The page has a title, a full-width paragraph, two columns, a ruled table and a two-item
    // list. They are expected in that order, with the left column before the right.
    int top = page.line(QStringLiteral("社区周报"), kTitle, 740, 60) + 20;
    top = page.paragraph(kMixed[0], kNoto, 60, top, 1560) + 30;
    int left = top, right = top;
    left = page.paragraph(kZh[0], kNoto, 60, left, 740, 2);
    left = page.paragraph(kZh[1], kNoto, 60, left, 740, 2);
    right = page.paragraph(kZh[2], kNoto, 880, right, 740, 2);
    right = page.paragraph(kZh[3], kNoto, 880, right, 740, 2);
    // The table starts 40 pixels below whichever column ends lower.
    top = std::max(left, right) + 40;
    top = page.table({{QStringLiteral("活动"), QStringLiteral("时间"), QStringLiteral("地点")},
                      {QStringLiteral("读书会"), QStringLiteral("周六"), QStringLiteral("图书馆")},
                      {QStringLiteral("义诊"), QStringLiteral("周日"), QStringLiteral("社区中心")}},
                     {60, 560, 1060}, 1560, top, kNoto, true) +
          40;
    top = page.item(QStringLiteral("1."), QStringLiteral("报名请在周五之前联系居委会"), kNoto, 60,
                    top, 1500);
    page.item(QStringLiteral("2."), QStringLiteral("活动当天请带好身份证"), kNoto, 60, top, 1500);
    return page.done(QStringLiteral("mixed-page"));
}

// The text in one column, a line per expected line wrapped to the width in
// the font it had on the page (so that the engine misreads the same), tables'
// cells apart by blanks.
QImage oneColumn(const Page& page)
{
    // Each expected line is set as its own unindented paragraph, 1200 pixels wide, with 20 pixels
    // between paragraphs. Trimming removes code indentation, and tabs become blanks, which
    // tokens() then counts as single blanks.
    Composer column(1400);
    int top = 60;
    for (qsizetype i = 0; i < page.expected.size(); ++i) {
        QString line = page.expected[i];
        line.replace(QLatin1Char('\t'), QStringLiteral("   "));
        top = column.paragraph(line.trimmed(), page.fonts[i], 60, top, 1200) + 20;
    }
    // Only the picture is kept, so the page needs no name.
    return column.done(QString()).picture;
}

bool save(const QDir& out, const Page& page)
{
    QFile text(out.filePath(page.name + QStringLiteral(".txt")));
    // The && chain stops at the first failure, so files after a failed one are not written. The
    // text file has one expected line per line and ends with a newline.
    return page.picture.save(out.filePath(page.name + QStringLiteral(".png"))) &&
           oneColumn(page).save(out.filePath(page.name + QStringLiteral(".column.png"))) &&
           text.open(QIODevice::WriteOnly) &&
           text.write((page.expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is used unless the caller chose another one; it has to be set before
    // QGuiApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application is created before the argument check, since fonts and painting need it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_layout_pages OUT\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const std::function<Page()> pages[] = {
        columnsZh,    columnsEn,        threeColumnsZh, wrappedZh, wrappedEn,
        wrappedMixed, titleOverColumns, lists,          code,      ruledTable,
        unruledTable, verticalZh,       mixedPage,
    };
    // Pages are written in this order, and each name is printed once its files are saved. The
    // first page that cannot be saved ends the run with status 1, and later pages are not made.
    for (const auto& make : pages) {
        const Page page = make();
        if (!save(out, page)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(page.name));
            return 1;
        }
        std::printf("%s\n", qPrintable(page.name));
    }
    return 0;
}
