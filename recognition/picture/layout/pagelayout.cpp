/*
 * Turns an engine's text pieces, the page image and its decoded codes into a PageLayout of lines,
 * blocks and text. Pieces are trimmed, and if any lacks a positive box the whole page falls back
 * to unplaced, in the order given. Otherwise pieces inside matrix codes are dropped, and tall
 * pieces become vertical blocks. The rest first feed ruledTables, which take the pieces lying in
 * grids found in the image, and the remainder become row segments. Each table, segment, vertical
 * block and boxed code becomes an Item with a Content entry at the same index, readingOrder
 * returns regions of those indices, and Assembler appends them in order before layoutText builds
 * the text.
 */
#include "picture/layout/pagelayout.h"

#include "cjk.h"
#include "picture/layout/geometry.h"
#include "picture/layout/paragraphs.h"
#include "picture/layout/regions.h"
#include "picture/layout/rulings.h"
#include "picture/layout/textjoin.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <variant>

namespace quillory {

namespace {

using namespace layout;

// A piece this many times taller than wide is a vertical line of text.
constexpr double kVerticalShape = 1.5;
// Pieces of one vertical column: one under another, overlapping across by
// half the narrower one's width, at most this many widths apart.
constexpr double kVerticalStack = 1.0;
// Columns of one vertical block: side by side at most this many widths apart.
constexpr double kVerticalColumnGap = 1.5;
// A ruled grid whose cells hold more lines than this (the median cell) frames
// a page's columns or a note rather than a table.
constexpr int kCellLines = 3;
// Beside a rule, this many line heights are left out when ink is measured.
constexpr double kRuleMargin = 0.15;

// A piece of text lying this much inside a matrix code is read from its modules.
constexpr double kInsideCode = 0.9;

// A code counts only with a valid box, since the test that uses it intersects that box with a
// piece.
bool isMatrixCode(const ResultBlock& code)
{
    static const QStringList matrix = {QStringLiteral("QRCode"), QStringLiteral("MicroQRCode"),
                                       QStringLiteral("DataMatrix"), QStringLiteral("Aztec")};
    return code.type == ResultBlock::Type::Barcode && code.box.isValid() &&
           matrix.contains(code.format);
}

bool isVertical(const ResultLine& piece)
{
    const QRect& box = *piece.box;
    // For example, a box 20 wide and 30 tall is vertical only if its text has at least two code
    // points, so a single tall glyph stays horizontal.
    return box.height() >= kVerticalShape * box.width() && piece.text.toUcs4().size() > 1;
}

// Lines one after another as one: texts joined as a paragraph's lines are.
ResultLine joinedLines(const QList<ResultLine>& lines)
{
    ResultLine out;
    QRect box;
    double weighted = 0, weights = 0;
    for (const ResultLine& line : lines) {
        // Texts are joined as a paragraph's lines are; confidence is weighted by characters, with
        // at least one per line.
        out.text = joinText(out.text, line.text);
        box = box.isNull() ? *line.box : box.united(*line.box);
        if (line.confidence) {
            weighted += *line.confidence * std::max<double>(1, line.text.size());
            weights += std::max<double>(1, line.text.size());
        }
    }
    out.box = box;
    if (weights > 0)
        out.confidence = weighted / weights;
    return out;
}

struct VerticalBlock
{
    QList<ResultLine> columns; // right to left
};

struct RuledTable
{
    QRect box;
    // Each row has one entry per grid column.
    QList<QList<ResultLine>> rows; // a cell without text has an empty line without a box
};

// What a reading-order item stands for.
using Content = std::variant<ResultLine, VerticalBlock, RuledTable, ResultBlock>;

QList<VerticalBlock> verticalBlocks(const QList<ResultLine>& pieces)
{
    QList<int> order(pieces.size());
    std::iota(order.begin(), order.end(), 0);
    // Pieces are taken top first, so each stack grows downward.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return pieces[a].box->y() < pieces[b].box->y(); });
    QList<QList<ResultLine>> stacks;
    for (const int i : order) {
        const QRect& box = *pieces[i].box;
        qsizetype found = -1;
        // A piece joins the first stack whose last piece overlaps it across by half the narrower
        // width and lies from half a width above to one width below. For example, a last piece at
        // x 100..130 ending at y 200 and a piece at x 105..133 starting at 220 overlap by 25 ≥ 14
        // with a gap of 20 ≤ 30, so the piece joins.
        for (qsizetype s = 0; s < stacks.size() && found < 0; ++s) {
            const QRect& last = *stacks[s].back().box;
            const double across =
                std::min(rightOf(last), rightOf(box)) - std::max(last.x(), box.x());
            const double gap = box.y() - bottomOf(last);
            const double width = std::max(last.width(), box.width());
            if (across >= 0.5 * std::min(last.width(), box.width()) &&
                gap <= kVerticalStack * width && gap >= -0.5 * width)
                found = s;
        }
        if (found < 0)
            stacks.append({pieces[i]});
        else
            stacks[found].append(pieces[i]);
    }
    QList<ResultLine> columns;
    for (const QList<ResultLine>& stack : stacks)
        columns.append(mergedLine(stack, true));
    // Rightmost first, since vertical text reads right to left.
    std::sort(columns.begin(), columns.end(), [](const ResultLine& a, const ResultLine& b) {
        return centreX(*a.box) > centreX(*b.box);
    });
    QList<VerticalBlock> blocks;
    for (const ResultLine& column : columns) {
        const QRect& box = *column.box;
        // A column joins the block whose leftmost column so far lies to its right within 1.5
        // widths (or overlaps it by at most 0.3 of a width) and shares at least 0.3 of the shorter
        // height.
        auto block = std::find_if(blocks.begin(), blocks.end(), [&](const VerticalBlock& b) {
            const QRect& last = *b.columns.back().box;
            const double gap = last.x() - rightOf(box);
            const double width = std::max(last.width(), box.width());
            const double along =
                std::min(bottomOf(last), bottomOf(box)) - std::max(last.y(), box.y());
            return gap <= kVerticalColumnGap * width && gap >= -0.3 * width &&
                   along >= 0.3 * std::min(last.height(), box.height());
        });
        if (block == blocks.end())
            blocks.append({{column}});
        else
            block->columns.append(column);
    }
    return blocks;
}

// A table's words: where each stands in a line's text, and its width in
// characters (a CJK character is a word of its own).
struct Word
{
    // from and to are a half-open range of UTF-16 positions in the line's text.
    qsizetype from = 0, to = 0;
    double width = 0;
};

QList<Word> wordsOf(const QString& text)
{
    QList<Word> words;
    qsizetype start = -1;
    // Closes the word being gathered, if any, at position at.
    const auto end = [&](qsizetype at) {
        if (start >= 0)
            words.append({start, at, units(text.mid(start, at - start))});
        start = -1;
    };
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is decoded to one character, so a CJK character beyond the Basic
        // Multilingual Plane is a single word.
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : text.at(i).unicode();
        const qsizetype next = i + (QChar::requiresSurrogates(c) ? 2 : 1);
        if (QChar::isSpace(c)) {
            end(i);
        } else if (isCjkCharacter(c)) {
            // For example, "ab 中文" gives the words "ab", "中" and "文".
            end(i);
            words.append({i, next, 1.0});
        } else if (start < 0) {
            start = i;
        }
        i = next;
    }
    end(text.size());
    return words;
}

// The words shared out in order among stretches holding ink widths of ink,
// each stretch's share of the characters as near as may be its share of the
// ink; a stretch without ink gets none. The index of each stretch's first
// word, and the end.
QList<qsizetype> shareOut(const QList<Word>& words, const QList<int>& ink)
{
    const qsizetype n = words.size(), m = ink.size();
    // upTo[k] is the width of the first k words, so any run of words has its width as a
    // difference.
    QList<double> upTo(n + 1, 0);
    for (qsizetype k = 0; k < n; ++k)
        upTo[k + 1] = upTo[k] + words[k].width;
    // At least 1, so a line with no ink measured does not divide by zero.
    const double allInk = std::max(1, std::accumulate(ink.begin(), ink.end(), 0));
    const double allWords = std::max(1e-9, upTo[n]);
    constexpr double kNever = 1e18;
    // cost[j][k]: the first j stretches holding the first k words.
    QList<QList<double>> cost(m + 1, QList<double>(n + 1, kNever));
    QList<QList<qsizetype>> from(m + 1, QList<qsizetype>(n + 1, 0));
    cost[0][0] = 0;
    for (qsizetype j = 1; j <= m; ++j) {
        for (qsizetype k = 0; k <= n; ++k) {
            // A stretch with ink must take at least one word (k > a); one without ink takes none
            // (a == k). The cost is how far each stretch's share of the words lies from its share
            // of the ink.
            for (qsizetype a = ink[j - 1] > 0 ? 0 : k; a <= k; ++a) {
                if (cost[j - 1][a] >= kNever || (ink[j - 1] > 0) != (k > a))
                    continue;
                const double c =
                    cost[j - 1][a] + std::abs((upTo[k] - upTo[a]) / allWords - ink[j - 1] / allInk);
                if (c < cost[j][k]) {
                    cost[j][k] = c;
                    from[j][k] = a;
                }
            }
        }
    }
    // No sharing exists when the stretches with ink outnumber the words. For example, widths [2,
    // 2, 4] over ink [50, 0, 50] give the starts [0, 2, 2, 3] at cost 0.
    if (cost[m][n] >= kNever)
        return {};
    QList<qsizetype> starts(m + 1);
    starts[m] = n;
    // Walks back through from to find where each stretch's words begin.
    for (qsizetype j = m, k = n; j > 0; --j)
        starts[j - 1] = k = from[j][k];
    return starts;
}

// A line read across the vertical rules of a table (an engine's detection
// does not stop at a thin rule), as a part for each cell it crosses, its words
// shared out by the ink in each cell; the line itself where it crosses none.
QList<ResultLine> cellParts(const ResultLine& line, const RuledGrid& grid, const QImage& page,
                            double sx, double sy)
{
    const QRect& box = *line.box;
    // The line's grid row is found from the cell at the grid's left edge and the line's centre
    // height.
    const int row = grid.cellAt(grid.xs.front(), centreY(box)) / std::max(1, grid.columns());
    QList<int> cuts;
    for (int c = 1; c < grid.columns(); ++c) {
        const int x = grid.xs[c];
        // A rule between two cells of one merged cell does not part the line.
        const bool merged =
            grid.owner[row * grid.columns() + c] == grid.owner[row * grid.columns() + c - 1];
        // Only a rule more than half a line height inside both ends of the box cuts. For example,
        // a box at x 100..300 with height 20 is cut only between 110 and 290.
        if (!merged && x > box.x() + box.height() / 2 && x < rightOf(box) - box.height() / 2)
            cuts.append(x);
    }
    if (cuts.isEmpty())
        return {line};
    QList<int> imageCuts;
    // The grid is in page coordinates, while ink is measured in the image's pixels.
    for (const int x : cuts)
        imageCuts.append(int(std::lround(x * sx)));
    const QRect area(QPoint(int(box.x() * sx), int(box.y() * sy)),
                     QPoint(int(rightOf(box) * sx) - 1, int(bottomOf(box) * sy) - 1));
    const QList<int> ink =
        inkWidths(page, area, imageCuts, std::max(2, int(kRuleMargin * box.height() * sy)));
    const QList<Word> words = wordsOf(line.text);
    const QList<qsizetype> starts = shareOut(words, ink);
    if (starts.isEmpty())
        return {line};
    QList<ResultLine> parts;
    QList<int> edges = QList<int>{box.x()} + cuts + QList<int>{rightOf(box)};
    for (qsizetype s = 0; s + 1 < starts.size(); ++s) {
        // Stretches given no words add no part.
        if (starts[s] == starts[s + 1])
            continue;
        // The cell's stretch of the line as the engine wrote it, its blanks kept.
        ResultLine part = line;
        const qsizetype from = words[starts[s]].from;
        // The part's text runs from its first word's start to its last word's end.
        part.text = line.text.mid(from, words[starts[s + 1] - 1].to - from);
        // Each part spans from one cut to the next across the full height of the line.
        part.box = QRect(QPoint(edges[s], box.y()), QPoint(edges[s + 1] - 1, box.bottom()));
        parts.append(part);
    }
    return parts;
}

// The ruled tables of the page with the pieces inside them; those pieces are
// taken out of `free`.
QList<RuledTable> ruledTables(const QImage& page, QSize pageSize, double lineHeight,
                              const QList<ResultLine>& pieces, QList<int>& free)
{
    if (page.isNull() || free.isEmpty())
        return {};
    // The scale from page coordinates to image pixels; with no page size the two are taken as
    // equal.
    const double sx = pageSize.isEmpty() ? 1.0 : double(page.width()) / pageSize.width();
    const double sy = pageSize.isEmpty() ? 1.0 : double(page.height()) / pageSize.height();
    QList<RuledTable> tables;
    // Grids are found in image pixels with the line height scaled to match, then brought back to
    // page coordinates.
    for (RuledGrid grid : findRuledGrids(page, lineHeight * sy)) {
        for (int& x : grid.xs)
            x = int(std::lround(x / sx));
        for (int& y : grid.ys)
            y = int(std::lround(y / sy));
        QList<QList<ResultLine>> cellPieces(grid.owner.size());
        QList<int> inside, outside;
        for (const int i : free) {
            // A piece belongs to a grid by its centre; a cell of -1 means outside the grid.
            const int cell = grid.cellAt(centreX(*pieces[i].box), centreY(*pieces[i].box));
            (cell < 0 ? outside : inside).append(i);
            if (cell < 0)
                continue;
            for (const ResultLine& part : cellParts(pieces[i], grid, page, sx, sy)) {
                const int own = grid.cellAt(centreX(*part.box), centreY(*part.box));
                // A part goes to the cell its own centre lies in, or to the piece's cell when that
                // centre is outside the grid, and then to that cell's owner, so a merged cell
                // gathers all its parts.
                cellPieces[grid.owner[own < 0 ? cell : own]].append(part);
            }
        }
        if (inside.isEmpty())
            continue;
        RuledTable table{grid.box(), {}};
        QList<double> cellLines;
        QList<ResultLine> cells(grid.owner.size());
        for (qsizetype c = 0; c < cellPieces.size(); ++c) {
            if (cellPieces[c].isEmpty())
                continue;
            QList<QRect> boxes;
            for (const ResultLine& piece : cellPieces[c])
                boxes.append(*piece.box);
            QList<int> all(boxes.size());
            std::iota(all.begin(), all.end(), 0);
            QList<ResultLine> lines;
            // A cell's pieces are grouped into lines as rows, and the lines joined as a paragraph.
            for (const QList<int>& row : rowsOf(boxes, all)) {
                QList<ResultLine> parts;
                for (const int i : row)
                    parts.append(cellPieces[c][i]);
                lines.append(mergedLine(parts));
            }
            cellLines.append(lines.size());
            cells[c] = joinedLines(lines);
        }
        // The median is taken over cells that hold text. For example, cells of 1, 2, 5 and 6 lines
        // give a median of 3.5 > 3, so the grid is no table and its pieces stay free.
        if (median(cellLines) > kCellLines)
            continue;
        for (int r = 0; r < grid.rows(); ++r) {
            QList<ResultLine> row;
            for (int c = 0; c < grid.columns(); ++c) {
                const int cell = r * grid.columns() + c;
                // Only a cell's owner carries text; cells covered by a merge stay empty.
                row.append(grid.owner[cell] == cell ? cells[cell] : ResultLine());
            }
            table.rows.append(row);
        }
        tables.append(table);
        // free shrinks only when a grid is kept as a table, so each next grid sees only the pieces
        // still free.
        free = outside;
    }
    return tables;
}

// The free pieces as parts of lines: each row's pieces left to right, parted
// where they lie apart.
QList<ResultLine> segments(const QList<ResultLine>& pieces, const QList<int>& free)
{
    QList<QRect> boxes;
    for (const ResultLine& piece : pieces)
        boxes.append(*piece.box);
    QList<ResultLine> out;
    for (const QList<int>& row : rowsOf(boxes, free)) {
        QList<ResultLine> parts;
        for (const int i : row) {
            if (!parts.isEmpty()) {
                const QRect& last = *parts.back().box;
                // A row is parted where the gap is at least one height of the taller neighbour.
                if (boxes[i].x() - rightOf(last) >=
                    kApart * std::max(last.height(), boxes[i].height())) {
                    out.append(mergedLine(parts));
                    parts.clear();
                }
            }
            parts.append(pieces[i]);
        }
        out.append(mergedLine(parts));
    }
    return out;
}

class Assembler
{
public:
    explicit Assembler(PageLayout& layout) : m_layout(layout) {}

