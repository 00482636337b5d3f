#pragma once

#include "picture/ocrengine.h"

namespace quillory {

// Picture recognition on this machine with PP-OCR, the models read from
// ppOcrModelsDir. Engines come from the session's pool: loaded on the first
// picture and kept. Failures show with the local engine's prefix.
class PpOcrEngine : public OcrEngine
{
public:
    QString name() const override { return QStringLiteral("ppocr"); }
    QString failurePrefix() const override;
    OcrInput prepare(const QByteArray& file, const QString& path) const override;
    // Throws OcrFailure naming a model file that is missing or unusable, and
    // OcrFailure(kNoWordsMessage) for a picture without text.
    QList<ResultLine> recognize(OcrInput input, RecognitionContext& context) override;
    // Without keepLines no blank goes between two Chinese characters.
    QString pageText(const QList<ResultLine>& lines, bool keepLines) const override;
};

} // namespace quillory
