#include "picture/documentrecognition.h"

#include "cancel.h"
#include "effects.h"
#include "picture/document.h"
#include "picture/ocrengine.h"
#include "picture/pagereading.h"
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

void recognizeDocument(const QString& path, OcrEngine& engine, const OcrContext& engineContext,
                       const QString& status, RecognitionContext& context)
{
    RecognitionEffects& effects = context.effects;
    const std::unique_ptr<Document> document =
        Document::open(path, context.settings.picture().pdfText);
    const int count = document->pageCount();

    effects.setStatusText(status);

    RecognitionResult& result = context.result;
    QList<ResultPage>& pages = result.pages;
    pages.clear();
    result.total = count;
    bool anyWords = false;
    // When the document is not read to its end, the status just before says
    // how many pages the result holds.
    auto keepPagesRead = [&] {
        result.done = int(pages.size());
        if (!pages.isEmpty())
            effects.setStatusText(countedStatus(status, int(pages.size()), count));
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
                const QImage upright = page.image;
                OcrInput input = prepareInput(engine, std::move(page.image));
                throwIfCancelled(context.stop);
                read = readPage(engine, engineContext, std::move(input), upright, page.size);
                if (hasBinaryCode(read))
                    qInfo().noquote() << kBinaryCodeNote;
            }
            anyWords = anyWords || !read.text.isEmpty();
            pages << read;
        } catch (const NoWordsFound&) {
            // A blank page among others is an empty page, not a failure.
            if (count > 1) {
                pages << read;
                continue;
            }
            break;
        } catch (const OcrFailure& failure) {
            keepPagesRead();
            result.outcome.fail(
                engine.failurePrefix() +
                (count > 1 ? QStringLiteral("第 %1 页：").arg(index + 1) : QString()) +
                failure.message());
            return;
        } catch (const ErrorAfterNotice& error) {
            keepPagesRead();
            result.outcome.messages.append({error.notice()});
            result.outcome.fail(error.message(), true);
            return;
        } catch (...) {
            keepPagesRead();
            throw;
        }
    }
    result.done = int(pages.size());
    if (!anyWords) {
        pages.clear();
        result.done = 0;
        result.outcome.kind = RecognitionOutcome::Kind::NoWords;
        result.outcome.messages.append({engine.failurePrefix() + kNoWordsMessage});
    }
}

} // namespace quillory
