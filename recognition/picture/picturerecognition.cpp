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

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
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

// The picture's size once turned upright, from its header; empty when no
// reader knows it.
QSize uprightSize(const QByteArray& file)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)
               ? size.transposed()
               : size;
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

void recognizePicture(const RecognitionRequest& request, RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const QString& path = request.path;
    const std::unique_ptr<OcrEngine> engine = chooseEngine(context.settings);
    context.result.engine = engine->name();
    // A document held in memory does not happen: pasted pictures are single ones.
    if (request.pictureBytes.isEmpty() && Document::isDocument(path))
        return recognizeDocument(path, *engine, context);
    QByteArray file =
        request.pictureBytes.isEmpty() ? readPictureFile(path, context.stop) : request.pictureBytes;

    effects.setStatusText(kStatusPicture);
    ReadyOnExit ready{effects};

    throwIfCancelled(context.stop);
    OcrInput input = engine->prepare(file, path);
    ResultPage page;
    page.size = input.image.isNull() ? uprightSize(file) : input.image.size();
    file = QByteArray();
    throwIfCancelled(context.stop);

    try {
        page.lines = engine->recognize(std::move(input), context);
    } catch (const OcrFailure& failure) {
        effects.showMessage(engine->failurePrefix() + failure.message());
        return;
    }
    QStringList lines;
    for (const ResultLine& line : page.lines)
        lines << line.text;
    page.text = lines.join(context.settings.picture().keepLines ? u'\n' : u' ');
    context.result.pages = {page};
    effects.replaceText(page.text);
}

} // namespace quillory
