#include "picture/ppocr/readingorder.h"

#include "cjk.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace quillory::ppocr {

namespace {

using Row = std::vector<Piece>;

// A gap wider than this many line heights may separate two columns.
constexpr double kColumnGap = 1.5;
// Rows with text on both sides of a gap before it counts as a column gutter.
constexpr int kColumnRows = 3;
// Column text runs in long lines; the cells of a table are short.
constexpr double kColumnLineLength = 6.0;

std::vector<Row> rowsOf(std::vector<Piece> pieces)
{
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.box.center().y() < b.box.center().y();
    });
    std::vector<Row> rows;
    double rowCentre = 0, rowHeight = 0;
    for (Piece& piece : pieces) {
        const double centre = piece.box.center().y(), height = piece.box.height();
        if (rows.empty() || std::abs(centre - rowCentre) >= 0.5 * std::max(rowHeight, height)) {
            rows.emplace_back();
            rowCentre = centre;
            rowHeight = height;
        } else {
            const double n = double(rows.back().size());
            rowCentre = (rowCentre * n + centre) / (n + 1);
            rowHeight = std::max(rowHeight, height);
        }
        rows.back().push_back(std::move(piece));
    }
    for (Row& row : rows)
        std::sort(row.begin(), row.end(),
                  [](const Piece& a, const Piece& b) { return a.box.left() < b.box.left(); });
    return rows;
}

OcrLine joined(const Row& row)
{
    OcrLine line{{}, {}, 0};
    QRectF box;
    double weighted = 0;
    int characters = 0;
    const Piece* previous = nullptr;
    for (const Piece& piece : row) {
        // Cells of a table stay apart even when both are Chinese.
        const bool apart = previous && piece.box.left() - previous->box.right() >=
                                           std::max(piece.box.height(), previous->box.height());
        line.text = apart ? line.text + u' ' + piece.text : joinText(line.text, piece.text);
        previous = &piece;
        box = box.isNull() ? piece.box : box.united(piece.box);
        weighted += piece.confidence * piece.characters;
        characters += piece.characters;
    }
    line.box = box.toAlignedRect();
    line.confidence = characters ? weighted / characters : 0;
    return line;
}

bool crosses(const Row& row, double x)
{
    return std::any_of(row.begin(), row.end(), [x](const Piece& piece) {
        return piece.box.left() < x && piece.box.right() > x;
    });
}

// The rows' pieces left of x (left) or right of it.
std::vector<Row> side(const std::vector<Row>& rows, double x, bool left)
{
    std::vector<Row> out;
    for (const Row& row : rows) {
        Row part;
        for (const Piece& piece : row)
            if ((piece.box.center().x() < x) == left)
                part.push_back(piece);
        if (!part.empty())
            out.push_back(std::move(part));
    }
    return out;
}

// Whether the row reads as part of two columns split at x: nothing crosses x,
// and each of its pieces is a line of running text rather than a table cell.
bool isColumnRow(const Row& row, double x)
{
    return !crosses(row, x) && std::all_of(row.begin(), row.end(), [](const Piece& piece) {
        return piece.box.width() >= kColumnLineLength * piece.box.height();
    });
}

bool hasBothSides(const Row& row, double x)
{
    return row.front().box.center().x() < x && row.back().box.center().x() > x;
}

void read(const std::vector<Row>& rows, std::vector<OcrLine>& out)
{
    for (size_t i = 0; i < rows.size();) {
        const Row& row = rows[i];
        bool split = false;
        for (size_t k = 0; k + 1 < row.size() && !split; ++k) {
            const double gap = row[k + 1].box.left() - row[k].box.right();
            const double height = std::max(row[k].box.height(), row[k + 1].box.height());
            if (gap < kColumnGap * height)
                continue;
            const double x = (row[k].box.right() + row[k + 1].box.left()) / 2;
            size_t end = i;
            int both = 0;
            for (; end < rows.size() && isColumnRow(rows[end], x); ++end)
                both += hasBothSides(rows[end], x);
            if (both < kColumnRows)
                continue;
            const std::vector<Row> run(rows.begin() + i, rows.begin() + end);
            read(side(run, x, true), out);
            read(side(run, x, false), out);
            i = end;
            split = true;
        }
        if (!split) {
            out.push_back(joined(row));
            ++i;
        }
    }
}

} // namespace

QString joinText(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const QList<uint> end = a.right(2).toUcs4(), start = b.left(2).toUcs4();
    if (isCjkCharacter(end.back()) && isCjkCharacter(start.front()))
        return a + b;
    return a + u' ' + b;
}

std::vector<OcrLine> readingOrder(std::vector<Piece> pieces)
{
    std::vector<OcrLine> lines;
    read(rowsOf(std::move(pieces)), lines);
    return lines;
}

} // namespace quillory::ppocr
