#include "picture/layout/rulings.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace quillory::layout {

namespace {

// How far a rule's grey lies from the paper's (0..255): light grey rules on
// white count, the noise of a photographed or compressed page does not.
constexpr int kContrast = 32;
// A stroke at least this many text heights long is a rule, not part of a
// character: horizontal rules span a cell's width, vertical ones its height.
constexpr double kHorizontalRule = 2.0;
constexpr double kVerticalRule = 1.2;
// Rules are thin; a thick dark stretch is a filled area or a picture.
constexpr double kRuleThickness = 0.3;
constexpr int kLeastThickness = 3;
// More rules than this either way: a photograph or a pattern, not tables.
constexpr size_t kMostRules = 3000;

// A straight run of ink: along a row (at = y) or down a column (at = x),
// from..to the other way, to excluded.
struct Run
{
    int at, from, to;
};

// Runs of neighbouring rows (columns) that overlap, made into one rule.
struct Rule
{
    int first, last; // the rows (columns) it covers
    int from, to;
    double at() const { return (first + last) / 2.0; }
    int thickness() const { return last - first + 1; }
};

// The grey of each pixel of a row, for the formats pages come in.
class GreyRows
{
public:
    explicit GreyRows(const QImage& picture)
    {
        switch (picture.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            m_image = picture;
            break;
        default:
            m_image = picture.convertToFormat(QImage::Format_RGB32);
        }
        m_grey = m_image.format() == QImage::Format_Grayscale8;
    }
    const QImage& image() const { return m_image; }
    void row(int y, uchar* out) const
    {
        const uchar* line = m_image.constScanLine(y);
        const int width = m_image.width();
        if (m_grey) {
            std::copy(line, line + width, out);
            return;
        }
        const QRgb* pixels = reinterpret_cast<const QRgb*>(line);
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            out[x] = uchar((qRed(p) * 11 + qGreen(p) * 16 + qBlue(p) * 5) >> 5);
        }
    }

private:
    QImage m_image;
    bool m_grey = false;
};

// The paper's grey: the commonest one over a sparse grid of the picture.
int paperGrey(const GreyRows& rows)
{
    const QImage& image = rows.image();
    std::array<int, 32> counts{};
    std::vector<uchar> line(static_cast<size_t>(image.width()));
    const int step = std::max(1, image.height() / 64);
    for (int y = 0; y < image.height(); y += step) {
        rows.row(y, line.data());
        for (int x = 0; x < image.width(); x += std::max(1, image.width() / 64))
            ++counts[line[size_t(x)] / 8];
    }
    return int(std::max_element(counts.begin(), counts.end()) - counts.begin()) * 8 + 4;
}

// Runs of one direction made into rules: runs come ordered by `at`.
std::vector<Rule> rulesOf(const std::vector<Run>& runs, int maxThickness)
{
    std::vector<Rule> rules;
    std::vector<size_t> open; // rules the next runs may continue
    for (const Run& run : runs) {
        std::erase_if(open, [&](size_t i) { return rules[i].last < run.at - 1; });
        auto continued = std::find_if(open.begin(), open.end(), [&](size_t i) {
            return rules[i].last < run.at && run.from < rules[i].to && run.to > rules[i].from;
        });
        if (continued != open.end()) {
            Rule& rule = rules[*continued];
            rule.last = run.at;
            rule.from = std::min(rule.from, run.from);
            rule.to = std::max(rule.to, run.to);
        } else {
            rules.push_back({run.at, run.at, run.from, run.to});
            open.push_back(rules.size() - 1);
        }
    }
    std::erase_if(rules, [&](const Rule& rule) { return rule.thickness() > maxThickness; });
    return rules;
}

int find(std::vector<int>& parent, int i)
{
    while (parent[size_t(i)] != i)
        i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

// Positions within tolerance of each other as one, ascending.
QList<int> boundaries(std::vector<double> positions, double tolerance)
{
    std::sort(positions.begin(), positions.end());
    QList<int> out;
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        sum += positions[i];
        ++count;
        if (i + 1 == positions.size() || positions[i + 1] - positions[i] > tolerance) {
            out.append(int(std::lround(sum / count)));
            sum = 0;
            count = 0;
        }
    }
    return out;
}

