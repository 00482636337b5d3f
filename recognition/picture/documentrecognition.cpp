#include "picture/documentrecognition.h"

#include "cancel.h"
#include "effects.h"
#include "formats.h"
#include "net/replyfields.h"
#include "picture/document.h"
#include "picture/ocrengine.h"
#include "picture/picturefile.h"
#include "session.h"

#include <QStringList>
#include <optional>

namespace quillory {

namespace {

QString countedStatus(const QString& status, int done, int count)
{
    return QStringLiteral("%1 (%2/%3)").arg(status).arg(done).arg(count);
}

// A text layer's lines, without places: the layer says where its words are,
// not where its lines are.
QList<ResultLine> layerLines(const QString& text)
{
    QList<ResultLine> lines;
    for (const QString& line : text.split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines.append({line, std::nullopt, std::nullopt});
    return lines;
}

} // namespace

void recognizeDocument(const QString& path, OcrEngine& engine, const QString& status,
                       RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const bool keepLines = context.settings.picture().keepLines;
    const std::unique_ptr<Document> document =
        Document::open(path, context.settings.picture().pdfText);
    const int count = document->pageCount();

    effects.setStatusText(status);
    ReadyOnExit ready{effects};

    QList<ResultPage>& pages = context.result.pages;
    pages.clear();
    bool anyWords = false;
    // What the text area holds when the document is not read to its end.
    auto keepPagesRead = [&] {
        if (pages.isEmpty())
            return;
        effects.setStatusText(countedStatus(status, int(pages.size()), count));
        effects.replaceText(pagesText(context.result, PageSeparator::FormFeed));
    };

    for (int index = 0; index < count; ++index) {
        if (count > 1)
            effects.setStatusText(countedStatus(status, index + 1, count));
        ResultPage read;
        try {
            DocumentPage page = document->page(index, context.stop);
            read.size = page.size;
            if (page.fromTextLayer) {
                read.text = page.text;
                read.lines = layerLines(page.text);
            } else {
                OcrInput input = prepareInput(engine, std::move(page.image));
                throwIfCancelled(context.stop);
                read.lines = engine.recognize(std::move(input),
                                              {context.settings, context.session, context.stop});
                read.text = engine.pageText(read.lines, keepLines);
            }
            anyWords = anyWords || !read.text.isEmpty();
            pages << read;
        } catch (const NoWordsFound& failure) {
            // A blank page among others is an empty page, not a failure.
            if (count > 1) {
                pages << read;
                continue;
            }
            keepPagesRead();
            effects.showMessage(engine.failurePrefix() + failure.message());
            return;
        } catch (const OcrFailure& failure) {
            keepPagesRead();
            effects.showMessage(
                engine.failurePrefix() +
                (count > 1 ? QStringLiteral("第 %1 页：").arg(index + 1) : QString()) +
                failure.message());
            return;
        } catch (const ErrorAfterNotice& error) {
            keepPagesRead();
            effects.showMessage(error.notice());
            throw Error(error.message());
        } catch (...) {
            keepPagesRead();
            throw;
        }
    }
    if (!anyWords) {
        pages.clear();
        effects.showMessage(engine.failurePrefix() + kNoWordsMessage);
        return;
    }
    effects.replaceText(pagesText(context.result, PageSeparator::FormFeed));
}

} // namespace quillory
