#include "picture/ppocr/ppocrengine.h"

#include "cancel.h"
#include "picture/ppocr/ppocr.h"
#include "settings/settings.h"

namespace quillory {

PpOcrEngine::PpOcrEngine() = default;
PpOcrEngine::~PpOcrEngine() = default;

void PpOcrEngine::load(const Settings& settings)
{
    const QString modelsDir = settings.localOcr().modelsDir;
    if (m_ppocr && m_ppocr->modelsDir() == modelsDir)
        return;
    m_ppocr.reset();
    m_ppocr = std::make_unique<PpOcr>(modelsDir);
}

QList<ResultLine> PpOcrEngine::recognize(OcrInput input, const OcrContext& context)
{
    load(context.settings);
    throwIfCancelled(context.stop);
    const std::vector<OcrLine> lines = m_ppocr->recognize(input.image, context.stop);
    if (lines.empty())
        throw NoWordsFound();
    QList<ResultLine> result;
    result.reserve(qsizetype(lines.size()));
    for (const OcrLine& line : lines)
        result.append({line.text, line.box, line.confidence});
    return result;
}

} // namespace quillory
