#pragma once

#include "result.h"

#include <QList>
#include <QRect>

namespace quillory::layout {

// Pieces of one line further apart than this many line heights are apart: a
// blank between them whatever their characters, and a column gutter or a
// table's cell boundary may lie between them.
inline constexpr double kApart = 1.0;

// Edges and centres of a box as the page's pixels run (QRect's right() and
// bottom() are one pixel short of that).
inline int rightOf(const QRect& box)
{
    return box.x() + box.width();
}
inline int bottomOf(const QRect& box)
{
    return box.y() + box.height();
}
inline double centreX(const QRect& box)
{
    return box.x() + box.width() / 2.0;
}
inline double centreY(const QRect& box)
{
    return box.y() + box.height() / 2.0;
}

// The middle value (the mean of the two middle ones); 0 for none.
double median(QList<double> values);

// The boxes named by ids in rows: from top to bottom, a box joining the row
// whose running centre lies within half the taller height of its own centre,
// each row from left to right.
QList<QList<int>> rowsOf(const QList<QRect>& boxes, const QList<int>& ids);

// Parts of one line, in reading order (left to right, or top to bottom for a
// vertical line), as one line: texts joined as joinPieces says, or with a
// blank where parts lie apart; boxes united; confidence weighted by characters.
ResultLine mergedLine(const QList<ResultLine>& parts, bool vertical = false);

} // namespace quillory::layout
