#include "picture/ppocr/ppocrengine.h"

#include "cancel.h"
#include "picture/ppocr/ppocr.h"
#include "picture/ppocr/ppocrmodels.h"
#include "session.h"

namespace quillory {

PpOcrSlot::PpOcrSlot() = default;
PpOcrSlot::~PpOcrSlot() = default;

QString PpOcrEngine::failurePrefix() const
{
    return kLocalFailedPrefix;
}

QList<ResultLine> PpOcrEngine::recognize(OcrInput input, const OcrContext& context)
{
    const QString modelsDir = ppOcrModelsDir(context.settings.localOcr());
    Session::Lease<PpOcrSlot> slot =
        context.session.engine<PpOcrSlot>([] { return std::make_unique<PpOcrSlot>(); });
    if (!slot->engine || slot->engine->modelsDir() != modelsDir) {
        slot->engine.reset();
        slot->engine = std::make_unique<PpOcr>(modelsDir);
    }
    throwIfCancelled(context.stop);
    const std::vector<OcrLine> lines = slot->engine->recognize(input.image, context.stop);
    if (lines.empty())
        throw NoWordsFound();
    QList<ResultLine> result;
    result.reserve(qsizetype(lines.size()));
    for (const OcrLine& line : lines)
        result.append({line.text, line.box, line.confidence});
    return result;
}

QString PpOcrEngine::pageText(const QList<ResultLine>& lines, bool keepLines) const
{
    std::vector<OcrLine> texts;
    texts.reserve(size_t(lines.size()));
    for (const ResultLine& line : lines)
        texts.push_back({line.text, {}, 0});
    return joinOcrLines(texts, keepLines);
}

} // namespace quillory
