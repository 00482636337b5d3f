/*
 * Geometry helpers for laying out recognised text. median gives the middle value. rowsOf groups
 * boxes into rows by their vertical centres, then orders each row left to right. mergedLine joins
 * a line's parts, choosing between joinPieces and a blank by the gap, and weights confidence by
 * character count.
 */
#include "picture/layout/geometry.h"

#include "picture/layout/textjoin.h"

#include <algorithm>
#include <cmath>

namespace quillory::layout {

double median(QList<double> values)
{
    // values is taken by copy, so sorting leaves the caller's list as it was. For example, {3, 1,
    // 2, 10} sorts to {1, 2, 3, 10} and gives (2 + 3) / 2 = 2.5.
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QList<QList<int>> rowsOf(const QList<QRect>& boxes, const QList<int>& ids)
{
    QList<int> order = ids;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return centreY(boxes[a]) < centreY(boxes[b]); });
    QList<QList<int>> rows;
    double rowCentre = 0, rowHeight = 0;
    for (const int id : order) {
        const double centre = centreY(boxes[id]), height = boxes[id].height();
        // For example, a row with centre 100 and height 20: a box centred at 108 with height 16 is
        // 8 < 10 away and joins; one centred at 112 is 12 ≥ 10 away and starts a new row.
        if (rows.isEmpty() || std::abs(centre - rowCentre) >= 0.5 * std::max(rowHeight, height)) {
            rows.append(QList<int>());
            rowCentre = centre;
            rowHeight = height;
        } else {
            const double n = double(rows.back().size());
            // The running centre is the mean of the centres joined so far, so a row can drift with
            // gently sloping text.
            rowCentre = (rowCentre * n + centre) / (n + 1);
            rowHeight = std::max(rowHeight, height);
        }
        rows.back().append(id);
    }
    for (QList<int>& row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [&](int a, int b) { return boxes[a].x() < boxes[b].x(); });
    return rows;
}

ResultLine mergedLine(const QList<ResultLine>& parts, bool vertical)
{
    ResultLine line;
    QRect box;
    double weighted = 0, weights = 0;
    const ResultLine* previous = nullptr;
    for (const ResultLine& part : parts) {
        // Every part must have a box; it is dereferenced unchecked.
        const QRect& next = *part.box;
        if (previous) {
            const QRect& last = *previous->box;
            const double gap = vertical ? next.y() - bottomOf(last) : next.x() - rightOf(last);
            const double height = vertical ? std::max(last.width(), next.width())
                                           : std::max(last.height(), next.height());
            // For example, with a height of 20, a gap of 25 gets a blank, while a gap of 5 is left
            // to joinPieces.
            line.text = gap >= kApart * height ? line.text + u' ' + part.text
                                               : joinPieces(line.text, part.text, gap, height);
        } else {
            line.text = part.text;
        }
        box = box.isNull() ? next : box.united(next);
        if (part.confidence) {
            // A part with empty text still weighs as one character, so its confidence counts.
            const double characters = std::max<double>(1, part.text.size());
            weighted += *part.confidence * characters;
            weights += characters;
        }
        previous = &part;
    }
    line.box = box;
    if (weights > 0)
        line.confidence = weighted / weights;
    return line;
}

} // namespace quillory::layout
