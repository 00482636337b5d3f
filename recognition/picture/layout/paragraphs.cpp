#include "picture/layout/paragraphs.h"

#include "cjk.h"
#include "picture/layout/geometry.h"
#include "picture/layout/textjoin.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace quillory::layout {

namespace {

// Code: at least this many lines, nearly all of ASCII characters.
constexpr int kCodeLines = 3;
constexpr double kCodeAscii = 0.9;
// A monospace line's box is as wide as its cells say, within this many cells;
// the text of a proportional font strays further on any line of some length.
constexpr double kCellSlack = 0.6;
// A line's box reaches past its cells on both sides by no more than this
// many cells in all (the engine's margins), or falls short of them by as much
// (the side bearings of the first and last glyphs).
constexpr double kCellMargin = 1.0;
// An indent lies within this many cells of a whole number of cells, the cell
// being at most kCellSearchSteps steps of kCellSearchStep from the fitted one.
constexpr double kIndentSlack = 0.3;
constexpr int kCellSearchSteps = 20;
constexpr double kCellSearchStep = 0.005;
// Code may hold blank lines: a gap of this many line heights more than usual.
constexpr double kCodeGap = 2.5;

// A gap this many line heights larger than the usual one parts paragraphs.
constexpr double kParagraphGap = 0.5;
// Left edges align within this many characters (glyphs and opening quotes
// start a little right of their cell); a first line may be indented by up to
// kIndent characters.
constexpr double kAlign = 0.6;
constexpr double kIndent = 4.0;
// A line ends its paragraph when the next line's first word, and this many
// characters more, would have fitted after it.
constexpr double kShortSlack = 0.6;
// The column's right edge is the furthest of the lines this many lines up or
// down.
constexpr qsizetype kNear = 8;

// A column no wider than this many characters holds labels, entries of a
// list or cells, not wrapped text: each of its lines stands alone.
constexpr double kNarrowColumn = 6.0;

// Widths in characters of a full-width (CJK) character.
constexpr double kLatinWidth = 0.55;
constexpr double kBlankWidth = 0.3;

const QRegularExpression& markerPattern()
{
    // One per thread: pages may be laid out side by side.
    thread_local const QRegularExpression pattern(
        QStringLiteral("^(?:[(（]\\s*(?:\\d{1,3}|[一二三四五六七八九十百]+|[a-zA-Z])\\s*[)）]"
                       "|(?:\\d{1,3}|[a-zA-Z])[)）]"
                       "|\\d{1,3}[.．、](?!\\d)"
                       "|[一二三四五六七八九十百]+[、.．]"
                       "|[\\x{2460}-\\x{24FF}\\x{2776}-\\x{2793}]"
                       "|[•·●○◦▪▫■□◆◇►▸▶‣⁃]"
                       "|[-–—*+](?=\\s))"));
    return pattern;
}

} // namespace

double units(const QString& text)
{
    double sum = 0;
    for (const uint c : text.toUcs4())
        sum += isCjkCharacter(c) ? 1.0 : QChar::isSpace(c) ? kBlankWidth : kLatinWidth;
    return sum;
}

