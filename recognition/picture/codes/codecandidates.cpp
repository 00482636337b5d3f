#include "picture/codes/codecandidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillory::codes {

namespace {

// The picture is looked at in square cells of this many pixels; a cell whose
// darkest and lightest pixels differ by kContrast or more holds an edge.
constexpr int kCell = 4;
constexpr int kContrast = 48;
// Cells this far apart belong to one patch: inside a module larger than a
// cell, or the solid edge of a Data Matrix, a cell sees no edge.
constexpr int kReach = 2;
// A code's box is about half dark; text is mostly light, a photo's patch rarely
// this sharp and this compact.
constexpr double kMinDark = 0.3;
constexpr double kMaxDark = 0.8;
// A PDF417 symbol runs up to about 1:5, a rectangular Data Matrix 1:3.
constexpr double kMaxAspect = 5;

struct Cell
{
    std::uint8_t low = 255;
    std::uint8_t high = 0;
};

struct Patch
{
    QRect cells; // in cells
    int low = 255;
    int high = 0;
};

struct Scored
{
    QRect box;
    double score;
};

// The loops below run in chunks of a fixed length, which the compiler turns
// into vector instructions (at -O2 it does so only for a known count).
constexpr int kChunk = 16;

// Lowers low and raises high, pixel by pixel, to the values of line. The
// chunks go through local copies: the compiler must otherwise assume that the
// rows overlap, and would not run them on many pixels at once.
void columnExtremes(const std::uint8_t* line, int width, std::uint8_t* low, std::uint8_t* high)
{
    int x = 0;
    for (; x + kChunk <= width; x += kChunk) {
        std::uint8_t in[kChunk], lows[kChunk], highs[kChunk];
        std::memcpy(in, line + x, kChunk);
        std::memcpy(lows, low + x, kChunk);
        std::memcpy(highs, high + x, kChunk);
        for (int k = 0; k < kChunk; ++k) {
            lows[k] = std::min(lows[k], in[k]);
            highs[k] = std::max(highs[k], in[k]);
        }
        std::memcpy(low + x, lows, kChunk);
        std::memcpy(high + x, highs, kChunk);
    }
    for (; x < width; ++x) {
        low[x] = std::min(low[x], line[x]);
        high[x] = std::max(high[x], line[x]);
    }
}

// How many pixels of line are darker than middle. (GCC 12 at -O3 miscounted
// with a chunk total kept in a byte: codes away from the middle went unfound.)
int darkCount(const std::uint8_t* line, int width, std::uint8_t middle)
{
    int count = 0;
    int x = 0;
    for (; x + kChunk <= width; x += kChunk) {
        int chunk = 0;
        for (int k = 0; k < kChunk; ++k)
            chunk += line[x + k] < middle;
        count += chunk;
    }
    for (; x < width; ++x)
        count += line[x] < middle;
    return count;
}

std::vector<Patch> patches(const std::vector<Cell>& cells, int columns, int rows)
{
    std::vector<char> busy(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        busy[i] = cells[i].high - cells[i].low >= kContrast;
    std::vector<Patch> found;
    std::vector<int> stack;
    for (int start = 0; start < columns * rows; ++start) {
        if (!busy[std::size_t(start)])
            continue;
        Patch patch;
        int left = columns, top = rows, right = -1, bottom = -1;
        busy[std::size_t(start)] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            const int index = stack.back();
            stack.pop_back();
            const int x = index % columns;
            const int y = index / columns;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            patch.low = std::min<int>(patch.low, cells[std::size_t(index)].low);
            patch.high = std::max<int>(patch.high, cells[std::size_t(index)].high);
            for (int dy = -kReach; dy <= kReach; ++dy)
                for (int dx = -kReach; dx <= kReach; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows)
                        continue;
                    const int next = ny * columns + nx;
                    if (busy[std::size_t(next)]) {
                        busy[std::size_t(next)] = 0;
                        stack.push_back(next);
                    }
                }
        }
        patch.cells = QRect(QPoint(left, top), QPoint(right, bottom));
        found.push_back(patch);
    }
    return found;
}

} // namespace

QList<QRect> codeCandidates(const GreyView& grey, int minSide)
{
    const int columns = grey.width / kCell;
    const int rows = grey.height / kCell;
    if (columns < 2 || rows < 2)
        return {};
    // The darkest and lightest pixel of each cell: first down each column of
    // a row of cells, which runs on many pixels at once, then across the cell.
    std::vector<Cell> cells(std::size_t(columns) * std::size_t(rows));
    const int width = columns * kCell;
    std::vector<std::uint8_t> low(static_cast<std::size_t>(width));
    std::vector<std::uint8_t> high(static_cast<std::size_t>(width));
    for (int row = 0; row < rows; ++row) {
        std::fill(low.begin(), low.end(), std::uint8_t(255));
        std::fill(high.begin(), high.end(), std::uint8_t(0));
        for (int y = row * kCell; y < (row + 1) * kCell; ++y)
            columnExtremes(grey.row(y), width, low.data(), high.data());
        Cell* cellRow = cells.data() + std::size_t(row) * std::size_t(columns);
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k < kCell; ++k) {
                cellRow[c].low = std::min(cellRow[c].low, low[std::size_t(c * kCell + k)]);
                cellRow[c].high = std::max(cellRow[c].high, high[std::size_t(c * kCell + k)]);
            }
    }

    std::vector<Scored> scored;
    for (const Patch& patch : patches(cells, columns, rows)) {
        const int shortCells = std::min(patch.cells.width(), patch.cells.height());
        const int longCells = std::max(patch.cells.width(), patch.cells.height());
        // A line of text is long and thin already in cells; its dark box
        // can only be a little shorter.
        if (shortCells < 2 || longCells - 2 > kMaxAspect * shortCells)
            continue;
        const QRect area(patch.cells.left() * kCell, patch.cells.top() * kCell,
                         patch.cells.width() * kCell, patch.cells.height() * kCell);
        if (std::min(area.width(), area.height()) < minSide)
            continue;
        const auto middle = std::uint8_t((patch.low + patch.high) / 2);
        int left = area.right() + 1, top = area.bottom() + 1, right = -1, bottom = -1;
        long long dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const std::uint8_t* line = grey.row(y) + area.left();
            const int count = darkCount(line, area.width(), middle);
            if (count == 0)
                continue;
            dark += count;
            top = std::min(top, y);
            bottom = y;
            int first = 0;
            while (line[first] >= middle)
                ++first;
            int last = area.width() - 1;
            while (line[last] >= middle)
                --last;
            left = std::min(left, area.left() + first);
            right = std::max(right, area.left() + last);
        }
        if (right < 0)
            continue;
        const QRect box(QPoint(left, top), QPoint(right, bottom));
        const int shortSide = std::min(box.width(), box.height());
        const int longSide = std::max(box.width(), box.height());
        if (shortSide < minSide || longSide > kMaxAspect * shortSide)
            continue;
        const double share = double(dark) / (double(box.width()) * box.height());
        if (share < kMinDark || share > kMaxDark)
            continue;
        scored.push_back({box, std::abs(share - 0.5)});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score < b.score; });
    QList<QRect> boxes;
    boxes.reserve(qsizetype(scored.size()));
    for (const Scored& candidate : scored)
        boxes.append(candidate.box);
    return boxes;
}

} // namespace quillory::codes
