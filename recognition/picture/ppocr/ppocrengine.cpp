#include "picture/ppocr/ppocrengine.h"

#include "cancel.h"
#include "picture/enginechoice.h"
#include "picture/local/localocr.h"
#include "picture/ocrtext.h"
#include "picture/picturefile.h"
#include "picture/ppocr/ppocr.h"
#include "session.h"

namespace quillory {

QString PpOcrEngine::failurePrefix() const
{
    return kLocalFailedPrefix;
}

OcrInput PpOcrEngine::prepare(const QByteArray& file, const QString& path) const
{
    return {{}, readUpright(file, path)};
}

QStringList PpOcrEngine::recognize(OcrInput input, RecognitionContext& context)
{
    Session::PpOcrLease engine = context.session.ppOcr(ppOcrModelsDir(context.settings.localOcr()));
    throwIfCancelled(context.stop);
    const std::vector<OcrLine> lines = engine->recognize(input.image, context.stop);
    if (lines.empty())
        throw OcrFailure(kNoWordsMessage);
    // Joined here, where no blank is put between Chinese characters.
    if (!context.settings.picture().keepLines)
        return {joinOcrLines(lines, false)};
    QStringList texts;
    for (const OcrLine& line : lines)
        texts << line.text;
    return texts;
}

} // namespace quillory
