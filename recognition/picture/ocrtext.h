#pragma once

#include <QString>
#include <QStringList>

namespace quillory {

inline const QString kNoWordsMessage = QStringLiteral("OCR完成，但未识别该图片！");

// Replaces every "\u" followed by up to four hexadecimal digits with the
// character of that code; every other character is copied unchanged.
QString DecodeUnicodeEscapes(const QString& text);

// The values of the reply's "words" members, in order, joined by one blank.
// Throws Error(kNoWordsMessage) when the text has no words member at all.
QString extractWords(const QString& decodedReply);

// The recognised lines of an OCR reply as given (not decoded): one element per
// "words" member, in document order. A reply that is valid JSON is read by the
// JSON reader, so every escape inside a word is decoded exactly once and a
// string value never ends early; any other text falls back to
// DecodeUnicodeEscapes and the literal cut of extractWords. Throws
// Error(kNoWordsMessage) when there is no words member at all.
QStringList ocrWordLines(const QString& replyText);

// ocrWordLines joined by one blank: the result text of a picture.
QString ocrWords(const QString& replyText);

} // namespace quillory
