#include "picture/picturerecognition.h"

#include "cancel.h"
#include "effects.h"
#include "net/replyfields.h"
#include "picture/cloud/cloudocr.h"
#include "picture/document.h"
#include "picture/documentrecognition.h"
#include "picture/ocrengines.h"
#include "picture/tesseract/tesseractocr.h"
#include "picture/picturefile.h"
#include "picture/ppocr/ppocrengine.h"
#include "session.h"
#include "settings/settings.h"

#include <QBuffer>
#include <QDebug>
#include <QIODevice>
#include <QImageReader>
#include <memory>

namespace quillory {

namespace {

// Throws SettingsError when the chosen engine lacks a setting it needs. Why
// the local engine is Tesseract is told once a session: on standard error and
// in the status while the picture is read.
std::unique_ptr<OcrEngine> chooseEngine(RecognitionContext& context, QString& status)
{
    const PictureEngine chosen = resolvePictureEngine(context.settings);
    status = kStatusPicture;
    if (!chosen.note.isEmpty() && context.session.firstTime(chosen.note)) {
        qInfo().noquote() << chosen.note;
        status += u' ' + chosen.note;
    }
    switch (chosen.engine) {
    case PictureEngineChoice::Cloud:
        return std::make_unique<CloudOcr>(context.settings);
    case PictureEngineChoice::PpOcr:
        return std::make_unique<PpOcrEngine>();
    default:
        return std::make_unique<LocalOcr>();
    }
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

void recognizePicture(const RecognitionRequest& request, RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const QString& path = request.path;
    QString status;
    const std::unique_ptr<OcrEngine> engine = chooseEngine(context, status);
    // Results name the engine as it was asked for: "local" for whichever
    // engine of this machine read it, unless one was named outright.
    const PictureEngineChoice asked = context.settings.picture().engine;
    context.result.engine =
        asked == PictureEngineChoice::PpOcr || asked == PictureEngineChoice::Tesseract
            ? engine->name()
        : engine->name() == QLatin1String("cloud") ? engine->name()
                                                   : QStringLiteral("local");
    // A document held in memory does not happen: pasted pictures are single ones.
    if (request.pictureBytes.isEmpty() && Document::isDocument(path))
        return recognizeDocument(path, *engine, status, context);
    QByteArray file =
        request.pictureBytes.isEmpty() ? readPictureFile(path, context.stop) : request.pictureBytes;

    effects.setStatusText(status);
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
    page.text = engine->pageText(page.lines, context.settings.picture().keepLines);
    context.result.pages = {page};
    effects.replaceText(page.text);
}

} // namespace quillory
