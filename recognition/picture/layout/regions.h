#pragma once

#include <QList>
#include <QRect>

namespace quillory::layout {

// What the reading order is made of: a part of a line of text (the pieces of a
// row that are not apart), or a block kept whole (a vertical block of text, a
// ruled table, a decoded code).
struct Item
{
    enum class Kind { Text, Vertical, Block };
    QRect box;
    Kind kind = Kind::Text;
    bool marker = false; // Text: a list marker and nothing else
};

// A part of the page in reading order.
struct Region
{
    enum class Kind { Text, Table };
    Kind kind = Kind::Text;
    // Text: in reading order, the Text items of one line (left to right) or a
    // Vertical or Block item alone.
    QList<QList<int>> units;
    // Table: row by row, each cell's Text items, left to right.
    QList<QList<QList<int>>> cells;
};

// The items in reading order, as regions: rows of lines top to bottom; where a
// white gap runs down through several rows with lines beside each other on
// both sides of it, the rows beside it split into columns read left to right,
// a line that crosses it ending them; rows of short lines split that way into
// at least three rows of two columns are a table. lineHeight is the usual
// height of a line of text.
QList<Region> readingOrder(const QList<Item>& items, double lineHeight);

} // namespace quillory::layout
