#pragma once

#include "picture/ocrengine.h"

#include <memory>

namespace quillory {

class PpOcr;

// Picture recognition on this machine with PP-OCR, its networks loaded from
// [local] models_dir on the first picture and kept (loaded anew when the
// folder changes). Failures show with the local engine's prefix.
class PpOcrEngine : public OcrEngine
{
public:
    PpOcrEngine();
    ~PpOcrEngine() override;

    QString name() const override { return QStringLiteral("ppocr"); }
    QString failurePrefix() const override { return kLocalFailedPrefix; }
    // Throws OcrFailure naming a model file that is missing or unusable.
    void load(const Settings& settings) override;
    QList<ResultLine> recognize(OcrInput input, const OcrContext& context) override;

private:
    std::unique_ptr<PpOcr> m_ppocr;
};

} // namespace quillory
