// Documents made to hurt: a text layer that never ends, a page whose text
// extraction or rendering would take minutes and gigabytes, thousands of
// pages bound for the cloud, documents through a pipe, and pages that fail
// among others.
#include "cancel.h"
#include "error.h"
#include "formats.h"
#include "inputfile.h"
#include "picture/document.h"
#include "picture/documentrecognition.h"
#include "picture/ocrengines.h"
#include "picture/picturefile.h"
#include "session.h"
#include "support/documentfixtures.h"
#include "support/fixtures.h"
#include "support/guienvironment.h"
#include "support/loopbackserver.h"
#include "support/processes.h"
#include "support/recordingeffects.h"
#include "unfinished.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace quillory;
using namespace quillory::test;

namespace {

// Registers the GUI test environment during static initialization, before any test runs; the
// pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// A cloud OCR reply with one result whose words are W, given for every page sent.
const QByteArray kReplyWords =
    R"({"log_id":1,"words_result_num":1,"words_result":[{"words":"W"}]})";

class HostileDocumentTest : public ::testing::Test
{
protected:
    // m_session is built on m_settings, which is declared before it and so is constructed first.
    HostileDocumentTest() : m_session(m_settings)
    {
        m_settings.set(keys::pictureEngine, QStringLiteral("tesseract"));
    }

    QString write(const QString& name, const HandPdf& pdf)
    {
        return writeFile(m_dir, name, handPdf(pdf));
    }

    // The document read page by page as a recognition reads it, within limits.
    RecognitionResult read(const QString& path, const DocumentLimits& limits,
                           std::stop_token stop = {})
    {
        // The engine is chosen from the settings as they stand when read is called, so a test may
        // change them first.
        const OcrEngineChoice chosen = makeOcrEngine(m_settings, m_session);
        const OcrContext engineContext{chosen.settings, m_session, stop};
        RecognitionContext context{m_settings, m_session, m_effects, stop};
        RecognitionResult start;
        start.kind = RecognitionKind::Picture;
        start.file = path;
        // The document lives until this function returns, past the recognition that reads it.
        const auto document = Document::open(path, true, limits);
        return finishedRecognition(
            [&] {
                return recognizeDocument(*document, *chosen.engine, engineContext,
                                         QStringLiteral("读取中"), start, context);
            },
            stop);
    }

