#pragma once

#include "result.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace quillory {

// How a page's text is written out.
enum class LayoutMode {
    // A line per paragraph, list item, line of code (indented), table row
    // (cells separated by tabs), column of vertical text and decoded code.
    Paragraphs,
    // A line per line of the page, in reading order; code and tables as above.
    Lines,
    // All of it in one line, lines joined as joinText joins them.
    Joined,
};

struct PageLayout
{
    QList<ResultLine> lines;   // the page's lines in reading order (pieces of one line joined)
    QList<ResultBlock> blocks; // in reading order; each names its lines by index
    QString text;              // the page's text in the mode asked for
};

// The shape of a page's text: its lines, in reading order, as paragraphs,
// list items, code, tables and columns of vertical text.
// pieces: what an engine found, in any order: whole lines or parts of lines,
// each with a box in the page's pixels. A piece at least 1.5 times taller than
// wide that holds more than one character is vertical text, read top to
// bottom; vertical columns are read from right to left. Pieces without a box
// cannot be placed: if any lacks one, the pieces are taken as lines in the
// order given, a paragraph each.
// pageSize: the size of the page those pixels belong to.
// page: the upright page picture, where ruled tables are looked for (none
// when it is null); a picture of another size than pageSize is scaled to it.
// codes: decoded codes (Barcode blocks with their boxes), placed in reading
// order as blocks of their own, their texts as given.
PageLayout layoutPage(const QList<ResultLine>& pieces, QSize pageSize, LayoutMode mode,
                      const QImage& page = {}, const QList<ResultBlock>& codes = {});

// The text of a page laid out in another mode, from what layoutPage gave.
QString layoutText(const QList<ResultLine>& lines, const QList<ResultBlock>& blocks,
                   LayoutMode mode);

} // namespace quillory
