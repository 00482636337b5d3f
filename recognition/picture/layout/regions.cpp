#include "picture/layout/regions.h"

#include "picture/layout/geometry.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace quillory::layout {

namespace {

// A column gutter or a table's column gap stays at least this many line
// heights wide down all its rows.
constexpr double kGutter = 0.8;
// Lines beside each other across a gap before it splits them.
constexpr int kColumnRows = 3;
// Columns of text run in long lines (this many line heights); a table's cells
// are short.
constexpr double kColumnLineLength = 6.0;
// A white band across a region this many line heights high parts it in two.
constexpr double kRegionGap = 2.5;
// A table's rows are lines beside each other: most rows of its stretch.
constexpr double kTableRowShare = 0.6;
// Lines of one paragraph stand at most this many line heights apart.
constexpr double kLineGap = 1.0;
// A block lies beside a row of text when it covers this much of its height.
constexpr double kBeside = 0.5;

struct Band
{
    double from, to;
};

struct Row
{
    QList<int> own;        // the items read with this row
    QList<QRect> occupied; // what lies across it: its own items, blocks beside it
    double top = 0, bottom = 0;
    bool text = false;
    double centre() const { return (top + bottom) / 2; }
};

double overlap(double a0, double a1, double b0, double b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

class Reader
{
public:
    Reader(const QList<Item>& items, double lineHeight) : m_items(items), m_height(lineHeight)
    {
        for (const Item& item : items)
            m_boxes.append(item.box);
    }

    void read(const QList<int>& ids);
    QList<Region> regions() { return std::move(m_regions); }

private:
    bool isText(int id) const { return m_items[id].kind == Item::Kind::Text; }
    QList<Row> rowsOf(const QList<int>& ids) const;
    std::optional<Band> narrowed(Band band, const Row& row) const;
    struct Sides
    {
        QList<int> left, right;
        int beside = 0; // lines on the left with one beside them on the right
        Band gutter;    // between the lines beside each other
    };
    Sides sides(const QList<Row>& rows, qsizetype first, qsizetype end, double x) const;
    bool split(const QList<Row>& rows, qsizetype first, qsizetype end, Band band);
    bool isTable(const QList<Row>& rows, qsizetype first, qsizetype end, double middle) const;
    void readTable(const QList<Row>& rows, qsizetype first, qsizetype end);
    void readText(const QList<Row>& rows);

    static QList<int> idsOf(const QList<Row>& rows, qsizetype first, qsizetype end)
    {
        QList<int> ids;
        for (qsizetype i = first; i < end; ++i)
            ids += rows[i].own;
        return ids;
    }

    const QList<Item>& m_items;
    QList<QRect> m_boxes;
    double m_height;
    QList<Region> m_regions;
};

QList<Row> Reader::rowsOf(const QList<int>& ids) const
{
    QList<int> text, blocks;
    for (const int id : ids)
        (isText(id) ? text : blocks).append(id);
    QList<Row> rows;
    for (const QList<int>& line : layout::rowsOf(m_boxes, text)) {
        Row row;
        row.own = line;
        row.text = true;
        row.top = m_boxes[line.front()].y();
        row.bottom = bottomOf(m_boxes[line.front()]);
        for (const int id : line) {
            row.top = std::min<double>(row.top, m_boxes[id].y());
            row.bottom = std::max<double>(row.bottom, bottomOf(m_boxes[id]));
            row.occupied.append(m_boxes[id]);
        }
        rows.append(row);
    }
    // A block beside rows of text, or beside a block met before it, is read
    // with the topmost of them and stands in the way of a gap through any of
    // them; the others are rows of their own. Blocks go top down, so that two
    // codes side by side read left to right whatever text lies beside the
    // taller one.
    std::sort(blocks.begin(), blocks.end(),
              [&](int a, int b) { return m_boxes[a].y() < m_boxes[b].y(); });
    for (const int id : blocks) {
        const QRect& box = m_boxes[id];
        qsizetype owner = -1;
        for (qsizetype r = 0; r < rows.size(); ++r) {
            Row& row = rows[r];
            const double height = row.bottom - row.top;
            const double needed =
                kBeside * (row.text ? height : std::min<double>(height, box.height()));
            if (overlap(box.y(), bottomOf(box), row.top, row.bottom) < needed)
                continue;
            row.occupied.append(box);
            if (owner < 0 || row.top < rows[owner].top)
                owner = r;
        }
        if (owner < 0) {
            rows.append(Row{{id}, {box}, double(box.y()), double(bottomOf(box)), false});
            continue;
        }
        Row& row = rows[owner];
        row.own.append(id);
        if (!row.text) {
            row.top = std::min<double>(row.top, box.y());
            row.bottom = std::max<double>(row.bottom, bottomOf(box));
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.centre() < b.centre(); });
    return rows;
}

// The band where it stays free beside the row: narrowed from one side by what
// the row holds, none where that leaves too little or stands inside it.
std::optional<Band> Reader::narrowed(Band band, const Row& row) const
{
    QList<QRect> inside;
    for (const QRect& box : row.occupied)
        if (box.x() < band.to && rightOf(box) > band.from)
            inside.append(box);
    if (inside.isEmpty())
        return band;
    std::sort(inside.begin(), inside.end(),
              [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    QList<Band> parts;
    double at = band.from;
    for (const QRect& box : inside) {
        if (box.x() > at)
            parts.append({at, double(box.x())});
        at = std::max<double>(at, rightOf(box));
    }
    if (at < band.to)
        parts.append({at, band.to});
    parts.removeIf([&](const Band& part) { return part.to - part.from < kGutter * m_height; });
    if (parts.size() != 1)
        return std::nullopt;
    return parts.front();
}

bool Reader::isTable(const QList<Row>& rows, qsizetype first, qsizetype end, double middle) const
{
    int textRows = 0, paired = 0;
    QList<double> left, right;
    for (qsizetype r = first; r < end; ++r) {
        bool onLeft = false, onRight = false;
        for (const int id : rows[r].own) {
            if (!isText(id))
                return false;
            const bool isLeft = centreX(m_boxes[id]) < middle;
            (isLeft ? left : right).append(m_boxes[id].width());
            (isLeft ? onLeft : onRight) = true;
        }
        textRows += rows[r].text;
        paired += onLeft && onRight;
    }
    if (paired < kColumnRows || paired < kTableRowShare * textRows)
        return false;
    const double longLine = kColumnLineLength * m_height;
    return median(left) < longLine || median(right) < longLine;
}

// The items of rows first..end on each side of x, how many on the left stand
// beside one on the right, and the gap between those.
Reader::Sides Reader::sides(const QList<Row>& rows, qsizetype first, qsizetype end, double x) const
{
    Sides out;
    for (qsizetype r = first; r < end; ++r)
        for (const int id : rows[r].own)
            (centreX(m_boxes[id]) < x ? out.left : out.right).append(id);
    out.gutter = {-1e9, 1e9};
    for (const int l : out.left) {
        const QRect& a = m_boxes[l];
        bool partnered = false;
        for (const int r : out.right) {
            const QRect& b = m_boxes[r];
            if (overlap(a.y(), bottomOf(a), b.y(), bottomOf(b)) <=
                0.25 * std::min(a.height(), b.height()))
                continue;
            out.gutter.from = std::max<double>(out.gutter.from, rightOf(a));
            out.gutter.to = std::min<double>(out.gutter.to, b.x());
            partnered = true;
        }
        out.beside += partnered;
    }
    return out;
}

// Whether the rows first..end beside the band are columns or a table: read so.
bool Reader::split(const QList<Row>& rows, qsizetype first, qsizetype end, Band band)
{
    const double middle = (band.from + band.to) / 2;
    Sides found = sides(rows, first, end, middle);
    if (found.beside < kColumnRows)
        return false;
    // The gutter is where the lines beside each other leave it; a line reaching
    // into it (a title over the columns, a note under them) is not theirs.
    const auto crosses = [&](const Row& row) {
        return std::any_of(row.own.begin(), row.own.end(), [&](int id) {
            return m_boxes[id].x() < found.gutter.to && rightOf(m_boxes[id]) > found.gutter.from;
        });
    };
    qsizetype top = first;
    while (top < end && crosses(rows[top]))
        ++top;
    // A row with nothing right of the gutter, close under a row that crosses
    // it and starting where that one starts, is the short last line of a
    // paragraph across the page: the columns begin below it.
    const auto leftOnly = [&](const Row& row) {
        return std::none_of(row.own.begin(), row.own.end(),
                            [&](int id) { return centreX(m_boxes[id]) >= middle; });
    };
    const auto leftEdge = [&](const Row& row) {
        double edge = 1e9;
        for (const int id : row.own)
            edge = std::min<double>(edge, m_boxes[id].x());
        return edge;
    };
    while (top > 0 && top < end && leftOnly(rows[top]) && crosses(rows[top - 1]) &&
           rows[top].top - rows[top - 1].bottom <= kLineGap * m_height &&
           std::abs(leftEdge(rows[top]) - leftEdge(rows[top - 1])) <= kLineGap * m_height)
        ++top;
    qsizetype bottom = top;
    while (bottom < end && !crosses(rows[bottom]))
        ++bottom;
    if (top != first || bottom != end) {
        found = sides(rows, top, bottom, middle);
        if (found.beside < kColumnRows)
            return false;
    }
    // A list's markers set apart from their items.
    if (std::all_of(found.left.begin(), found.left.end(),
                    [&](int id) { return m_items[id].marker; }))
        return false;

    if (isTable(rows, top, bottom, middle)) {
        const auto paired = [&](const Row& row) {
            return std::any_of(row.own.begin(), row.own.end(),
                               [&](int id) { return centreX(m_boxes[id]) < middle; }) &&
                   std::any_of(row.own.begin(), row.own.end(),
                               [&](int id) { return centreX(m_boxes[id]) >= middle; });
        };
        while (!paired(rows[top]))
            ++top;
        while (!paired(rows[bottom - 1]))
            --bottom;
        read(idsOf(rows, 0, top));
        readTable(rows, top, bottom);
        read(idsOf(rows, bottom, rows.size()));
        return true;
    }
    read(idsOf(rows, 0, top));
    read(found.left);
    read(found.right);
    read(idsOf(rows, bottom, rows.size()));
    return true;
}

void Reader::read(const QList<int>& ids)
{
    if (ids.isEmpty())
        return;
    const QList<Row> rows = rowsOf(ids);
    double left = m_boxes[ids.front()].x(), right = rightOf(m_boxes[ids.front()]);
    for (const int id : ids) {
        left = std::min<double>(left, m_boxes[id].x());
        right = std::max<double>(right, rightOf(m_boxes[id]));
    }
    // Each row's free stretches, followed down as far as they stay free.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QList<Band> gaps;
        double at = left;
        QList<QRect> occupied = rows[i].occupied;
        std::sort(occupied.begin(), occupied.end(),
                  [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
        for (const QRect& box : occupied) {
            if (box.x() - at >= kGutter * m_height)
                gaps.append({at, double(box.x())});
            at = std::max<double>(at, rightOf(box));
        }
        if (right - at >= kGutter * m_height)
            gaps.append({at, right});
        for (Band band : gaps) {
            qsizetype end = i + 1;
            double bottom = rows[i].bottom;
            for (; end < rows.size(); ++end) {
                // White across the whole width parts regions, as between the
                // columns and a table under them.
                if (rows[end].top - bottom > kRegionGap * m_height)
                    break;
                const std::optional<Band> next = narrowed(band, rows[end]);
                if (!next)
                    break;
                band = *next;
                bottom = std::max(bottom, rows[end].bottom);
            }
            if (split(rows, i, end, band))
                return;
        }
    }
    readText(rows);
}

void Reader::readTable(const QList<Row>& rows, qsizetype first, qsizetype end)
{
    // The columns: where the cells' extents, laid over each other, leave gaps.
    QList<Band> columns;
    QList<int> ids = idsOf(rows, first, end);
    std::sort(ids.begin(), ids.end(),
              [&](int a, int b) { return m_boxes[a].x() < m_boxes[b].x(); });
    for (const int id : ids) {
        const QRect& box = m_boxes[id];
        if (!columns.isEmpty() && box.x() < columns.back().to)
            columns.back().to = std::max<double>(columns.back().to, rightOf(box));
        else
            columns.append({double(box.x()), double(rightOf(box))});
    }
    Region table;
    table.kind = Region::Kind::Table;
    for (qsizetype r = first; r < end; ++r) {
        QList<QList<int>> cells(columns.size());
        for (const int id : rows[r].own) {
            const double x = centreX(m_boxes[id]);
            const auto column = std::find_if(columns.begin(), columns.end(),
                                             [&](const Band& c) { return x < c.to; });
            cells[column - columns.begin()].append(id);
        }
        table.cells.append(cells);
    }
    m_regions.append(table);
}

void Reader::readText(const QList<Row>& rows)
{
    Region region;
    for (const Row& row : rows) {
        QList<int> line, before, after;
        for (const int id : row.own) {
            if (isText(id))
                line.append(id);
            else
                (row.text && m_boxes[id].y() >= row.top ? after : before).append(id);
        }
        // Vertical blocks side by side read from right to left, others from left to right.
        const bool vertical = std::all_of(before.begin(), before.end(), [&](int id) {
            return m_items[id].kind == Item::Kind::Vertical;
        });
        std::stable_sort(before.begin(), before.end(), [&](int a, int b) {
            return vertical ? m_boxes[a].x() > m_boxes[b].x() : m_boxes[a].x() < m_boxes[b].x();
        });
        std::stable_sort(after.begin(), after.end(),
                         [&](int a, int b) { return m_boxes[a].x() < m_boxes[b].x(); });
        for (const int id : before)
            region.units.append(QList<int>{id});
        if (!line.isEmpty())
            region.units.append(line);
        for (const int id : after)
            region.units.append(QList<int>{id});
    }
    m_regions.append(region);
}

} // namespace

QList<Region> readingOrder(const QList<Item>& items, double lineHeight)
{
    Reader reader(items, lineHeight > 0 ? lineHeight : 1);
    QList<int> ids(items.size());
    std::iota(ids.begin(), ids.end(), 0);
    reader.read(ids);
    return reader.regions();
}

} // namespace quillory::layout
