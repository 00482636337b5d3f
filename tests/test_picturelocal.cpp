// Picture recognition on this machine with Tesseract.
#include "cancel.h"
#include "error.h"
#include "picture/ocrengines.h"
#include "picture/picturerecognition.h"
#include "picture/tesseract/tesseractocr.h"
#include "session.h"
#include "support/fixtures.h"
#include "support/guienvironment.h"
#include "support/loopbackserver.h"
#include "support/recordingeffects.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace quillory;
using namespace quillory::test;

namespace {

// Fonts need the GUI application.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// One Chinese line and one Latin line, so both languages of chi_sim+eng are read.
const QStringList kLines = {QStringLiteral("图片识别测试"),
                            QStringLiteral("Quillory reads pictures")};

class LocalPictureTest : public ::testing::Test
{
protected:
    // m_server is declared before m_settings, so it is already listening when its base URL goes
    // into all four service bases; any network use at all would show as a connection.
    LocalPictureTest()
        : m_settings(loopbackSettings(m_server.baseUrl(), m_server.baseUrl(), m_server.baseUrl(),
                                      m_server.baseUrl()))
    {
    }

    // Writes the setting's value by using the enum as an index into the setting's choices, so the
    // two must list engines in the same order.
    void choose(PictureEngineChoice engine, bool keepLines = false)
    {
        m_settings.set(keys::pictureEngine,
                       QLatin1String(keys::pictureEngine.choices[size_t(engine)].value));
        m_settings.set(keys::keepLines,
                       keepLines ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // With bytes given, the picture comes from memory and path is only its name, which need not be
    // a file.
    RecognitionResult recognize(const QString& path, const QByteArray& bytes = {})
    {
        RecognitionRequest request{RecognitionKind::Picture, path};
        request.pictureBytes = bytes;
        return m_effects.recognize(m_session, request, m_settings);
    }

    QTemporaryDir m_dir;
    LoopbackServer m_server;
    Settings m_settings;
    Session m_session;
    // Replaced with a fresh one before each further recognition, so its log and text hold that
    // recognition alone.
    RecordingEffects m_effects;
};

TEST_F(LocalPictureTest, ReadsRenderedTextExactlyWithoutTheNetwork)
{
    const QString path = writeFile(m_dir, QStringLiteral("text.png"), renderedText(kLines));

    choose(PictureEngineChoice::Tesseract, true); // even with both cloud keys set
    const RecognitionResult result = recognize(path);
    EXPECT_EQ(m_effects.log,
              QStringList({QStringLiteral("status: 图片识别中..."),
                           QStringLiteral("text: 图片识别测试\nQuillory reads pictures"),
                           QStringLiteral("status: 就绪")}));
    // The same as data: one page of the picture's size, a line each.
    EXPECT_EQ(result.engine, QStringLiteral("tesseract"));
    ASSERT_EQ(result.pages.size(), 1);
    EXPECT_EQ(result.pages[0].size, QImage(path).size());
    ASSERT_EQ(result.pages[0].lines.size(), 2);
    EXPECT_EQ(result.pages[0].lines[1].text, QStringLiteral("Quillory reads pictures"));
    EXPECT_EQ(result.pages[0].text, m_effects.text);

    // A picture held in memory reads the same, whatever name it goes by.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    m_effects = RecordingEffects();
    // The name given is no file on disk; the text must still equal the file's reading.
    recognize(QStringLiteral("屏幕截图"), file.readAll());
    EXPECT_EQ(m_effects.text, result.pages[0].text);

    // Without both cloud keys, auto means this machine (PP-OCR, its models being
    // built), and its lines come back as the page's paragraphs: a short title, then a line.
    Credentials keys = m_settings.credentials();
    // Clearing only the secret key is enough for auto to stay on this machine.
    keys.cloudSecretKey.clear();
    m_settings.setCredentials(keys);
    choose(PictureEngineChoice::Auto);
    m_effects = RecordingEffects();
    recognize(path);
    EXPECT_EQ(m_effects.text, QStringLiteral("图片识别测试\nQuillory reads pictures"));
    EXPECT_TRUE(m_effects.boxes.isEmpty());

    // Every service base points at m_server, yet none of the recognitions above connected to it.
    EXPECT_EQ(m_server.connectionsAccepted(), 0);
}

TEST_F(LocalPictureTest, AutoChoosesTheCloudWhenBothKeysAreSet)
{
    // Two replies in order: the signing service's auth and time, then the OCR service's two words.
    m_server.enqueue(
        CannedReply::http(200, R"({"auth":"a","utc_time_str":"2026-12-12T08:00:00Z"})"));
    m_server.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})"));
    choose(PictureEngineChoice::Auto, true);
    recognize(writeFile(m_dir, QStringLiteral("text.png"), renderedText(kLines)));
    // Auto went to the cloud: one signing request, then the OCR form post.
    ASSERT_EQ(m_server.requests().size(), 2u);
    EXPECT_TRUE(m_server.requests()[1].body.startsWith("image="));
    EXPECT_EQ(m_effects.text, QStringLiteral("A\nB")); // each words value a line
}

// The data folder is an empty temporary folder. The message box names the folder searched and one
// Debian package per language: the code with underscores as hyphens after tesseract-ocr-, so
// chi_tra_vert gives tesseract-ocr-chi-tra-vert.
TEST_F(LocalPictureTest, MissingLanguageDataNamesThePackageToInstall)
{
    const QString path = writeFile(m_dir, QStringLiteral("text.png"), renderedText(kLines));
    QTemporaryDir empty;
    const struct
    {
        QString languages;
        QString packages;
    } cases[] = {
        {QStringLiteral("chi_sim+eng"), QStringLiteral("tesseract-ocr-chi-sim tesseract-ocr-eng")},
        {QStringLiteral("chi_tra_vert"), QStringLiteral("tesseract-ocr-chi-tra-vert")},
    };
    choose(PictureEngineChoice::Tesseract);
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.languages));
        m_settings.set(keys::localLanguages, c.languages);
        m_settings.set(keys::dataDir, empty.path());
        m_effects = RecordingEffects();
        recognize(path);
        ASSERT_EQ(m_effects.boxes.size(), 1);
        const QString box = m_effects.boxes[0];
        EXPECT_TRUE(box.startsWith(QStringLiteral("本地识别失败: "))) << qPrintable(box);
        EXPECT_TRUE(box.contains(QStringLiteral("Debian 软件包 ") + c.packages)) << qPrintable(box);
        EXPECT_TRUE(box.contains(empty.path())) << qPrintable(box);
        EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
}