// Whether one of the rules lies at `at` and reaches over `over` the other way.
bool ruled(const std::vector<const Rule*>& rules, int at, double over, double tolerance)
{
    return std::any_of(rules.begin(), rules.end(), [&](const Rule* rule) {
        return std::abs(rule->at() - at) <= tolerance && rule->from - tolerance <= over &&
               over <= rule->to + tolerance;
    });
}

RuledGrid gridOf(const std::vector<const Rule*>& horizontal,
                 const std::vector<const Rule*>& vertical, double tolerance)
{
    std::vector<double> ys, xs;
    for (const Rule* rule : horizontal)
        ys.push_back(rule->at());
    for (const Rule* rule : vertical)
        xs.push_back(rule->at());
    RuledGrid grid;
    grid.xs = boundaries(xs, tolerance);
    grid.ys = boundaries(ys, tolerance);
    const int columns = grid.columns(), rows = grid.rows();
    if (columns < 2 || rows < 1)
        return {};
    // Cells with no rule between them are one merged cell.
    std::vector<int> parent(static_cast<size_t>(rows * columns));
    std::iota(parent.begin(), parent.end(), 0);
    const auto join = [&](int a, int b) {
        const int x = find(parent, a), y = find(parent, b);
        parent[size_t(std::max(x, y))] = std::min(x, y);
    };
    for (int r = 0; r < rows; ++r) {
        const double middleY = (grid.ys[r] + grid.ys[r + 1]) / 2.0;
        for (int c = 0; c < columns; ++c) {
            const double middleX = (grid.xs[c] + grid.xs[c + 1]) / 2.0;
            if (c > 0 && !ruled(vertical, grid.xs[c], middleY, tolerance))
                join(r * columns + c - 1, r * columns + c);
            if (r > 0 && !ruled(horizontal, grid.ys[r], middleX, tolerance))
                join((r - 1) * columns + c, r * columns + c);
        }
    }
    for (int i = 0; i < rows * columns; ++i)
        grid.owner.append(find(parent, i));
    return grid;
}

} // namespace

