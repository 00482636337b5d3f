// Documents recognised page by page: text layers, rendered pages, multi-page
// pictures, and a stop between pages.
#include "cancel.h"
#include "formats.h"
#include "session.h"
#include "support/documentfixtures.h"
#include "support/fixtures.h"
#include "support/guienvironment.h"
#include "support/recordingeffects.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Fonts need the GUI application.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// kLayer matches the hidden text layer that scannedPage is given below.
const QString kLayer = QStringLiteral("layer of a searchable scan");
const QString kLast = QStringLiteral("(4/4) \"quoted\" & <tags>");

// Asks for a stop as soon as the status names a page.
class StoppingEffects : public RecordingEffects
{
public:
    // The stop_source is held by reference, so it must outlive these effects. The status is
    // recorded first and the stop is then asked for only on an exact match, so it lands after that
    // status line is logged.
    StoppingEffects(std::stop_source& stop, QString atStatus)
        : m_stop(stop), m_atStatus(std::move(atStatus))
    {
    }
    void setStatusText(const QString& text) override
    {
        RecordingEffects::setStatusText(text);
        if (text == m_atStatus)
            m_stop.request_stop();
    }

private:
    std::stop_source& m_stop;
    QString m_atStatus;
};

class DocumentRecognitionTest : public ::testing::Test
{
protected:
    // m_settings is declared before m_session, so the settings exist when the session is built
    // from them.
    DocumentRecognitionTest() : m_session(m_settings)
    {
        // Tesseract's lines, places and confidences are what is checked.
        m_settings.set(keys::pictureEngine, QStringLiteral("tesseract"));
    }

    RecognitionResult recognize(const QString& path, RecordingEffects& effects,
                                std::stop_token stop = {})
    {
        const RecognitionResult result = m_session.recognize({RecognitionKind::Picture, path},
                                                             m_settings, effects, std::move(stop));
        // The result is handed to effects.show after recognition returns, so the effects can be
        // checked for what gets shown.
        effects.show(result);
        return result;
    }

    QTemporaryDir m_dir;
    Settings m_settings;
    Session m_session;
};

TEST_F(DocumentRecognitionTest, PagesComeInOrderSeparatedByFormFeeds)
{
    const QString path =
        writePdf(m_dir, QStringLiteral("mixed.pdf"),
                 {textPage(kSmallPrint), scannedPage(kLayer), blankPage(), textPage(kLast)});

    RecordingEffects layers;
    const RecognitionResult taken = recognize(path, layers);
    // The blank third page adds nothing between two form feeds, which gives "\f\f".
    EXPECT_EQ(layers.text, kSmallPrint + u'\f' + kLayer + u'\f' + u'\f' + kLast);
    EXPECT_TRUE(layers.boxes.isEmpty()) << layers.boxes.join(u'|').toStdString();
    QStringList counted;
    for (const QString& line : layers.log)
        if (line.startsWith(QStringLiteral("status: 图片识别中... (")))
            counted << line.mid(8);
    EXPECT_EQ(counted,
              QStringList(
                  {QStringLiteral("图片识别中... (1/4)"), QStringLiteral("图片识别中... (2/4)"),
                   QStringLiteral("图片识别中... (3/4)"), QStringLiteral("图片识别中... (4/4)")}));
    EXPECT_EQ(layers.status, kStatusReady);
    EXPECT_EQ(taken.engine, QStringLiteral("tesseract"));
    ASSERT_EQ(taken.pages.size(), 4);
    EXPECT_EQ(pagesText(taken, PageSeparator::FormFeed), layers.text);
    ASSERT_EQ(taken.pages[0].lines.size(), 1);
    EXPECT_EQ(taken.pages[0].lines[0].text, kSmallPrint);
    // A line taken from a text layer has neither a box nor a confidence.
    EXPECT_FALSE(taken.pages[0].lines[0].box || taken.pages[0].lines[0].confidence);
    EXPECT_TRUE(taken.pages[2].lines.isEmpty());

    // Every page from its rendering: the scan is read, its hidden layer ignored.
    m_settings.set(keys::pdfText, QStringLiteral("false"));
    RecordingEffects rendered;
    const RecognitionResult read = recognize(path, rendered);
    const QStringList pages = rendered.text.split(u'\f');
    ASSERT_EQ(pages.size(), 4) << rendered.text.toStdString();
    // Rendered, the scan gives its words joined by single spaces; of the last page only one word
    // is checked.
    EXPECT_EQ(pages[1], kScanned.join(u' '));
    EXPECT_EQ(pages[2], QString());
    EXPECT_TRUE(pages[3].contains(QStringLiteral("quoted"))) << pages[3].toStdString();
    // The scan's lines where the picture lies on the page (from 150, 150 at
    // 300 dpi), one below the other, with the engine's confidence.
    ASSERT_EQ(read.pages.size(), 4);
    // The scan's lines must lie inside the picture's area, starting at 150, 150 and ending above
    // 1000, be wider than they are tall, and carry a confidence in (0.5, 1].
    const ResultPage& scan = read.pages[1];
    EXPECT_NEAR(scan.size.width(), 2480, 1);
    ASSERT_EQ(scan.lines.size(), 2);
    for (const ResultLine& line : scan.lines) {
        SCOPED_TRACE(line.text.toStdString());
        ASSERT_TRUE(line.box && line.confidence);
        EXPECT_GE(line.box->left(), 150);
        EXPECT_GE(line.box->top(), 150);
        EXPECT_LT(line.box->bottom(), 1000);
        EXPECT_GT(line.box->width(), line.box->height());
        EXPECT_GT(*line.confidence, 0.5);
        EXPECT_LE(*line.confidence, 1.0);
    }
    // The first line ends above the top of the second, so lines come top to bottom.
    EXPECT_LT(scan.lines[0].box->bottom(), scan.lines[1].box->top());
}