// A file no reader decodes is refused with a report, not a box, before any engine reads it; the
// report says it is not a supported picture format.
TEST_F(LocalPictureTest, AFileNoReaderKnowsIsRefusedWithoutWork)
{
    choose(PictureEngineChoice::Tesseract);
    recognize(writeFile(m_dir, QStringLiteral("text.png"), "not a picture"));
    ASSERT_EQ(m_effects.reports.size(), 1) << "no error";
    EXPECT_TRUE(m_effects.reports[0].contains(QStringLiteral("不是支持的图片格式")))
        << qPrintable(m_effects.reports[0]);
    EXPECT_TRUE(m_effects.boxes.isEmpty());
    EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
}

TEST_F(LocalPictureTest, APictureWithoutTextSaysSo)
{
    choose(PictureEngineChoice::Tesseract);
    // renderedText with no lines gives a picture free of text; Tesseract finishes and the box says
    // nothing was recognised.
    recognize(writeFile(m_dir, QStringLiteral("blank.png"), renderedText({})));
    EXPECT_EQ(m_effects.boxes,
              QStringList({QStringLiteral("本地识别失败: OCR完成，但未识别该图片！")}));
    EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
}

// Effects a test thread can wait on: the recognition has set its status.
class SignallingEffects : public RecognitionEffects
{
public:
    // Only the busy status fulfils the promise; a promise may be set once, so this expects that
    // status once per recognition.
    void setStatusText(const QString& text) override
    {
        if (text == kStatusPicture)
            started.set_value();
    }
    // The test thread waits on its future to know the recognition has begun before stopping it.
    std::promise<void> started;
};

TEST_F(LocalPictureTest, AStopEndsARecognitionUnderWayQuickly)
{
    // Many lines: seconds of work, while a stop takes effect at the next word.
    const QString path =
        writeFile(m_dir, QStringLiteral("page.png"), renderedText(kLines, 1400, 80));
    choose(PictureEngineChoice::Tesseract);
    {
        // Loaded beforehand, so the stop finds the engine reading the page.
        const OcrEngineChoice chosen = makeOcrEngine(m_settings, m_session);
        chosen.engine->load(chosen.settings);
    }
    SignallingEffects effects;
    std::future<void> started = effects.started.get_future();
    std::stop_source stop;
    // Runs the recognition on another thread. The lambda captures effects and stop by reference.
    // The future std::async returns waits in its destructor, so even a failed assertion leaves no
    // thread using them.
    auto done = std::async(std::launch::async, [&] {
        return m_session.recognize({RecognitionKind::Picture, path}, m_settings, effects,
                                   stop.get_token());
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Give the engine time to start on the words; a stop before that ends it too.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stop.request_stop();
    // Four seconds after the stop the recognition must have returned, with the Stopped outcome
    // rather than a result or a failure.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(4)), std::future_status::ready)
        << "the recognition went on after the stop";
    EXPECT_EQ(done.get().outcome.kind, RecognitionOutcome::Kind::Stopped);
}

// removeCjkSpaces drops blanks only where both neighbours are Chinese characters or Chinese
// punctuation. Blanks next to Latin letters or digits, double blanks between them, and blanks in
// Korean stay. Characters outside the basic plane are judged whole, not as two UTF-16 halves.
TEST(LocalOcrText, BlanksGoOnlyFromBetweenChineseCharacters)
{
    const struct
    {
        QString line;
        QString expected;
    } cases[] = {
        {QStringLiteral("图 片  识 别"), QStringLiteral("图片识别")},
        {QStringLiteral("你好 ， 世界 。"), QStringLiteral("你好，世界。")},
        {QStringLiteral("中文 English 中文"), QStringLiteral("中文 English 中文")},
        {QStringLiteral("a  b 2026"), QStringLiteral("a  b 2026")},
        {QStringLiteral("𠀀 𠀁 x"), QStringLiteral("𠀀𠀁 x")},  // beyond the basic plane
        {QStringLiteral("한국 어"), QStringLiteral("한국 어")}, // Korean keeps its blanks
    };
    for (const auto& c : cases)
        EXPECT_EQ(removeCjkSpaces(c.line), c.expected) << qPrintable(c.line);
}

} // namespace
