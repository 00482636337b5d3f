#pragma once

#include "result.h"

#include <QList>
#include <QString>

namespace quillory::layout {

// Whether text begins with a list item's marker ("1." "2)" "一、" "（三）" "•"
// "- " "①"…), and whether it is one and nothing else.
bool startsWithListMarker(const QString& text);
bool isListMarker(const QString& text);

// How wide text is set, in CJK characters (a Latin letter or digit counts a
// little over half, a blank less).
double units(const QString& text);

// Lines of one column read one after another, in blocks.
struct ColumnBlock
{
    ResultBlock::Type type = ResultBlock::Type::Paragraph; // Paragraph, List or Code
    QList<int> lines;                                      // indices into the lines given
    QString text; // a paragraph's or list item's lines joined; code a line each, indented
};

// The lines of a stretch of one column, each with a box, in reading order,
// as paragraphs, list items and code. Lines whose characters all have the
// width of one cell, starting at whole cells from the left edge in two or more
// levels, are code: a line each, indented by a blank a cell. Other lines run
// on in one paragraph while their left edges align (the first may be
// indented by up to four characters) and the gap above is not clearly larger
// than the usual one; a line ending clearly short of the column's right edge
// ends its paragraph, one beginning with a list marker starts a list item.
QList<ColumnBlock> columnBlocks(const QList<ResultLine>& lines);

} // namespace quillory::layout
