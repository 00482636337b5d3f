#pragma once

#include <QByteArray>
#include <QString>

#include "recognitions.h"

class QIODevice;

namespace quillory {

struct RecognitionContext;

inline const QString kStatusPicture = QStringLiteral("图片识别中...");

// Recognises the picture of the request (its file, or the bytes it holds)
// with the engine the settings choose: its page with its lines, and their text
// laid out as the settings say. A failure the engine expects (signing, OCR
// post, missing language data) is thrown as a Failure with the engine's
// prefix, a picture without text as NoWordsFound, anything else as it is for
// the default error report, and a stop request as Cancelled.
RecognitionResult recognizePicture(const RecognitionRequest& request, RecognitionContext& context);

} // namespace quillory
