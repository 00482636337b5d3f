/*
 * Reads a document's pages in order into one RecognitionResult. PageReading takes each page as its
 * text layer, as nothing when blank, or through prepareInput and readPage with the engine, and
 * appends one ResultPage for it. For a remote engine with more pages than max_cloud_pages,
 * lookFirst first looks at every page without rendering and asks the person; read then reuses
 * those looks (m_looked, m_lookErrors) instead of asking the document again. Page errors, the text
 * limit and a lack of any words are gathered while reading and turned into Failure or NoWords at
 * the end of readAll. run hands whatever escapes to endEarly with the pages so far.
 */
#include "picture/documentrecognition.h"

#include "cancel.h"
#include "effects.h"
#include "picture/document.h"
#include "picture/ocrengine.h"
#include "picture/pagereading.h"
#include "picture/picturefile.h"
#include "session.h"
#include "unfinished.h"

#include <QStringList>
#include <optional>

namespace quillory {

namespace {

// For example, ("图片识别中...", 3, 12) gives "图片识别中... (3/12)".
QString countedStatus(const QString& status, int done, int count)
{
    return QStringLiteral("%1 (%2/%3)").arg(status).arg(done).arg(count);
}

// A text layer's lines, without places: the layer says where its words are,
// not where its lines are.
QList<ResultLine> layerLines(const QString& text)
{
    // Lines that are empty or only blanks are dropped; each kept line has neither a box nor a
    // confidence.
    QList<ResultLine> lines;
    for (const QStringView line : QStringView(text).split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines.append({line.toString(), std::nullopt, std::nullopt});
    return lines;
}

// The text's size in UTF-8, as the limit counts it, without converting it.
qint64 utf8Size(QStringView text)
{
    // Each character is counted as UTF-8 encodes it: "a" is 1 byte, "é" is 2, "中" is 3, and a
    // surrogate pair (an emoji) is 4 while skipping its second half. A lone surrogate counts as 3.
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text.at(i).unicode();
        if (code < 0x80)
            bytes += 1;
        else if (code < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(code) && i + 1 < text.size() &&
                 text.at(i + 1).isLowSurrogate())
            bytes += 4, ++i;
        else
            bytes += 3;
    }
    return bytes;
}

// A sentence of its own, ended as Chinese ends one.
QString sentence(const QString& text)
{
    // Only the full-width marks 。！？ count as an end; a text ending in "." still gets 。 appended.
    if (text.endsWith(u'。') || text.endsWith(u'！') || text.endsWith(u'？'))
        return text;
    return text + u'。';
}

// "第 2、5、8 页", the first few of them.
QString pageList(const QList<int>& indices)
{
    // At most 20 pages are named. For example, indices {1, 4, 7} give "第 2、5、8 页"; with 25 indices
    // the first 20 are named and 等 follows.
    constexpr int kNamed = 20;
    QStringList numbers;
    for (qsizetype i = 0; i < indices.size() && i < kNamed; ++i)
        numbers << QString::number(indices[i] + 1);
    return QStringLiteral("第 %1 页%2")
        .arg(numbers.join(u'、'), indices.size() > kNamed ? QStringLiteral("等") : QString());
}

// The pages of a document read one after another into the result.
class PageReading
{
public:
    // m_count is read once, so every later check uses the count at the start.
    PageReading(Document& document, OcrEngine& engine, const OcrContext& engineContext,
                const QString& status, RecognitionResult result, RecognitionContext& context)
        : m_document(document), m_engine(engine), m_engineContext(engineContext), m_status(status),
          m_context(context), m_result(std::move(result)), m_count(document.pageCount())
    {
    }

    RecognitionResult run();

private:
    void readAll();
    void lookFirst();
    // Reads page index into the result.
    void read(int index);
    void keepPagesRead();

