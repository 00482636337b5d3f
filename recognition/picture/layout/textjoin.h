#pragma once

#include <QString>

namespace quillory {

// a and b as one text, where a line (or a phrase) ends with a and the next
// begins with b: nothing between two CJK characters or CJK punctuation (quotes,
// dashes and ellipses beside them count with them), nothing after a hyphen
// that ends a, between two letters (the hyphen kept), nothing beside a blank
// already there, else one blank.
QString joinText(const QString& a, const QString& b);

namespace layout {

// Two pieces of one line found apart, gap pixels between them on a line
// height pixels high: nothing between CJK characters; else a blank only where
// the gap is as wide as a word space, so a word found as two pieces is mended.
QString joinPieces(const QString& a, const QString& b, double gap, double height);

// The gap between two pieces of one line, in line heights, from which it is a
// word space rather than a gap inside a word.
inline constexpr double kWordSpace = 0.2;

} // namespace layout

} // namespace quillory
