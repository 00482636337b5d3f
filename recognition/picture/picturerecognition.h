#pragma once

#include <QByteArray>
#include <QString>

#include "recognitions.h"

class QIODevice;

namespace quillory {

struct RecognitionContext;

inline const QString kStatusPicture = QStringLiteral("图片识别中...");

// Recognises the picture of the request (its file, or the bytes it holds) with
// the engine the settings choose and puts its lines into the text area, joined
// by one blank or, with keep_lines, one per line; the lines also go into
// context.result.
// Failures are shown where the engine expects them (signing, OCR post, missing
// language data, no words) or thrown for the default error report; a stop
// request ends it with Cancelled. The status text is "就绪" again however it
// ends.
void recognizePicture(const RecognitionRequest& request, RecognitionContext& context);

} // namespace quillory
