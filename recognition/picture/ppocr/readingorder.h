#pragma once

#include <QRect>
#include <QRectF>

#include <QString>

#include <vector>

namespace quillory {

// One recognised line of a picture.
struct OcrLine
{
    QString text;
    QRect box;         // axis-aligned, in the picture's pixels
    double confidence; // 0..1: the mean of the recognised characters' probabilities
};

} // namespace quillory

namespace quillory::ppocr {

// A recognised piece of a line, before pieces of one line are joined.
struct Piece
{
    QString text;
    QRectF box;
    double confidence;
    int characters; // weight of its confidence in a joined line
    // A column of text read top to bottom: the region stood at least 1.5
    // times taller than wide and read better turned on its side.
    bool vertical = false;
};

// Pieces in reading order, those on one line joined into one OcrLine: rows
// from top to bottom, pieces whose vertical centres lie within half a line
// height of each other on one row, left to right. Where a row continues past
// a wide gap in several rows running (two columns of text), the left column
// is read to its end before the right one.
std::vector<OcrLine> readingOrder(std::vector<Piece> pieces);

// a and b joined as one text: a blank between them, none when the last
// character of a and the first of b are both CJK.
QString joinText(const QString& a, const QString& b);

} // namespace quillory::ppocr
