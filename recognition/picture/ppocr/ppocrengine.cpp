/*
 * Adapts PpOcr to the OcrEngine interface: loaded keeps one PpOcr for the settings' models folder
 * and builds it anew when the folder changes, load warms it, and recognize reads through it,
 * noting whether the picture stood upside down.
 */
#include "picture/ppocr/ppocrengine.h"

#include "cancel.h"
#include "picture/ppocr/ppocr.h"
#include "settings/settings.h"

namespace quillory {

PpOcrEngine::PpOcrEngine(PpOcrOptions options) : m_options(options) {}
PpOcrEngine::~PpOcrEngine() = default;

PpOcr& PpOcrEngine::loaded(const Settings& settings)
{
    const QString modelsDir = settings.localOcr().modelsDir;
    if (!m_ppocr || m_ppocr->modelsDir() != modelsDir) {
        // Freed before the new one is built, so two sets of networks are never held at once; if
        // construction throws, the next call tries again.
        m_ppocr.reset();
        m_ppocr = std::make_unique<PpOcr>(modelsDir);
    }
    return *m_ppocr;
}

void PpOcrEngine::load(const Settings& settings)
{
    loaded(settings).warmUp();
}

QList<ResultLine> PpOcrEngine::recognize(OcrInput input, const OcrContext& context)
{
    PpOcr& ppocr = loaded(context.settings);
    throwIfCancelled(context.stop);
    PpOcrOptions options = m_options;
    options.screen = options.screen || context.screen;
    // Cleared first so that readTurned never reports an earlier picture when this read throws.
    m_turned = false;
    QList<ResultLine> lines = ppocr.recognize(input.image, context.stop, options, &m_turned);
    if (lines.isEmpty())
        throw NoWordsFound();
    return lines;
}

} // namespace quillory
