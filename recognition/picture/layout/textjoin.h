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

// Two pieces of one line, gap pixels apart (negative where their boxes
// overlap) on a line height pixels high: nothing between CJK characters, nor
// where the boxes overlap so far that no white can lie between their texts
// (a word found as two pieces); else one blank.
QString joinPieces(const QString& a, const QString& b, double gap, double height);

// PP-OCR's boxes reach about a third of the line height past the ink at each
// end, and a line is found as two pieces only at a gap of well over a word
// space, whose boxes still overlap by up to 0.6 line heights on rendered
// text. Pieces overlapping by more than this many line heights have their
// inks touching: one word.
inline constexpr double kSameWord = 0.75;

} // namespace layout

} // namespace quillory
