// Pictures pasted and files dropped on the window: what is recognised, how,
// and what goes into the text area as usual.

#include "support/documentfixtures.h"
#include "support/scopedvariable.h"
#include "support/windowfixtures.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>
#include <optional>

using namespace quillory;
using namespace quillory::test;

namespace {

// ---------------------------------------------------------------------------
// Pictures pasted, files dropped

class PasteDropTest : public RecognitionTest
{
protected:
    // TMPDIR is pointed at a fresh directory while the test runs, so a test can tell whether
    // pasting wrote a file there. The text area takes focus in the active window so that Ctrl+V
    // reaches it.
    void SetUp() override
    {
        RecognitionTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        tempVariable.emplace("TMPDIR", temp.path().toLocal8Bit());
        form->activateWindow();
        ui.mmo1->setFocus();
    }
    void TearDown() override
    {
        // The variable is released before the base fixture tears down.
        tempVariable.reset();
        RecognitionTest::TearDown();
    }

    // Presses Ctrl+V in the text area. Only if that started a recognition does it wait, up to
    // kWaitMs, for recognitionFinished.
    void paste()
    {
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::keyClick(ui.mmo1, Qt::Key_V, Qt::ControlModifier);
        if (form->isBusy()) {
            EXPECT_TRUE(finished.wait(kWaitMs));
        }
    }

    // Drags files onto target and drops them there, as the platform would.
    bool drop(QWidget* target, const QStringList& files)
    {
        // The files are sent as a list of file URLs, the form a file manager's drag carries.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        mime.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // A target that refuses the drag enter gets no drop and reports false, as on a real
        // desktop.
        if (!enter.isAccepted())
            return false;
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        if (form->isBusy()) {
            EXPECT_TRUE(finished.wait(kWaitMs));
        }
        return dropped.isAccepted();
    }

    // The picture the OCR request carried.
    static QImage uploadedPicture(const quillory::test::RecordedRequest& request)
    {
        if (!request.body.startsWith("image="))
            return {};
        return QImage::fromData(
            QByteArray::fromBase64(QByteArray::fromPercentEncoding(request.body.mid(6))));
    }

    static void expectOcrWords(LoopbackServer& s)
    {
        s.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"图上的字"}]})"));
    }
    // The token reply is queued before the result because the speech recognition asks for a token
    // first.
    static void expectSpeech(LoopbackServer& s)
    {
        s.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        s.enqueue(CannedReply::http(200, R"({"result":["说的话"]})"));
    }

    QTemporaryDir temp;
    std::optional<ScopedVariable> tempVariable;
};

