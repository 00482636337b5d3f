#pragma once

#include <QString>

namespace quillory {

inline const QString kNoWordsMessage = QStringLiteral("OCR完成，但未识别该图片！");

// Replaces every "\u" followed by up to four hexadecimal digits with the
// character of that code; every other character is copied unchanged.
QString DecodeUnicodeEscapes(const QString& text);

// The values of the reply's "words" members, in order, joined by one blank.
// Throws Error(kNoWordsMessage) when the text has no words member at all.
QString extractWords(const QString& decodedReply);

} // namespace quillory