    // The returned index into layout.lines is what blocks refer to.
    int addLine(const ResultLine& line)
    {
        m_layout.lines.append(line);
        return int(m_layout.lines.size()) - 1;
    }
    void addBlock(ResultBlock block)
    {
        // The box starts from any box the block already has, as a table's does, and grows by each
        // line's box; lines without a box leave it as it is.
        for (const int i : block.lines)
            if (const std::optional<QRect>& box = m_layout.lines[i].box)
                block.box = block.box.isNull() ? *box : block.box.united(*box);
        m_layout.blocks.append(std::move(block));
    }
    // Lines of one column, one after another, in paragraphs, lists and code.
    void addColumn(const QList<ResultLine>& lines)
    {
        // columnBlocks counts lines from 0 within lines; base turns those into indices in the
        // layout.
        const int base = int(m_layout.lines.size());
        for (const ResultLine& line : lines)
            addLine(line);
        for (const ColumnBlock& part : columnBlocks(lines)) {
            ResultBlock block;
            block.type = part.type;
            block.text = part.text;
            for (const int i : part.lines)
                block.lines.append(base + i);
            addBlock(std::move(block));
        }
    }
    void addTable(const QList<QList<ResultLine>>& rows, const QRect& box)
    {
        ResultBlock block;
        block.type = ResultBlock::Type::Table;
        block.box = box;
        QStringList texts;
        for (const QList<ResultLine>& row : rows) {
            QStringList cells;
            for (const ResultLine& cell : row) {
                cells.append(cell.text);
                // An empty cell keeps its place in rows and in the text but adds no line.
                if (!cell.text.isEmpty())
                    block.lines.append(addLine(cell));
            }
            block.rows.append(cells);
            // Cells are separated by tabs and rows by newlines.
            texts.append(cells.join(u'\t'));
        }
        block.text = texts.join(u'\n');
        addBlock(std::move(block));
    }
    void addVertical(const VerticalBlock& vertical)
    {
        ResultBlock block;
        block.type = ResultBlock::Type::Vertical;
        QStringList texts;
        for (const ResultLine& column : vertical.columns) {
            block.lines.append(addLine(column));
            texts.append(column.text);
        }
        block.text = texts.join(u'\n');
        addBlock(std::move(block));
    }
    void addCode(ResultBlock code)
    {
        // Code blocks refer to no lines of this layout.
        code.lines.clear();
        m_layout.blocks.append(std::move(code));
    }

private:
    PageLayout& m_layout;
};

// Pieces that cannot be placed, as lines in the order given.
PageLayout unplaced(const QList<ResultLine>& pieces, const QList<ResultBlock>& codes)
{
    // Each piece becomes a block of its own with the default block type.
    PageLayout layout;
    Assembler assembler(layout);
    for (const ResultLine& piece : pieces) {
        ResultBlock block;
        block.text = piece.text;
        block.lines = {assembler.addLine(piece)};
        assembler.addBlock(std::move(block));
    }
    for (const ResultBlock& code : codes)
        assembler.addCode(code);
    return layout;
}

} // namespace

