#pragma once

#include "picture/ocrengine.h"

#include <memory>

namespace quillory {

class PpOcr;

// What the session's pool keeps for PP-OCR: an engine with the models of one
// folder, or none yet (or none after a folder failed to load).
struct PpOcrSlot
{
    PpOcrSlot();
    ~PpOcrSlot();
    std::unique_ptr<PpOcr> engine;
};

// Picture recognition on this machine with PP-OCR, the models read from
// ppOcrModelsDir. Engines come from the session's pool of PpOcrSlot: loaded
// on the first picture and kept, and loaded anew when the folder changes.
// Failures show with the local engine's prefix.
class PpOcrEngine : public OcrEngine
{
public:
    QString name() const override { return QStringLiteral("ppocr"); }
    QString failurePrefix() const override;
    // Throws OcrFailure naming a model file that is missing or unusable.
    QList<ResultLine> recognize(OcrInput input, const OcrContext& context) override;
    // Without keepLines no blank goes between two Chinese characters.
    QString pageText(const QList<ResultLine>& lines, bool keepLines) const override;
};

} // namespace quillory
