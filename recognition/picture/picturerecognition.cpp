#include "picture/picturerecognition.h"

#include "cancel.h"
#include "effects.h"
#include "inputfile.h"
#include "picture/document.h"
#include "picture/documentrecognition.h"
#include "picture/ocrengines.h"
#include "picture/pagereading.h"
#include "picture/picturefile.h"
#include "picture/tiffmessages.h"
#include "session.h"
#include "settings/settings.h"

#include <QBuffer>
#include <QDebug>
#include <QIODevice>
#include <QImageReader>
#include <memory>

namespace quillory {

namespace {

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
    context.result.kind = RecognitionKind::Picture;
    // Throws SettingsError when the chosen engine lacks a setting it needs.
    OcrEngineChoice chosen = makeOcrEngine(context.settings, context.session);
    OcrEngine& engine = *chosen.engine;
    const OcrContext engineContext{chosen.settings, context.session, context.stop, request.screen};
    context.result.engine = chosen.resultName;
    // Why the local engine is Tesseract is told once a session: on standard
    // error and in the status while the picture is read.
    QString status = kStatusPicture;
    if (!chosen.note.isEmpty() && context.session.firstTime(chosen.note)) {
        qInfo().noquote() << chosen.note;
        status += u' ' + chosen.note;
    }
    routeTiffMessages();
    // A document held in memory does not happen: pasted pictures are single ones.
    // A file is taken by its content, from a pipe too (read within the limit).
    QByteArray file = request.pictureBytes;
    if (file.isEmpty()) {
        InputFile input =
            InputFile::open(path, kPictureFileLimit, pictureFileName(path), context.stop);
        if (Document::isDocument(input)) {
            const std::unique_ptr<Document> document =
                Document::open(std::move(input), context.settings.picture().pdfText);
            return recognizeDocument(*document, engine, engineContext, status, context);
        }
        file = input.readAll();
    }

    effects.setStatusText(status);

    throwIfCancelled(context.stop);
    OcrInput input = prepareInput(engine, file, path);
    const QSize size = input.image.isNull() ? uprightSize(file) : input.image.size();
    // The picture as the person sees it, for its codes; a file sent as it
    // is that no reader can open has none.
    QImage upright = input.image;
    if (upright.isNull() && chosen.settings.picture().codes) {
        try {
            upright = readUpright(file, path);
        } catch (const Error&) {
        }
    }
    file = QByteArray();
    throwIfCancelled(context.stop);

    RecognitionOutcome& outcome = context.result.outcome;
    ResultPage page;
    try {
        page = readPage(engine, engineContext, std::move(input), upright, size);
    } catch (const NoWordsFound& failure) {
        outcome.kind = RecognitionOutcome::Kind::NoWords;
        outcome.messages.append({engine.failurePrefix() + failure.message()});
        return;
    } catch (const OcrFailure& failure) {
        outcome.fail(engine.failurePrefix() + failure.message());
        return;
    } catch (const ErrorAfterNotice& error) {
        outcome.messages.append({error.notice()});
        outcome.fail(error.message(), true);
        return;
    }
    if (hasBinaryCode(page)) {
        qInfo().noquote() << kBinaryCodeNote;
        effects.setStatusText(status + u' ' + kBinaryCodeNote);
    }
    context.result.pages = {page};
}

} // namespace quillory
