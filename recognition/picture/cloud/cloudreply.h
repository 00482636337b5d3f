#pragma once

#include <QString>
#include <QStringList>

#include "picture/ocrengine.h"

namespace quillory {

// Replaces every "\u" followed by up to four hexadecimal digits with the
// character of that code; every other character is copied unchanged.
QString decodeUnicodeEscapes(const QString& text);

// The recognised lines of an OCR reply as given (not decoded): one element per
// "words" member, in document order. A reply that is valid JSON is read by the
// JSON reader, so every escape inside a word is decoded exactly once and a
// string value never ends early; any other text falls back to
// decodeUnicodeEscapes and a literal cut of each "words" value. In JSON only
// a string value is a line. Throws Error(kNoWordsMessage) when there is no
// words member, or (JSON) none holding a string.
QStringList ocrWordLines(const QString& replyText);

// The same lines, each with its place where the reply gives one (a
// "location" object of numbers left, top, width and height beside the words
// member); none when the reply is not valid JSON. Only a string is a line,
// as above.
QList<ResultLine> ocrWordsPlaced(const QString& replyText);

} // namespace quillory
