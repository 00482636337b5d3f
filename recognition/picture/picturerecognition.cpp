#include "picture/picturerecognition.h"

#include "cancel.h"
#include "effects.h"
#include "net/replyfields.h"
#include "picture/cloud/cloudocr.h"
#include "picture/document.h"
#include "picture/documentrecognition.h"
#include "picture/local/localocr.h"
#include "picture/picturefile.h"
#include "session.h"
#include "settings/settings.h"

#include <QIODevice>
#include <memory>

namespace quillory {

namespace {

// Throws SettingsError when the chosen engine lacks a setting it needs.
std::unique_ptr<OcrEngine> chooseEngine(const Settings& settings)
{
    if (settings.pictureEngine() == PictureEngineChoice::Cloud)
        return std::make_unique<CloudOcr>(settings);
    return std::make_unique<LocalOcr>();
}

} // namespace

QByteArray base64Of(QIODevice& stream)
{
    stream.seek(0);
    // Whole groups of three bytes per chunk, so the pieces join without padding.
    constexpr qint64 kChunk = 3 * 64 * 1024;
    const qint64 size = stream.size();
    QByteArray text;
    if (size > 0)
        text.reserve(qsizetype((size + 2) / 3 * 4));
    QByteArray chunk;
    while (!(chunk = stream.read(kChunk)).isEmpty())
        text.append(chunk.toBase64());
    return text;
}

void recognizePicture(const QString& path, RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const std::unique_ptr<OcrEngine> engine = chooseEngine(context.settings);
    if (Document::isDocument(path))
        return recognizeDocument(path, *engine, context);
    QByteArray file = readPictureFile(path, context.stop);

    effects.setStatusText(kStatusPicture);
    ReadyOnExit ready{effects};

    throwIfCancelled(context.stop);
    OcrInput input = engine->prepare(file, path);
    file = QByteArray();
    throwIfCancelled(context.stop);

    QStringList lines;
    try {
        lines = engine->recognize(std::move(input), context);
    } catch (const OcrFailure& failure) {
        effects.showMessage(engine->failurePrefix() + failure.message());
        return;
    }
    effects.replaceText(lines.join(context.settings.picture().keepLines ? u'\n' : u' '));
}

} // namespace quillory