TEST_F(PasteDropTest, PastedImageDataIsRecognisedFromMemory)
{
    expectOcrWords(server);
    QImage picture(40, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto* mime = new QMimeData;
    mime->setImageData(picture);
    QGuiApplication::clipboard()->setMimeData(mime);

    paste();

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("图上的字"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QImage sent = uploadedPicture(requests[0]);
    EXPECT_EQ(sent.size(), QSize(40, 24));
    EXPECT_EQ(sent.pixelColor(5, 5), QColor(Qt::red));
    // TMPDIR was redirected in SetUp, so an empty directory shows that the picture went from
    // memory straight into the request.
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "the pasted picture was written to disk";
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
}

TEST_F(PasteDropTest, PastedPictureFileIsRecognised)
{
    expectOcrWords(server);
    // As a file manager copies a file: its URL and its path as text.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(png)});
    mime->setText(png);
    QGuiApplication::clipboard()->setMimeData(mime);

    paste();

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("图上的字"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(uploadedPicture(requests[0]).size(), QSize(32, 16));
}

TEST_F(PasteDropTest, PastedTextGoesIntoTheTextArea)
{
    // Plain text, and text carrying a picture of itself, are both pasted as text. Neither makes a
    // request.
    const struct
    {
        const char* name;
        std::function<QMimeData*()> make;
        QString pasted;
    } cases[] = {
        {"text",
         [] {
             auto* mime = new QMimeData;
             mime->setText(QStringLiteral("粘贴的字"));
             return mime;
         },
         QStringLiteral("粘贴的字")},
        // A spreadsheet's cells: text with a picture of them.
        {"text with image data",
         [] {
             auto* mime = new QMimeData;
             mime->setText(QStringLiteral("单元格"));
             mime->setImageData(QImage(8, 8, QImage::Format_RGB32));
             return mime;
         },
         QStringLiteral("单元格")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.mmo1->clear();
        QGuiApplication::clipboard()->setMimeData(c.make());
        paste();
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(ui.mmo1->toPlainText(), c.pasted);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PasteDropTest, DroppedFilesAreRecognisedByTheirKind)
{
    QTemporaryDir files;
    // A copy of the PNG with no suffix, so only its bytes can tell what kind of file it is.
    const QString noSuffix = files.filePath(QStringLiteral("scan")); // a PNG by its bytes
    ASSERT_TRUE(QFile::copy(png, noSuffix));
    const struct
    {
        const char* name;
        QStringList files;
        std::function<void(LoopbackServer&)> replies;
        QString text;
        QList<QByteArray> targets;
        bool onTextArea;
    } cases[] = {
        {"one picture", {png}, expectOcrWords, QStringLiteral("图上的字"), {kOcrTarget}, true},
        {"one picture without a suffix, on the buttons' side",
         {noSuffix},
         expectOcrWords,
         QStringLiteral("图上的字"),
         {kOcrTarget},
         false},
        {"one recording",
         {pcm},
         expectSpeech,
         QStringLiteral("说的话"),
         {kTokenTarget, kSpeechTarget},
         true},
        {"a document of two scanned pages, one after the other",
         {writePdf(files, QStringLiteral("scans.pdf"), {scannedPage(), scannedPage()})},
         [](LoopbackServer& s) {
             expectOcrWords(s);
             expectOcrWords(s);
         },
         QStringLiteral("图上的字\n\n图上的字"),
         {kOcrTarget, kOcrTarget},
         true},
        {"a recording and a picture",
         {pcm, png},
         [](LoopbackServer& s) {
             expectSpeech(s);
             expectOcrWords(s);
         },
         QStringLiteral("说的话\n\n图上的字"),
         {kTokenTarget, kSpeechTarget, kOcrTarget},
         true},
    };
    // Each case gets a fresh server, with its replies queued in the order requests will come, and
    // a form built against it. Each request list therefore starts empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        c.replies(fresh);
        makeForm(loopbackSettings(fresh.baseUrl()));
        // Drops on the text area arrive at its viewport. The cast gives both branches of the
        // conditional the same type.
        QWidget* target = c.onTextArea ? ui.mmo1->viewport() : static_cast<QWidget*>(form.get());
        EXPECT_TRUE(drop(target, c.files));
        EXPECT_EQ(ui.mmo1->toPlainText(), c.text);
        const auto requests = fresh.requests();
        // The request targets show the order of the work: a two-page document makes two OCR
        // requests, and mixed files are handled in drop order, their texts joined by a blank line.
        ASSERT_EQ(requests.size(), size_t(c.targets.size()));
        for (int i = 0; i < c.targets.size(); ++i)
            EXPECT_EQ(requests[i].target, c.targets[i]) << i;
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
        EXPECT_TRUE(boxes->plainMessages.isEmpty())
            << boxes->plainMessages.join(u'|').toStdString();
    }
}

TEST_F(PasteDropTest, NothingIsTakenWhileARecognitionRuns)
{
    // The stalled reply keeps the first request open, so the form stays busy for the rest of the
    // test.
    server.enqueue(CannedReply::stalled());
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    QTest::mouseClick(ui.btn2, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, kWaitMs));

    // While busy, the drag is refused and the paste leaves the text area as it was, even for a
    // picture file.
    EXPECT_FALSE(drop(ui.mmo1->viewport(), {png}));
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(png)});
    mime->setText(png);
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(ui.mmo1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));

    // Cancelling ends the stalled recognition. Only its one request ever reached the server.
    form->cancelRecognition();
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace

int main(int argc, char** argv)
{
    return quillory::test::runWindowTests(argc, argv);
}