    QTemporaryDir m_dir;
    Settings m_settings;
    Session m_session;
    RecordingEffects m_effects;
};

TEST_F(HostileDocumentTest, ADocumentsTextStopsAtItsCapWithTheReasonAndThePagesBefore)
{
    // 400 pages sharing one stream of about 4 KB of text.
    QByteArray lines;
    // A hundred lines, each 7 points below the last, starting from 780, all in one stream.
    for (int i = 0; i < 100; ++i)
        lines += "BT /F1 10 Tf 20 " + QByteArray::number(780 - i * 7) +
                 " Td (the same line of text on every page) Tj ET\n";
    // QList<int>(400, 0) gives 400 pages, each drawing the first stream.
    const QString path = write(QStringLiteral("shared.pdf"), {{lines}, QList<int>(400, 0)});

    DocumentLimits limits;
    // About 4 KB a page against a 64 KB cap stops the text after some pages, well short of 400.
    limits.textBytes = 64 * 1024;
    const RecognitionResult result = read(path, limits);

    // Reaching the cap fails the whole recognition but keeps the pages already read.
    EXPECT_EQ(result.outcome.kind, RecognitionOutcome::Kind::Failed);
    ASSERT_GT(result.pages.size(), 0);
    EXPECT_LT(result.pages.size(), 400);
    // Every page that was read counts as done, while the total still counts all 400.
    EXPECT_EQ(result.done, result.pages.size());
    EXPECT_EQ(result.total, 400);
    qint64 bytes = 0;
    for (const ResultPage& page : result.pages)
        bytes += page.text.toUtf8().size();
    EXPECT_LE(bytes, limits.textBytes);
    ASSERT_FALSE(result.outcome.messages.isEmpty());
    const QString said = result.outcome.messages.last().text;
    // The message says how many of the 400 pages were read.
    EXPECT_TRUE(said.contains(QStringLiteral("%1/400 页").arg(result.pages.size())))
        << said.toStdString();
}

// Pages that cannot be read within their budget fail alone: the others are
// read, and the JSON names the failed page's error.
TEST_F(HostileDocumentTest, APageThatRunsTooLongOrTooLargeFailsAloneAndJsonSaysWhy)
{
    struct Case
    {
        const char* name;
        QByteArray pdf;
        bool textLayer;
    };
    // Both documents have three pages with a hostile middle one: in the first it is a glyph pile
    // read from the text layer, in the second a stream of state saves that must be rendered.
    const Case cases[] = {
        {"glyph pile, text layer", glyphPilePdf({"first page", "last page"}, 1), true},
        {"state saves, rendering",
         handPdf({{textStream("first page"), stateSaves(), textStream("last page")}, {0, 1, 2}}),
         false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(m_dir, QStringLiteral("hostile.pdf"), c.pdf);
        DocumentLimits limits;
        // Two seconds for the text layer, thirty for rendering and 128 MB for a page bound the
        // hostile page.
        limits.textLayerTime = std::chrono::seconds(2);
        limits.renderTime = std::chrono::seconds(30);
        limits.pageBytes = 128LL * 1024 * 1024;
        if (!c.textLayer)
            m_settings.set(keys::pdfText, QStringLiteral("false"));
        const RecognitionResult result = read(path, limits);

        EXPECT_EQ(result.outcome.kind, RecognitionOutcome::Kind::Failed);
        // The failed page stays among the results, so there are still three and all count as done.
        ASSERT_EQ(result.pages.size(), 3);
        EXPECT_EQ(result.done, 3);
        EXPECT_FALSE(result.pages[1].error.isEmpty());
        // The page's error names it by number, counting from 1.
        EXPECT_TRUE(result.pages[1].error.contains(QStringLiteral("第 2 页")))
            << result.pages[1].error.toStdString();
        if (c.textLayer) {
            EXPECT_EQ(result.pages[0].text.trimmed(), QStringLiteral("first page"));
            EXPECT_EQ(result.pages[2].text.trimmed(), QStringLiteral("last page"));
        }

        QJsonParseError problem{};
        const QJsonDocument json = QJsonDocument::fromJson(pictureJson(result), &problem);
        ASSERT_EQ(problem.error, QJsonParseError::NoError) << problem.errorString().toStdString();
        const QJsonArray pages = json.object().value(QStringLiteral("pages")).toArray();
        ASSERT_EQ(pages.size(), 3);
        // The JSON carries the page's error as it is, and a page that was read has no error field.
        EXPECT_EQ(pages[1].toObject().value(QStringLiteral("error")).toString(),
                  result.pages[1].error);
        EXPECT_FALSE(pages[0].toObject().contains(QStringLiteral("error")));
        m_settings.set(keys::pdfText, QStringLiteral("true"));
    }
}

// A program started with its standard input closed opens the PDF as
// descriptor 0, where the helper's own standard input goes: its text is read
// all the same.
TEST_F(HostileDocumentTest, ATextLayerIsReadFromAPdfOpenedAsDescriptorZero)
{
    const QString path = write(QStringLiteral("zero.pdf"), {{textStream("first page")}, {0}});
    struct ClosedInput
    {
        // The member initializer duplicates standard input before the constructor body closes it,
        // so the destructor can put it back.
        const int kept = ::dup(STDIN_FILENO);
        ClosedInput() { ::close(STDIN_FILENO); }
        ~ClosedInput()
        {
            ::dup2(kept, STDIN_FILENO);
            ::close(kept);
        }
    };
    RecognitionResult result;
    {
        const ClosedInput closed;
        // A failed dup leaves kept negative.
        ASSERT_GE(closed.kept, 0);
        result = read(path, DocumentLimits{});
    }
    EXPECT_EQ(result.outcome.kind, RecognitionOutcome::Kind::Complete)
        << (result.outcome.messages.isEmpty() ? std::string()
                                              : result.outcome.messages.last().text.toStdString());
    ASSERT_EQ(result.pages.size(), 1);
    EXPECT_TRUE(result.pages[0].text.contains(QStringLiteral("first page")));
}

TEST_F(HostileDocumentTest, AStopEndsATextExtractionThatWouldRunForMinutes)
{
    const QString path = writeFile(m_dir, QStringLiteral("pile.pdf"), glyphPilePdf({}, 0));
    DocumentLimits limits;
    limits.textLayerTime = std::chrono::hours(1);
    std::stop_source stop;
    // The reading runs on a thread of its own so this one can watch the helper start and then stop
    // it.
    auto reading =
        std::async(std::launch::async, [&] { return read(path, limits, stop.get_token()); });

    // Waits until a child process of this test named quillory_pdftext is running.
    EXPECT_TRUE(waitFor([] { return childRuns(::getpid(), QStringLiteral("quillory_pdftext")); }));
    stop.request_stop();
    // The read must end within 30 seconds of the stop, far sooner than its one-hour limit.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A stop must give Stopped, not Failed.
    EXPECT_EQ(reading.get().outcome.kind, RecognitionOutcome::Kind::Stopped);
    // The helper process must be gone too, not left running after the stop.
    EXPECT_TRUE(waitFor([] { return !childRuns(::getpid(), QStringLiteral("quillory_pdftext")); }));
}

TEST_F(HostileDocumentTest, AHugePageIsRenderedWithinThePictureMemory)
{
    // A single page 200000 wide and 200000 high.
    const QString path = write(QStringLiteral("huge.pdf"), {{kInk}, {0}, 200000, 200000});
    DocumentLimits limits;
    limits.pageBytes = 256LL * 1024 * 1024;
    const auto document = Document::open(path, false, limits);
    const DocumentPage page = document->page(0, {});
    // The page still renders, at a size whose pixels fit the limit.
    ASSERT_FALSE(page.image.isNull());
    // The rendering and what an engine makes of it: a few bytes a pixel each.
    EXPECT_LE(qint64(page.image.width()) * page.image.height() * 12, limits.pageBytes);
}

class CloudDocumentTest : public HostileDocumentTest
{
protected:
    CloudDocumentTest()
    {
        // Every service points at the loopback server, and the picture engine is the cloud one.
        m_settings = loopbackSettings(m_ocr.baseUrl(), m_ocr.baseUrl(), {}, m_ocr.baseUrl());
        m_settings.set(keys::pictureEngine, QStringLiteral("cloud"));
        m_ocr.setHandler(
            [](const RecordedRequest&) { return CannedReply::http(200, kReplyWords); });
    }
    RecognitionResult recognize(const QString& path, RecognitionEffects& effects)
    {
        // Each call builds a new Session from the current settings, so changes made between calls
        // take effect.
        Session session(m_settings);
        return session.recognize({RecognitionKind::Picture, path}, m_settings, effects, {});
    }

    LoopbackServer m_ocr;
};

// Answers the cost question as told, and remembers it.
class AnsweringEffects : public RecordingEffects
{
public:
    explicit AnsweringEffects(Answer answer) : m_answer(answer) {}
    Answer confirm(const QString& question) override
    {
        // Every question is kept so tests can count them and read their text.
        questions << question;
        return m_answer;
    }
    QStringList questions;

private:
    Answer m_answer;
};

TEST_F(CloudDocumentTest, ManyPagesForTheCloudAreAskedAboutOrRefusedBeforeAnyRequest)
{
    // Sixty pages, each with ink, so each one would be sent.
    const QString path = write(QStringLiteral("inked.pdf"), {{kInk}, QList<int>(60, 0), 72, 72});

    // The command line cannot ask: refused, naming the setting.
    AnsweringEffects cannotAsk(RecognitionEffects::Answer::CannotAsk);
    const RecognitionOutcome refused = recognize(path, cannotAsk).outcome;
    ASSERT_TRUE(refused.settingsProblem) << "sent without asking";
    const QString said = refused.messages.last().text;
    EXPECT_TRUE(said.contains(QStringLiteral("max_cloud_pages"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("60"))) << said.toStdString();
    // No POST reached the server, so the refusal came before any page was sent.
    EXPECT_EQ(m_ocr.requestCount("POST"), 0);

    // The window asks, with the count; no is a stop.
    AnsweringEffects no(RecognitionEffects::Answer::No);
    EXPECT_EQ(recognize(path, no).outcome.kind, RecognitionOutcome::Kind::Stopped);
    ASSERT_EQ(no.questions.size(), 1);
    EXPECT_TRUE(no.questions[0].contains(QStringLiteral("60"))) << no.questions[0].toStdString();
    EXPECT_EQ(m_ocr.requestCount("POST"), 0);

    // Within the setting nothing is asked.
    m_settings.set(keys::maxCloudPages, QStringLiteral("60"));
    AnsweringEffects within(RecognitionEffects::Answer::No);
    const RecognitionResult sent = recognize(path, within);
    EXPECT_TRUE(within.questions.isEmpty());
    EXPECT_EQ(sent.outcome.kind, RecognitionOutcome::Kind::Complete);
    EXPECT_EQ(sent.pages.size(), 60);
    // All 60 pages are posted, one request each.
    EXPECT_EQ(m_ocr.requestCount("POST"), 60);
}

TEST_F(CloudDocumentTest, BlankPagesAreNeitherSentNorAskedAbout)
{
    const QString path =
        write(QStringLiteral("blank.pdf"), {{QByteArray(), kInk}, QList<int>(200, 0) << 1, 72, 72});
    AnsweringEffects effects(RecognitionEffects::Answer::CannotAsk);
    const RecognitionResult result = recognize(path, effects);
    EXPECT_TRUE(effects.questions.isEmpty());
    // Only the inked page is posted; the blank pages still appear in the result, and the last page
    // holds the reply's W.
    EXPECT_EQ(m_ocr.requestCount("POST"), 1);
    EXPECT_EQ(result.outcome.kind, RecognitionOutcome::Kind::Complete);
    ASSERT_EQ(result.pages.size(), 201);
    EXPECT_EQ(result.pages.last().text, QStringLiteral("W"));
}

// Writes bytes into a new FIFO at path from a thread of its own. Its writer
// is there before any reader comes, as a shell's is.
class FifoWriter
{
public:
    FifoWriter(const QString& path, QByteArray bytes)
    {
        const QByteArray name = QFile::encodeName(path);
        EXPECT_EQ(::mkfifo(name.constData(), 0600), 0);
        // A writer opens without waiting only once a reader is there.
        m_holder = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(name.constData(), O_WRONLY);
        EXPECT_GE(writer, 0);
        // The thread writes until every byte is in or a write fails, then closes its end, after
        // which the reader sees end of file.
        m_thread = std::thread([writer, bytes = std::move(bytes)] {
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t wrote =
                    ::write(writer, bytes.constData() + done, size_t(bytes.size() - done));
                if (wrote <= 0)
                    break;
                done += wrote;
            }
            ::close(writer);
        });
    }
    ~FifoWriter()
    {
        // The join waits until the thread's writes are done and its end is closed.
        m_thread.join();
        ::close(m_holder);
    }

private:
    // The read end opened without blocking, kept open until the thread has been joined.
    int m_holder = -1;
    std::thread m_thread;
};

TEST_F(HostileDocumentTest, DocumentsThroughAPipeAreTakenByTheirContent)
{
    const QString pdfPipe = m_dir.filePath(QStringLiteral("pdf-pipe"));
    {
        FifoWriter writer(pdfPipe,
                          handPdf({{textStream("through a pipe"), textStream("second")}, {0, 1}}));
        RecordingEffects effects;
        // The pipe's name has no extension, so the document can only be known by its bytes.
        const RecognitionResult result =
            m_session.recognize({RecognitionKind::Picture, pdfPipe}, m_settings, effects, {});
        EXPECT_EQ(result.outcome.kind, RecognitionOutcome::Kind::Complete);
        ASSERT_EQ(result.pages.size(), 2);
        EXPECT_EQ(result.pages[0].text.trimmed(), QStringLiteral("through a pipe"));
    }

    QStringList parts;
    for (int i = 0; i < 9; ++i) {
        // Nine small pages, each a different hue, so the TIFF gets nine frames.
        QImage page(40, 30, QImage::Format_RGB32);
        page.fill(QColor::fromHsv(i * 40, 255, 255));
        parts << m_dir.filePath(QStringLiteral("part%1.png").arg(i));
        ASSERT_TRUE(page.save(parts.last()));
    }
    const QString tiff = m_dir.filePath(QStringLiteral("pages.tiff"));
    // ImageMagick's convert joins the PNGs into one multi-page TIFF.
    ASSERT_TRUE(runTool(QStringLiteral("convert"), parts + QStringList{tiff}));
    QFile file(tiff);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString tiffPipe = m_dir.filePath(QStringLiteral("tiff-pipe"));
    FifoWriter writer(tiffPipe, file.readAll());
    // The pipe is opened as an input file under the picture file size limit.
    InputFile input = InputFile::open(tiffPipe, kPictureFileLimit, QStringLiteral("图片文件"));
    EXPECT_TRUE(Document::isDocument(input));
    EXPECT_EQ(Document::open(std::move(input), true)->pageCount(), 9);
}

} // namespace