    Document& m_document;
    OcrEngine& m_engine;
    // m_engineContext and m_status are references, so the caller's objects must outlive the
    // reading.
    const OcrContext& m_engineContext;
    const QString& m_status;
    RecognitionContext& m_context;
    RecognitionResult m_result;
    const int m_count;
    // For a remote engine: the pages as looked at first, until they are read.
    QList<std::optional<DocumentPage>> m_looked;
    // Sized only up to the last page whose look failed, so entries for pages between failures are
    // empty strings.
    QList<QString> m_lookErrors;
    qint64 m_textBytes = 0;
    bool m_anyWords = false;
    bool m_textLimitReached = false;
    // Indices of pages kept as entries with an error; because every page up to the limit appends
    // exactly one entry, these are also indices into m_result.pages.
    QList<int> m_failed;
};

RecognitionResult PageReading::run()
{
    // Any exception, including Failure, NoWords and Cancelled thrown by readAll, goes to endEarly
    // together with the pages kept.
    try {
        readAll();
    } catch (...) {
        endEarly(std::move(m_result));
    }
    return std::move(m_result);
}

void PageReading::readAll()
{
    // Pages the incoming result may already hold are dropped, so entries line up with page
    // indices.
    m_result.pages.clear();
    m_result.total = m_count;
    m_context.effects.setStatusText(m_status);
    try {
        // The look, and with it the question to the person, happens only for a remote engine and
        // only when the document alone has more pages than allowed.
        if (m_engine.remote() && m_count > m_context.settings.picture().maxCloudPages)
            lookFirst();
        // The loop stops as soon as read sets m_textLimitReached, so no page after the one that
        // passed the limit is read.
        for (int index = 0; index < m_count && !m_textLimitReached; ++index)
            read(index);
    } catch (...) {
        // done and the status are set to the pages kept before the exception goes on up.
        keepPagesRead();
        throw;
    }
    m_result.done = int(m_result.pages.size());
    QList<RecognitionOutcome::Message> failures;
    if (!m_failed.isEmpty()) {
        // The first failed page's own message leads; with two or more failures a summary follows
        // naming the file, the count and the pages.
        const QString first = sentence(m_result.pages[m_failed.first()].error);
        failures.append({m_failed.size() == 1
                             ? first
                             : first + QStringLiteral("“%1”共有 %2 页无法读取：%3。")
                                           .arg(m_result.file)
                                           .arg(m_failed.size())
                                           .arg(pageList(m_failed)),
                         true});
    }
    if (m_textLimitReached) {
        keepPagesRead();
        // The limit is shown in whole MB by integer division, so the default 64 MiB shows as 64.
        failures.append({QStringLiteral("“%1”的文字超过 %2 MB，只读取了前 %3/%4 页。")
                             .arg(m_result.file)
                             .arg(m_document.limits().textBytes / (1024 * 1024))
                             .arg(m_result.pages.size())
                             .arg(m_count)});
    }
    // Failures are thrown even when other pages have words; those pages stay in the result.
    if (!failures.isEmpty())
        throw Failure(failures);
    // A document with no words at all keeps no pages.
    if (!m_anyWords) {
        m_result.pages.clear();
        m_result.done = 0;
        throw NoWords(m_engine.failurePrefix() + kNoWordsMessage);
    }
}

// Every page looked at before any is sent: text layers and blank pages need
// no request, and the person is asked about the rest.
void PageReading::lookFirst()
{
    qint64 textBytes = 0;
    int toSend = 0;
    // Looking stops once the text looked at so far passes the limit; pages after that have no
    // look, and read asks the document for them in full.
    for (int index = 0; index < m_count && textBytes <= m_document.limits().textBytes; ++index) {
        m_context.effects.setStatusText(
            QStringLiteral("%1 (检查页面 %2/%3)").arg(m_status).arg(index + 1).arg(m_count));
        try {
            DocumentPage page = m_document.page(index, m_context.stop, Document::Read::Look);
            textBytes += utf8Size(page.text);
            // Only a page that is neither text layer nor blank would need a request.
            toSend += !page.fromTextLayer && !page.blank;
            m_looked.append(std::move(page));
        } catch (const TextLimitReached&) {
            break;
        } catch (const Error& error) {
            // The nullopt keeps m_looked aligned with page indices; the error is kept so the page
            // is not tried a second time.
            m_looked.append(std::nullopt);
            m_lookErrors.resize(index + 1);
            m_lookErrors[index] = error.message();
        }
    }
    const int allowed = m_context.settings.picture().maxCloudPages;
    // At or under the allowance, reading goes on without asking.
    if (toSend <= allowed)
        return;
    const QString question =
        QStringLiteral("“%1”有 %2 页要逐页发送到云端识别（每页一次请求），超过设置的 %3 "
                       "页。要发送吗？")
            .arg(m_result.file)
            .arg(toSend)
            .arg(allowed);
    switch (m_context.effects.confirm(question)) {
    case RecognitionEffects::Answer::Yes:
        return;
    case RecognitionEffects::Answer::No:
        throw Cancelled();
    case RecognitionEffects::Answer::CannotAsk:
        break;
    }
    // When the person cannot be asked, a stop request still wins over the settings error.
    throwIfCancelled(m_context.stop);
    throw SettingsError(QStringLiteral("“%1”有 %2 页要逐页发送到云端识别，超过设置 [picture] "
                                       "max_cloud_pages（%3 页），没有发送。请改用本机识别"
                                       "（--engine local），或调高 max_cloud_pages。")
                            .arg(m_result.file)
                            .arg(toSend)
                            .arg(allowed));
}

void PageReading::read(int index)
{
    RecognitionEffects& effects = m_context.effects;
    const std::stop_token& stop = m_context.stop;
    // A one-page document keeps the plain status.
    if (m_count > 1)
        effects.setStatusText(countedStatus(m_status, index + 1, m_count));
    ResultPage read;
    DocumentPage page;
    try {
        // A look is reused only when it carries everything the page gives (text or blank); a
        // picture page's look has no image, so that page is read again in full.
        if (index < m_looked.size() && m_looked[index] &&
            (m_looked[index]->fromTextLayer || m_looked[index]->blank)) {
            page = std::move(*m_looked[index]);
        } else if (index < m_lookErrors.size() && !m_lookErrors[index].isEmpty()) {
            // The look's failure is the page's failure, with the same message.
            throw Error(m_lookErrors[index]);
        } else {
            page = m_document.page(index, stop);
        }
        // The look is dropped once used, so its text is not held twice.
        if (index < m_looked.size())
            m_looked[index].reset();
        read.size = page.size;
    } catch (const TextLimitReached&) {
        // The page that reaches the limit adds no entry.
        m_textLimitReached = true;
        return;
    } catch (const Error& error) {
        // A page that cannot be read: the others still can. Alone, it is the
        // document's failure.
        if (m_count == 1)
            throw;
        // page is still default when page() threw, so the entry's size is empty.
        read.size = page.size;
        read.error = error.message();
        m_failed << index;
        m_result.pages << read;
        return;
    }

    if (page.fromTextLayer) {
        read.textLayer = true;
        read.lines = layerLines(page.text);
        read.text = std::move(page.text);
    } else if (!page.blank) {
        try {
            // The upright image is kept apart before page.image is moved into prepareInput;
            // copying a QImage shares its pixels rather than duplicating them.
            const QImage upright = page.image;
            OcrInput input = prepareInput(m_engine, std::move(page.image));
            throwIfCancelled(stop);
            read = readPage(m_engine, m_engineContext, std::move(input), upright, page.size);
        } catch (const NoWordsFound&) {
            // A page without words is an empty page, not a failure.
        } catch (...) {
            // With several pages, the message is prefixed by the page number.
            rethrowAsTold(m_engine,
                          m_count > 1 ? QStringLiteral("第 %1 页：").arg(index + 1) : QString());
        }
    }
    // The pages before the one that passes the limit are what the document gives.
    m_textBytes += utf8Size(read.text);
    // Counted after reading, so the page whose text crosses the limit is itself left out and the
    // loop ends.
    if (m_textBytes > m_document.limits().textBytes) {
        m_textLimitReached = true;
        return;
    }
    m_anyWords = m_anyWords || !read.text.isEmpty();
    // The note is added once per document, however many pages hold a binary code.
    if (hasBinaryCode(read) && !m_result.outcome.messages.contains({kBinaryCodeNote, false, true}))
        m_result.outcome.note(kBinaryCodeNote);
    m_result.pages << std::move(read);
}

// When the document is not read to its end, the status just before says how
// many pages the result holds.
void PageReading::keepPagesRead()
{
    m_result.done = int(m_result.pages.size());
    if (!m_result.pages.isEmpty())
        m_context.effects.setStatusText(
            countedStatus(m_status, int(m_result.pages.size()), m_count));
}

} // namespace

// A fresh PageReading per call, so no state carries over between documents.
RecognitionResult recognizeDocument(Document& document, OcrEngine& engine,
                                    const OcrContext& engineContext, const QString& status,
                                    RecognitionResult result, RecognitionContext& context)
{
    return PageReading(document, engine, engineContext, status, std::move(result), context).run();
}

} // namespace quillory
