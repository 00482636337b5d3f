#pragma once

#include <QImage>
#include <QList>
#include <QRect>

namespace quillory::layout {

// A table drawn with rules: the x of its column boundaries and the y of its
// row boundaries, in the picture's pixels, left to right and top to bottom.
struct RuledGrid
{
    QList<int> xs, ys;
    // For each cell, row by row: the index of the cell whose text it shows,
    // its own or, for a cell merged with others (no rule between them), the
    // merged cell's top-left one.
    QList<int> owner;

    int columns() const { return int(xs.size()) - 1; }
    int rows() const { return int(ys.size()) - 1; }
    QRect box() const
    {
        return QRect(QPoint(xs.front(), ys.front()), QPoint(xs.back(), ys.back()));
    }
    // The cell holding the point, -1 outside the grid.
    int cellAt(double x, double y) const;
};

// The ruled tables of a picture: long thin strokes darker or lighter than the
// paper, horizontal and vertical ones crossing in a grid of at least two
// columns. textHeight (the usual height of a line of text, in pixels) sets
// how long a stroke must be not to be part of a character.
QList<RuledGrid> findRuledGrids(const QImage& picture, double textHeight);

// How many columns of pixels hold ink in each stretch of area (a line of text
// in the picture's pixels) between the cuts (x, left to right, inside area),
// leaving out margin pixels beside each cut (where a rule runs).
QList<int> inkWidths(const QImage& picture, const QRect& area, const QList<int>& cuts, int margin);

} // namespace quillory::layout