PageLayout layoutPage(const QList<ResultLine>& pieces, QSize pageSize, LayoutMode mode,
                      const QImage& page, const QList<ResultBlock>& codes)
{
    QList<ResultLine> usable;
    bool placed = true;
    for (const ResultLine& piece : pieces) {
        ResultLine line = piece;
        line.text = piece.text.trimmed();
        if (line.text.isEmpty())
            continue;
        // A single piece without a positive box sends the whole page to unplaced.
        placed = placed && line.box && line.box->width() > 0 && line.box->height() > 0;
        usable.append(std::move(line));
    }
    PageLayout layout;
    if (!placed) {
        layout = unplaced(usable, codes);
        layout.text = layoutText(layout.lines, layout.blocks, mode);
        return layout;
    }

    // What an engine reads among the modules of a matrix code is no text of
    // the page (PP-OCR finds a "0" in a QR code now and then); the text around
    // a code, and the digits under a barcode's bars, stay.
    usable.removeIf([&](const ResultLine& line) {
        return std::any_of(codes.begin(), codes.end(), [&](const ResultBlock& code) {
            const QRect inside = code.box.intersected(*line.box);
            return isMatrixCode(code) && double(inside.width()) * inside.height() >=
                                             kInsideCode * line.box->width() * line.box->height();
        });
    });

    QList<int> horizontal;
    QList<ResultLine> vertical;
    QList<double> heights;
    for (qsizetype i = 0; i < usable.size(); ++i) {
        if (isVertical(usable[i])) {
            vertical.append(usable[i]);
        } else {
            horizontal.append(int(i));
            heights.append(usable[i].box->height());
        }
    }
    // The line height is 0 when every piece is vertical.
    const double lineHeight = median(heights);

    QList<Item> items;
    QList<Content> contents;
    // Tables come first, so the pieces they take are out of horizontal before segments are made.
    for (const RuledTable& table : ruledTables(page, pageSize, lineHeight, usable, horizontal)) {
        items.append({table.box, Item::Kind::Block});
        contents.append(table);
    }
    for (const ResultLine& segment : segments(usable, horizontal)) {
        items.append({*segment.box, Item::Kind::Text, isListMarker(segment.text)});
        contents.append(segment);
    }
    for (const VerticalBlock& block : verticalBlocks(vertical)) {
        QRect box;
        for (const ResultLine& column : block.columns)
            box = box.isNull() ? *column.box : box.united(*column.box);
        items.append({box, Item::Kind::Vertical});
        contents.append(block);
    }
    // Codes without a valid box take no part in the reading order and come last.
    QList<ResultBlock> unboxed;
    for (const ResultBlock& code : codes) {
        if (code.box.isValid()) {
            items.append({code.box, Item::Kind::Block});
            contents.append(code);
        } else {
            unboxed.append(code);
        }
    }

    Assembler assembler(layout);
    for (const Region& region : readingOrder(items, lineHeight)) {
        // The ids in a table region's cells name segments; the table is given no box, so its box
        // is built from its lines.
        if (region.kind == Region::Kind::Table) {
            QList<QList<ResultLine>> rows;
            for (const QList<QList<int>>& cells : region.cells) {
                QList<ResultLine> row;
                for (const QList<int>& cell : cells) {
                    QList<ResultLine> parts;
                    for (const int id : cell)
                        parts.append(std::get<ResultLine>(contents[id]));
                    row.append(parts.isEmpty() ? ResultLine() : mergedLine(parts));
                }
                rows.append(row);
            }
            assembler.addTable(rows, {});
            continue;
        }
        // Consecutive text units gather into one column; any other item first flushes the column,
        // so the reading order holds.
        QList<ResultLine> column;
        for (const QList<int>& unit : region.units) {
            const Content& content = contents[unit.front()];
            if (std::holds_alternative<ResultLine>(content)) {
                QList<ResultLine> parts;
                for (const int id : unit)
                    parts.append(std::get<ResultLine>(contents[id]));
                column.append(mergedLine(parts));
                continue;
            }
            assembler.addColumn(column);
            column.clear();
            if (const auto* table = std::get_if<RuledTable>(&content))
                assembler.addTable(table->rows, table->box);
            else if (const auto* block = std::get_if<VerticalBlock>(&content))
                assembler.addVertical(*block);
            else
                assembler.addCode(std::get<ResultBlock>(content));
        }
        // Flushes the text that follows the region's last non-text item.
        assembler.addColumn(column);
    }
    for (const ResultBlock& code : unboxed)
        assembler.addCode(code);
    layout.text = layoutText(layout.lines, layout.blocks, mode);
    return layout;
}

QString layoutText(const QList<ResultLine>& lines, const QList<ResultBlock>& blocks,
                   LayoutMode mode)
{
    QString text;
    // Joined mode runs every text together with joinText; a block without lines, such as a code,
    // adds its own text.
    if (mode == LayoutMode::Joined) {
        for (const ResultBlock& block : blocks) {
            if (block.lines.isEmpty())
                text = joinText(text, block.text);
            for (const int i : block.lines)
                text = joinText(text, lines[i].text);
        }
        return text;
    }
    QStringList out;
    for (const ResultBlock& block : blocks) {
        // Lines mode lists paragraphs and lists line by line; every other block, and every block
        // in any other mode, takes one entry of its own text.
        const bool lineByLine =
            mode == LayoutMode::Lines &&
            (block.type == ResultBlock::Type::Paragraph || block.type == ResultBlock::Type::List);
        if (!lineByLine) {
            out.append(block.text);
            continue;
        }
        for (const int i : block.lines)
            out.append(lines[i].text);
    }
    return out.join(u'\n');
}

} // namespace quillory
