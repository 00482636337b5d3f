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
#include "unfinished.h"

#include <QBuffer>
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

RecognitionResult recognizePicture(const RecognitionRequest& request, RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const QString& path = request.path;
    // Throws SettingsError when the chosen engine lacks a setting it needs.
    OcrEngineChoice chosen = makeOcrEngine(context.settings, context.session);
    OcrEngine& engine = *chosen.engine;
    const OcrContext engineContext{chosen.settings, context.session, context.stop, request.screen};
    RecognitionResult result;
    result.engine = chosen.resultName;
    // Why the local engine is Tesseract is told once a session: in a note of
    // the result and in the status while the picture is read.
    QString status = kStatusPicture;
    if (!chosen.note.isEmpty() && context.session.firstTime(chosen.note)) {
        result.outcome.note(chosen.note);
        status += u' ' + chosen.note;
    }
    // Whatever ends it early, the result says which engine read it and what
    // it noted.
    try {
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
                return recognizeDocument(*document, engine, engineContext, status,
                                         std::move(result), context);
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

        ResultPage page;
        try {
            page = readPage(engine, engineContext, std::move(input), upright, size);
        } catch (...) {
            rethrowAsTold(engine);
        }
        if (hasBinaryCode(page)) {
            result.outcome.note(kBinaryCodeNote);
            effects.setStatusText(status + u' ' + kBinaryCodeNote);
        }
        result.pages = {page};
    } catch (Unfinished&) {
        throw;
    } catch (...) {
        endEarly(std::move(result));
    }
    return result;
}

} // namespace quillory
