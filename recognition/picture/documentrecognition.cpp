#include "picture/documentrecognition.h"

#include "cancel.h"
#include "effects.h"
#include "formats.h"
#include "net/replyfields.h"
#include "picture/document.h"
#include "picture/ocrengine.h"
#include "picture/ocrtext.h"
#include "picture/picturerecognition.h"
#include "session.h"

#include <QStringList>

namespace quillory {

namespace {

QString countedStatus(int done, int count)
{
    return QStringLiteral("%1 (%2/%3)").arg(kStatusPicture).arg(done).arg(count);
}

} // namespace

void recognizeDocument(const QString& path, OcrEngine& engine, RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const bool keepLines = context.settings.picture().keepLines;
    const std::unique_ptr<Document> document =
        Document::open(path, context.settings.picture().pdfText);
    const int count = document->pageCount();

    effects.setStatusText(kStatusPicture);
    ReadyOnExit ready{effects};

    QStringList texts;
    bool anyWords = false;
    // What the text area holds when the document is not read to its end.
    auto keepPagesRead = [&] {
        if (texts.isEmpty())
            return;
        effects.setStatusText(countedStatus(int(texts.size()), count));
        effects.replaceText(joinPages(texts, PageSeparator::FormFeed));
    };

    for (int index = 0; index < count; ++index) {
        if (count > 1)
            effects.setStatusText(countedStatus(index + 1, count));
        try {
            DocumentPage page = document->page(index, context.stop);
            if (page.fromTextLayer) {
                anyWords = true;
                texts << page.text;
                continue;
            }
            OcrInput input = engine.prepareImage(std::move(page.image));
            throwIfCancelled(context.stop);
            const QStringList lines = engine.recognize(std::move(input), context);
            anyWords = anyWords || !lines.isEmpty();
            texts << lines.join(keepLines ? u'\n' : u' ');
        } catch (const OcrFailure& failure) {
            // A blank page among others is an empty page, not a failure.
            if (count > 1 && failure.message() == kNoWordsMessage) {
                texts << QString();
                continue;
            }
            keepPagesRead();
            effects.showMessage(
                engine.failurePrefix() +
                (count > 1 ? QStringLiteral("第 %1 页：").arg(index + 1) : QString()) +
                failure.message());
            return;
        } catch (...) {
            keepPagesRead();
            throw;
        }
    }
    if (!anyWords) {
        effects.showMessage(engine.failurePrefix() + kNoWordsMessage);
        return;
    }
    effects.replaceText(joinPages(texts, PageSeparator::FormFeed));
}

} // namespace quillory