int RuledGrid::cellAt(double x, double y) const
{
    if (xs.size() < 2 || ys.size() < 2 || x < xs.front() || x >= xs.back() || y < ys.front() ||
        y >= ys.back())
        return -1;
    const int column = int(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
    const int row = int(std::upper_bound(ys.begin(), ys.end(), y) - ys.begin()) - 1;
    return row * columns() + column;
}

QList<RuledGrid> findRuledGrids(const QImage& picture, double textHeight)
{
    if (picture.isNull() || picture.width() < 8 || picture.height() < 8 || textHeight <= 0)
        return {};
    const GreyRows rows(picture);
    const int width = rows.image().width(), height = rows.image().height();
    const int paper = paperGrey(rows);
    const int leastAcross = std::max(16, int(kHorizontalRule * textHeight));
    const int leastDown = std::max(12, int(kVerticalRule * textHeight));

    // One pass over the rows: runs along each row, and the running length
    // down each column that has ink in the row above (few do on a page).
    std::vector<Run> across, down;
    std::vector<uchar> grey(static_cast<size_t>(width));
    std::vector<uchar> ink(static_cast<size_t>(width));
    std::vector<int> length(static_cast<size_t>(width), 0);
    std::vector<int> running, stillRunning;
    std::array<uchar, 256> isInk;
    for (int g = 0; g < 256; ++g)
        isInk[size_t(g)] = std::abs(g - paper) > kContrast;
    for (int y = 0; y <= height; ++y) {
        stillRunning.clear();
        if (y < height) {
            rows.row(y, grey.data());
            for (int x = 0; x < width; ++x)
                ink[size_t(x)] = isInk[grey[size_t(x)]];
            const uchar* const begin = ink.data();
            const uchar* const end = begin + width;
            for (const uchar* p = begin; p < end;) {
                p = static_cast<const uchar*>(std::memchr(p, 1, size_t(end - p)));
                if (!p)
                    break;
                const uchar* const start = p;
                for (; p < end && *p; ++p) {
                    int& run = length[size_t(p - begin)];
                    if (run++ == 0)
                        stillRunning.push_back(int(p - begin));
                }
                if (p - start >= leastAcross)
                    across.push_back({y, int(start - begin), int(p - begin)});
            }
        }
        for (const int x : running) {
            int& run = length[size_t(x)];
            if (y < height && ink[size_t(x)]) {
                stillRunning.push_back(x);
                continue;
            }
            if (run >= leastDown)
                down.push_back({x, y - run, y});
            run = 0;
        }
        std::swap(running, stillRunning);
    }
    std::sort(down.begin(), down.end(), [](const Run& a, const Run& b) {
        return a.at != b.at ? a.at < b.at : a.from < b.from;
    });

    const int thickest = std::max(kLeastThickness, int(kRuleThickness * textHeight));
    const std::vector<Rule> horizontal = rulesOf(across, thickest);
    const std::vector<Rule> vertical = rulesOf(down, thickest);
    if (horizontal.size() < 2 || vertical.size() < 2 || horizontal.size() > kMostRules ||
        vertical.size() > kMostRules)
        return {};

    // Rules that cross or touch belong to one table.
    const double tolerance = thickest + 2.0;
    const int count = int(horizontal.size() + vertical.size());
    std::vector<int> parent(static_cast<size_t>(count));
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t h = 0; h < horizontal.size(); ++h)
        for (size_t v = 0; v < vertical.size(); ++v) {
            const Rule &a = horizontal[h], &b = vertical[v];
            if (b.at() >= a.from - tolerance && b.at() <= a.to + tolerance &&
                a.at() >= b.from - tolerance && a.at() <= b.to + tolerance) {
                const int x = find(parent, int(h)), y = find(parent, int(horizontal.size() + v));
                parent[size_t(std::max(x, y))] = std::min(x, y);
            }
        }
    std::vector<std::vector<const Rule*>> acrossOf(static_cast<size_t>(count)),
        downOf(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const size_t root = size_t(find(parent, i));
        if (i < int(horizontal.size()))
            acrossOf[root].push_back(&horizontal[size_t(i)]);
        else
            downOf[root].push_back(&vertical[size_t(i) - horizontal.size()]);
    }
    QList<RuledGrid> grids;
    for (size_t root = 0; root < size_t(count); ++root) {
        if (acrossOf[root].size() < 2 || downOf[root].size() < 2)
            continue;
        RuledGrid grid = gridOf(acrossOf[root], downOf[root], tolerance);
        if (!grid.owner.isEmpty())
            grids.append(grid);
    }
    return grids;
}

QList<int> inkWidths(const QImage& picture, const QRect& area, const QList<int>& cuts, int margin)
{
    const QRect inside = area.intersected(picture.rect());
    QList<int> widths(cuts.size() + 1, 0);
    if (inside.isEmpty())
        return widths;
    // Only the line's box, made grey: a page in an odd format is not
    // converted whole for each line.
    const GreyRows rows(picture.copy(inside));
    // The paper: the commonest grey of the line's box, most of which is white
    // between the strokes.
    std::vector<std::vector<uchar>> greys;
    std::array<int, 32> counts{};
    for (int y = 0; y < inside.height(); ++y) {
        std::vector<uchar> line(static_cast<size_t>(inside.width()));
        rows.row(y, line.data());
        for (const uchar grey : line)
            ++counts[grey / 8];
        greys.push_back(std::move(line));
    }
    const int paper = int(std::max_element(counts.begin(), counts.end()) - counts.begin()) * 8 + 4;
    QList<int> edges{inside.left()};
    for (const int cut : cuts)
        edges << cut - margin << cut + margin + 1;
    edges << inside.right() + 1;
    for (qsizetype s = 0; s < widths.size(); ++s) {
        const int from = std::max(inside.left(), edges[2 * s]);
        const int to = std::min(inside.right() + 1, edges[2 * s + 1]);
        for (int x = from; x < to; ++x) {
            const bool inked = std::any_of(greys.begin(), greys.end(), [&](const auto& line) {
                return std::abs(int(line[size_t(x - inside.left())]) - paper) > kContrast;
            });
            widths[s] += inked;
        }
    }
    return widths;
}

} // namespace quillory::layout
