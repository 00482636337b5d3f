#pragma once

#include <QByteArray>
#include <QString>

#include "recognitions.h"

class QIODevice;

namespace quillory {

struct RecognitionContext;

inline const QString kStatusPicture = QStringLiteral("图片识别中...");

// Recognises the picture of the request (its file, or the bytes it holds)
// with the engine the settings choose into context.result: its page with its
// lines, and their text joined by one blank or, with keep_lines, one per line.
// A failure the engine expects (signing, OCR post, missing language data) or a
// picture without text ends it as Failed or NoWords with the engine's message;
// anything else is thrown for the default error report, and a stop request
// ends it with Cancelled.
void recognizePicture(const RecognitionRequest& request, RecognitionContext& context);

} // namespace quillory