namespace {

// A monospace line's cells: two for a CJK character, one for any other.
int cells(const QString& text)
{
    int sum = 0;
    for (const uint c : text.toUcs4())
        sum += isCjkCharacter(c) ? 2 : 1;
    return sum;
}

bool mostlyAscii(const QString& text)
{
    const qsizetype ascii =
        std::count_if(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii >= kCodeAscii * text.size();
}

class Column
{
public:
    explicit Column(const QList<ResultLine>& lines) : m_lines(lines)
    {
        QList<double> heights, ems;
        for (const ResultLine& line : lines) {
            m_cells.append(cells(line.text));
            m_ascii.append(mostlyAscii(line.text));
            heights.append(box(line).height());
            const double u = units(line.text);
            if (u >= 3)
                ems.append(box(line).width() / u);
        }
        m_height = median(heights);
        m_em = ems.isEmpty() ? 0.8 * m_height : median(ems);
        QList<double> gaps;
        for (qsizetype i = 1; i < lines.size(); ++i)
            gaps.append(box(lines[i]).y() - bottomOf(box(lines[i - 1])));
        m_gap = median(gaps);
    }

    QList<ColumnBlock> blocks();

private:
    static const QRect& box(const ResultLine& line) { return *line.box; }
    const QRect& box(qsizetype i) const { return *m_lines[i].box; }
    double gapAbove(qsizetype i) const { return box(i).y() - bottomOf(box(i - 1)); }
    std::optional<double> cellWidth(qsizetype first, qsizetype end) const;
    std::optional<ColumnBlock> code(qsizetype first, qsizetype end) const;
    double firstWord(qsizetype i) const;
    void paragraphs(qsizetype first, qsizetype end, QList<ColumnBlock>& out) const;

    const QList<ResultLine>& m_lines;
    QList<int> m_cells;
    QList<bool> m_ascii;
    double m_height = 0, m_em = 0, m_gap = 0;
};

// The width of one cell when the lines first..end are set in a monospace
// font: their widths fitted as cells times the cell plus the box's margins.
std::optional<double> Column::cellWidth(qsizetype first, qsizetype end) const
{
    const double n = double(end - first);
    double sumN = 0, sumW = 0, sumNN = 0, sumNW = 0;
    for (qsizetype i = first; i < end; ++i) {
        const double c = m_cells[i], w = box(i).width();
        sumN += c;
        sumW += w;
        sumNN += c * c;
        sumNW += c * w;
    }
    const double variance = sumNN / n - (sumN / n) * (sumN / n);
    double cell = sumW / sumN, margin = 0;
    if (variance >= 0.5) {
        cell = (sumNW / n - sumN / n * sumW / n) / variance;
        margin = sumW / n - cell * sumN / n;
    }
    if (cell < 0.25 * m_height || cell > 0.9 * m_height || margin < -kCellMargin * cell ||
        margin > 2 * kCellMargin * cell)
        return std::nullopt;
    for (qsizetype i = first; i < end; ++i)
        if (std::abs(box(i).width() - (m_cells[i] * cell + margin)) > kCellSlack * cell)
            return std::nullopt;
    return cell;
}

// The lines first..end as code, if they are.
std::optional<ColumnBlock> Column::code(qsizetype first, qsizetype end) const
{
    const std::optional<double> cell = cellWidth(first, end);
    if (!cell)
        return std::nullopt;
    int left = box(first).x();
    for (qsizetype i = first; i < end; ++i)
        left = std::min(left, box(i).x());
    // The fitted cell may be a few percent off where the engine's margins
    // vary from line to line; indents of several levels show it. The cell
    // nearest the fit that puts every indent on a whole number of cells.
    const auto aligned = [&](double width) {
        for (qsizetype i = first; i < end; ++i) {
            const double indent = (box(i).x() - left) / width;
            if (std::abs(indent - std::round(indent)) > kIndentSlack)
                return false;
        }
        return true;
    };
    std::optional<double> indentCell;
    for (int step = 0; step <= kCellSearchSteps && !indentCell; ++step)
        for (const int sign : {1, -1})
            if (const double width = *cell * (1 + sign * kCellSearchStep * step);
                !indentCell && aligned(width))
                indentCell = width;
    if (!indentCell)
        return std::nullopt;
    ColumnBlock block{ResultBlock::Type::Code, {}, {}};
    std::set<long> levels;
    int indented = 0;
    for (qsizetype i = first; i < end; ++i) {
        const long level = std::lround((box(i).x() - left) / *indentCell);
        levels.insert(level);
        indented += level > 0;
        block.lines.append(int(i));
        block.text += (i > first ? QStringLiteral("\n") : QString()) +
                      QString(qsizetype(level), u' ') + m_lines[i].text;
    }
    // An indented first line is a paragraph's; code indents a stretch of lines.
    if (levels.size() < 2 || indented < 2)
        return std::nullopt;
    return block;
}

QList<ColumnBlock> Column::blocks()
{
    QList<ColumnBlock> out;
    qsizetype plain = 0; // the first line not yet in a block
    for (qsizetype i = 0; i < m_lines.size();) {
        // The longest run of monospace-looking lines from here.
        qsizetype end = i;
        while (
            end < m_lines.size() && m_ascii[end] &&
            (end == i || (gapAbove(end) <= m_gap + kCodeGap * m_height && cellWidth(i, end + 1))))
            ++end;
        if (end - i >= kCodeLines) {
            if (std::optional<ColumnBlock> block = code(i, end)) {
                paragraphs(plain, i, out);
                out.append(*block);
                plain = i = end;
                continue;
            }
        }
        ++i;
    }
    paragraphs(plain, m_lines.size(), out);
    return out;
}

// How wide the first word of line i is: a CJK character, or Latin letters up
// to a blank, at the line's own width per character.
double Column::firstWord(qsizetype i) const
{
    const QList<uint> text = m_lines[i].text.toUcs4();
    if (text.isEmpty())
        return 0;
    const double perUnit = box(i).width() / std::max(1.0, units(m_lines[i].text));
    if (isCjkCharacter(text.front()))
        return perUnit;
    double word = 0;
    for (const uint c : text) {
        if (QChar::isSpace(c) || isCjkCharacter(c))
            break;
        word += kLatinWidth;
    }
    return word * perUnit;
}

void Column::paragraphs(qsizetype first, qsizetype end, QList<ColumnBlock>& out) const
{
    if (first >= end)
        return;
    double left = box(first).x(), right = rightOf(box(first));
    for (qsizetype i = first; i < end; ++i) {
        left = std::min<double>(left, box(i).x());
        right = std::max<double>(right, rightOf(box(i)));
    }
    const bool narrow = right - left <= kNarrowColumn * m_em;
    const double align = kAlign * m_em;
    // The column's right edge near line i: a page turned a little shifts it
    // from top to bottom.
    const auto rightNear = [&](qsizetype i) {
        double edge = 0;
        for (qsizetype k = std::max(first, i - kNear); k < std::min(end, i + kNear + 1); ++k)
            edge = std::max<double>(edge, rightOf(box(k)));
        return edge;
    };

    ColumnBlock block;
    double firstLeft = 0, bodyLeft = 0;
    for (qsizetype i = first; i < end; ++i) {
        const QRect& line = box(i);
        bool continues = false;
        if (!block.lines.isEmpty() && !narrow && !startsWithListMarker(m_lines[i].text) &&
            gapAbove(i) <= m_gap + kParagraphGap * m_height &&
            rightNear(i - 1) - rightOf(box(i - 1)) <= firstWord(i) + kShortSlack * m_em) {
            const double shift = line.x() - (block.lines.size() == 1 ? firstLeft : bodyLeft);
            continues = std::abs(shift) <= align;
            if (block.lines.size() == 1) {
                // An indented first line, or a list item's text hanging after its marker.
                continues = continues || (shift < 0 && -shift <= kIndent * m_em + align) ||
                            (block.type == ResultBlock::Type::List && shift > 0 &&
                             shift <= kIndent * m_em + align);
            }
        }
        if (continues) {
            block.lines.append(int(i));
            block.text = joinText(block.text, m_lines[i].text);
            bodyLeft = line.x();
            continue;
        }
        if (!block.lines.isEmpty())
            out.append(block);
        block = ColumnBlock{startsWithListMarker(m_lines[i].text) ? ResultBlock::Type::List
                                                                  : ResultBlock::Type::Paragraph,
                            {int(i)},
                            m_lines[i].text};
        firstLeft = bodyLeft = line.x();
    }
    out.append(block);
}

} // namespace

bool startsWithListMarker(const QString& text)
{
    return markerPattern().match(text).hasMatch();
}

bool isListMarker(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = markerPattern().match(trimmed);
    return match.hasMatch() && match.capturedLength() == trimmed.size();
}

QList<ColumnBlock> columnBlocks(const QList<ResultLine>& lines)
{
    if (lines.isEmpty())
        return {};
    return Column(lines).blocks();
}

} // namespace quillory::layout