TEST_F(DocumentRecognitionTest, OnePageReadsAsAPictureAndPicturePagesAreRead)
{
    RecordingEffects single;
    recognize(writePdf(m_dir, QStringLiteral("one.pdf"), {scannedPage()}), single);
    // A one-page document's status carries no page count, only the plain status, then its text,
    // then ready.
    EXPECT_EQ(single.log, QStringList({QStringLiteral("status: 图片识别中..."),
                                       QStringLiteral("text: ") + kScanned.join(u' '),
                                       QStringLiteral("status: 就绪")}));

    const QStringList texts = {QStringLiteral("第一页 page one"), QStringLiteral("第二页 page two"),
                               QStringLiteral("第三页 page three")};
    QStringList parts;
    for (int i = 0; i < 3; ++i)
        parts << writeFile(m_dir, QStringLiteral("part%1.png").arg(i), renderedText({texts[i]}));
    const QString tiff = m_dir.filePath(QStringLiteral("pages.tiff"));
    ASSERT_TRUE(runTool(QStringLiteral("convert"), parts + QStringList{tiff}));
    RecordingEffects pictures;
    recognize(tiff, pictures);
    EXPECT_EQ(pictures.text, texts.join(u'\f'));
}

TEST_F(DocumentRecognitionTest, AStopBetweenPagesKeepsThePagesRead)
{
    const QString path =
        writePdf(m_dir, QStringLiteral("three.pdf"),
                 {textPage(QStringLiteral("one")), textPage(QStringLiteral("two")), scannedPage()});
    std::stop_source stop;
    // The stop is asked for when the third page's status appears, before that page is read, so two
    // of three pages are done.
    StoppingEffects effects(stop, QStringLiteral("图片识别中... (3/3)"));
    const RecognitionResult result = recognize(path, effects, stop.get_token());
    EXPECT_EQ(result.outcome.kind, RecognitionOutcome::Kind::Stopped);
    EXPECT_EQ(result.done, 2);
    EXPECT_EQ(result.total, 3);
    // The count just before the end says how many pages it holds.
    const QStringList tail = effects.log.mid(effects.log.size() - 3);
    EXPECT_EQ(tail,
              QStringList({QStringLiteral("status: 图片识别中... (2/3)"),
                           QStringLiteral("text: one\ftwo"), QStringLiteral("status: 就绪")}));
}

} // namespace
