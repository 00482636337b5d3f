#pragma once

#include "picture/ocrengine.h"
#include "picture/ppocr/ppocr.h"

#include <memory>

namespace quillory {

// Picture recognition on this machine with PP-OCR, its networks loaded from
// [local] models_dir on the first picture and kept (loaded anew when the
// folder changes). Failures show with the local engine's prefix.
class PpOcrEngine : public OcrEngine
{
public:
    // options: how its pictures are read (a screen capture's, say).
    explicit PpOcrEngine(PpOcrOptions options = {});
    ~PpOcrEngine() override;

    QString name() const override { return QStringLiteral("ppocr"); }
    QString failurePrefix() const override { return kLocalFailedPrefix; }
    // Loads the networks of every thread and runs each once, so that the next
    // picture is read at full speed: for a caller that knows a picture is
    // coming. Throws OcrFailure naming a model file that is missing or unusable.
    void load(const Settings& settings) override;
    QList<ResultLine> recognize(OcrInput input, const OcrContext& context) override;
    bool readTurned() const override { return m_turned; }

private:
    // The networks for the settings' models folder, made if need be.
    PpOcr& loaded(const Settings& settings);

    PpOcrOptions m_options;
    std::unique_ptr<PpOcr> m_ppocr;
    bool m_turned = false; // the last picture read stood upside down
};

} // namespace quillory
