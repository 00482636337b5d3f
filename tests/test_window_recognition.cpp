// Both recognitions end to end in the window against loopback services:
// the text they put in, the failures they report, closing and cancelling
// mid-run, undo, and what must not end the window.

#include "error.h"
#include "result.h"
#include "support/codefixtures.h"
#include "support/fixtures.h"
#include "support/windowfixtures.h"
#include "window/screencapture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Each failure message below is one of these prefixes followed by the cause.
const QString kSpeechUploadFailedPrefix = QStringLiteral("提交音频到服务器出现问题: ");
const QString kOcrFailedPrefix = QStringLiteral("提交图片到服务器进行OCR时出现问题: ");

// Filters every event the application delivers; catch returns true to drop one.
class EventCatcher : public QObject
{
public:
    // The filter is installed in the constructor and removed in the destructor, so it is active
    // exactly for the catcher's lifetime; on qApp it sees events for every object.
    EventCatcher(QObject* target, std::function<bool(QObject*, QEvent*)> catcher)
        : m_target(target), m_catch(std::move(catcher))
    {
        m_target->installEventFilter(this);
    }
    ~EventCatcher() override { m_target->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An event is dropped only when the catcher says so; in every other case normal filtering
        // goes on.
        return m_catch(watched, event) || QObject::eventFilter(watched, event);
    }

private:
    QObject* m_target;
    std::function<bool(QObject*, QEvent*)> m_catch;
};

TEST_F(RecognitionTest, SpeechPutsTheResultInTheTextArea)
{
    // The first reply answers the token request; the recognition reply follows it in queue order.
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    // The result reply is delayed so that the run is still busy while clickAndWatchRun looks for
    // the status.
    server.enqueue(delayed(CannedReply::http(200, R"({"result":["北京科技馆，"]})")));

    clickAndWatchRun(ui.btn1, kStatusSpeech);

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("北京科技馆，"));
    EXPECT_TRUE(boxes->plainMessages.isEmpty());
    EXPECT_TRUE(boxes->errorReports.isEmpty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, kTokenTarget);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, kSpeechTarget);
    // The upload's body length is pinned, so a change to what is sent shows up here.
    EXPECT_EQ(requests[1].bodyLength, 3200);
}

TEST_F(RecognitionTest, PicturePutsTheWordsInTheTextArea)
{
    server.enqueue(
        delayed(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})")));

    clickAndWatchRun(ui.btn2, kStatusPicture);

    // The two recognised words are joined with a single space.
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A B"));
    EXPECT_TRUE(boxes->plainMessages.isEmpty());
    EXPECT_TRUE(boxes->errorReports.isEmpty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, kOcrTarget);
}

TEST_F(RecognitionTest, FailedExchangeKeepsTheTextAndSaysWhy)
{
    const struct
    {
        const char* name;
        std::function<void(LoopbackServer&)> replies;
        // A pointer to a member is stored instead of a widget, because makeForm rebuilds the
        // window and only then does ui.*button name a live button.
        QToolButton* WindowWidgets::*button;
        QString message;
    } cases[] = {
        {"speech upload",
         [](LoopbackServer& s) {
             s.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
             s.enqueue(delayed(CannedReply::http(500, "{}")));
         },
         &WindowWidgets::btn1,
         kSpeechUploadFailedPrefix + QStringLiteral("HTTP/1.1 500 Internal Server Error")},
        {"speech reply without result",
         [](LoopbackServer& s) {
             s.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
             s.enqueue(
                 CannedReply::http(200, R"({"err_no":3301,"err_msg":"speech quality error."})"));
         },
         &WindowWidgets::btn1,
         kSpeechUploadFailedPrefix +
             QStringLiteral(
                 "语音识别服务报告失败（err_no = 3301，err_msg = speech quality error.）。")},
        {"ocr", [](LoopbackServer& s) { s.enqueue(delayed(CannedReply::http(500, "{}"))); },
         &WindowWidgets::btn2,
         kOcrFailedPrefix + QStringLiteral("HTTP/1.1 500 Internal Server Error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh server and a fresh window, so replies and records do not leak
        // between cases.
        LoopbackServer fresh;
        c.replies(fresh);
        makeForm(loopbackSettings(fresh.baseUrl()));

        runToEnd(ui.*c.button);

        // A failed run leaves the text area exactly as it was before the click.
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        ASSERT_EQ(boxes->plainMessages.size(), 1);
        // A failed HTTP exchange is reported as the prefix plus the status line; a reply with no
        // result is reported as the prefix plus the service's err_no and err_msg.
        EXPECT_EQ(boxes->plainMessages[0], c.message);
        EXPECT_TRUE(boxes->errorReports.isEmpty());
    }
}

TEST_F(RecognitionTest, EscapingErrorsReachTheErrorReport)
{
    const struct
    {
        const char* name;
        bool withKeys;
        std::function<void(LoopbackServer&)> replies;
        QToolButton* WindowWidgets::*button;
        QString report;
        // This is the number of requests the server should see; with 1, the run stops before it
        // uploads anything.
        size_t requests;
    } cases[] = {
        // A missing key has a box of its own: test_window_settings.cpp.
        {"token refused", true,
         [](LoopbackServer& s) {
             s.enqueue(CannedReply::http(401, R"({"error":"invalid_client"})"));
         },
         &WindowWidgets::btn1,
         QStringLiteral("HTTP/1.1 401 Unauthorized（error = invalid_client）"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        c.replies(fresh);
        makeForm(loopbackSettings(fresh.baseUrl(), c.withKeys));

        runToEnd(ui.*c.button);

        ASSERT_EQ(boxes->errorReports.size(), 1);
        EXPECT_EQ(boxes->errorReports[0], c.report);
        EXPECT_TRUE(boxes->plainMessages.isEmpty());
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        EXPECT_EQ(fresh.requests().size(), c.requests);
    }
}

TEST_F(RecognitionTest, EffectsKeepTheirOrderAndBoxesHoldTheWorker)
{
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    // The upload gets a 500 reply, so the run ends in a plain message box.
    server.enqueue(CannedReply::http(500, "{}"));
    // While the box is up the worker waits: the status is still the busy one.
    QString statusDuringBox;
    bool busyDuringBox = false;
    // The callback runs while the box is up; a 200 ms wait gives a worker that did not wait for
    // the box time to finish and reset the status.
    boxes->onPlainMessage = [&] {
        QTest::qWait(200);
        statusDuringBox = ui.stat1Panel0->text();
        busyDuringBox = form->isBusy();
    };
    runToEnd(ui.btn1);
    ASSERT_EQ(boxes->plainMessages.size(), 1);
    // Status and busy flag read during the box must still be the running ones, so the worker's end
    // comes after the box.
    EXPECT_EQ(statusDuringBox, kStatusSpeech);
    EXPECT_TRUE(busyDuringBox);
}

TEST_F(RecognitionTest, ClosingDuringAnExchangeEndsItAndThenCloses)
{
    // A cut token request would reach the error report, a cut upload a box:
    // neither may show once the user has closed the window.
    for (const int stallAt : {1, 2}) {
        SCOPED_TRACE(stallAt == 1 ? "token request" : "upload");
        LoopbackServer fresh;
        if (stallAt == 2)
            fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        fresh.enqueue(CannedReply::stalled());
        makeForm(loopbackSettings(fresh.baseUrl()));
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::mouseClick(ui.btn1, Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return fresh.requests().size() == size_t(stallAt); }, kWaitMs));

        // close is refused while the worker runs; the window then closes by itself once the worker
        // has ended.
        EXPECT_FALSE(form->close()); // held open until the worker is done
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, kWaitMs));
        // Exactly one finished signal shows that the close ended the run rather than leaving it
        // running.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(form->isBusy());
        EXPECT_TRUE(boxes->plainMessages.isEmpty())
            << boxes->plainMessages.join(u'|').toStdString();
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    }
}

TEST_F(RecognitionTest, DestroyingMidRunNeitherHangsNorShowsAnything)
{
    // Once with the worker inside the exchange, once with it waiting for the
    // UI thread to show a box.
    for (const bool workerWaitsForUi : {false, true}) {
        SCOPED_TRACE(workerWaitsForUi ? "waiting for a box" : "in the exchange");
        LoopbackServer fresh;
        fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        CannedReply second = CannedReply::http(500, "{}");
        // When the worker is to wait for the UI, the 500 is answered so that the worker goes on to
        // ask for a box; otherwise the upload stalls.
        second.stall = !workerWaitsForUi;
        fresh.enqueue(second);
        makeForm(loopbackSettings(fresh.baseUrl()));
        // The counter is shared and captured by value, so the callback never refers to a local
        // that has gone out of scope.
        auto shown = std::make_shared<int>(0);
        boxes->onPlainMessage = [shown] { ++*shown; };

        // The worker's call for its box is held back, so the worker waits on
        // the UI thread when the window goes away.
        bool boxCallHeld = false;
        EventCatcher holdBoxCall(qApp, [&](QObject* receiver, QEvent* event) {
            // Only the first meta-call to a RecognitionRunner that arrives after the upload, while
            // the speech status still shows, is dropped; every other event passes.
            if (!workerWaitsForUi || boxCallHeld || !qobject_cast<RecognitionRunner*>(receiver) ||
                event->type() != QEvent::MetaCall || fresh.requests().size() < 2 ||
                ui.stat1Panel0->text() != kStatusSpeech)
                return false;
            boxCallHeld = true;
            return true;
        });

        QTest::mouseClick(ui.btn1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return workerWaitsForUi ? boxCallHeld
                                        : fresh.requests().size() == 2 &&
                                              ui.stat1Panel0->text() == kStatusSpeech;
            },
            kWaitMs));
        // The window is destroyed while the worker is still inside the exchange or still waiting
        // for its box.
        form.reset();
        // Pending events are flushed, so a box that was queued would have been shown by now.
        QCoreApplication::processEvents();
        EXPECT_EQ(*shown, 0);
    }
}

// ---------------------------------------------------------------------------
// Cancelling a recognition

TEST_F(RecognitionTest, CancelEndsAStalledExchangeAndTheNextRunWorks)
{
    const struct
    {
        const char* name;
        QToolButton* WindowWidgets::*button;
        // stallAt counts the requests up to and including the one left unanswered.
        size_t stallAt; // the request left unanswered
        bool byEsc;
    } cases[] = {
        {"speech token, 取消 clicked", &WindowWidgets::btn1, 1, false},
        {"speech upload, Esc", &WindowWidgets::btn1, 2, true},
        {"picture, Esc", &WindowWidgets::btn2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool speech = c.button == &WindowWidgets::btn1;
        LoopbackServer fresh;
        if (c.stallAt == 2)
            fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        fresh.enqueue(CannedReply::stalled());
        makeForm(loopbackSettings(fresh.baseUrl()));
        // The window has to be active so that the Esc key reaches it.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);

        QTest::mouseClick(ui.*c.button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.requests().size() == c.stallAt; }, kWaitMs));
        QToolButton* cancel = ui.cancelButton;
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        // Beside the busy indicator, inside the status text's panel.
        EXPECT_TRUE(ui.stat1Panel0->rect().contains(rectIn(cancel, ui.stat1Panel0)));
        EXPECT_FALSE(
            rectIn(cancel, ui.stat1Panel0).intersects(rectIn(ui.busyIndicator, ui.stat1Panel0)));

        const auto asked = std::chrono::steady_clock::now();
        if (c.byEsc)
            QTest::keyClick(ui.mmo1, Qt::Key_Escape);
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
        // The finished signal may already have been emitted before waiting begins, so a count of 1
        // is accepted as well.
        ASSERT_TRUE(finished.count() == 1 || finished.wait(kWaitMs));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count();
        std::printf("[ cancel   ] %s: ended %.1f ms after the request\n", c.name, ms);
        // The cancel has to end the run within 2 seconds, even though the server never answers.
        EXPECT_LT(ms, 2000.0);

        EXPECT_FALSE(form->isBusy());
        EXPECT_FALSE(cancel->isVisible());
        // The status first says 已取消, and later it goes back to kStatusReady by itself.
        EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("已取消"));
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        EXPECT_TRUE(boxes->plainMessages.isEmpty())
            << boxes->plainMessages.join(u'|').toStdString();
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return ui.stat1Panel0->text() == kStatusReady; }, kWaitMs));

        // The same window and session go on working.
        if (speech) {
            // A token fetched before the cancel is kept by the session.
            if (c.stallAt == 1)
                fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
            fresh.enqueue(CannedReply::http(200, R"({"result":["又一次"]})"));
        } else {
            fresh.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"又一次"}]})"));
        }
        runToEnd(ui.*c.button);
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("又一次"));
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    }
}

// Cancels the run under way as soon as the status shows it, and checks that
// it ends within the bound, says so and leaves the text alone.
void cancelWhenShown(MainWindow& form, const WindowWidgets& ui, const RecordedBoxes* boxes,
                     QToolButton* button, const QString& busyStatus)
{
    // The spy is created before the click, so a finished signal emitted at any point is counted.
    QSignalSpy finished(&form, &MainWindow::recognitionFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.stat1Panel0->text() == busyStatus || !form.isBusy(); }, kWaitMs));
    ASSERT_TRUE(form.isBusy()) << "finished before it could be cancelled";
    const auto asked = std::chrono::steady_clock::now();
    // The cancel is requested straight through the window's API, not through a key or a button.
    form.cancelRecognition();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(kWaitMs));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::printf("[ cancel   ] %s: ended %.1f ms after the request\n", qPrintable(busyStatus), ms);
    EXPECT_LT(ms, 2000.0);
    EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("已取消"));
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
    EXPECT_TRUE(boxes->plainMessages.isEmpty()) << boxes->plainMessages.join(u'|').toStdString();
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
}

TEST_F(RecognitionTest, CancelStopsReadingARecordingThatNeverEnds)
{
    // A FIFO whose writer holds it open and writes nothing.
    const QString fifo = dir.filePath(QStringLiteral("live.pcm"));
    // The FIFO gives the recording dialog a file whose reading never reaches its end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening with O_RDWR does not block, and keeps a writer on the FIFO so that a reader never
    // sees end of file.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    dialogs->recordingAnswer = fifo;
    cancelWhenShown(*form, ui, boxes, ui.btn1, QStringLiteral("音频识别中..."));
    ::close(writer);
    // The cancel came while the file was still being read, so nothing was sent to the server.
    EXPECT_TRUE(server.requests().empty());

    dialogs->recordingAnswer = pcm;
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    server.enqueue(CannedReply::http(200, R"({"result":["又一次"]})"));
    runToEnd(ui.btn1);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("又一次"));
}

TEST_F(RecognitionTest, CancelStopsALocalRecognition)
{
    Settings settings = loopbackSettings(server.baseUrl());
    // The local engine recognises without the server; the check on accepted connections at the end
    // relies on this.
    settings.set(keys::pictureEngine, QStringLiteral("local"));
    makeForm(settings);
    QStringList page;
    // Twelve long lines drawn at a width of 1400 px make the page big enough that the recognition
    // is still running when it is cancelled.
    for (int i = 0; i < 12; ++i)
        page << QStringLiteral("第 %1 行 The quick brown fox jumps over the lazy dog").arg(i + 1);
    dialogs->pictureAnswer = writeFile(dir, QStringLiteral("page.png"), renderedText(page, 1400));
    cancelWhenShown(*form, ui, boxes, ui.btn2, QStringLiteral("图片识别中..."));

    dialogs->pictureAnswer =
        writeFile(dir, QStringLiteral("short.png"), renderedText({QStringLiteral("你好世界")}));
    runToEnd(ui.btn2);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("你好世界"));
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

TEST_F(RecognitionTest, CancelledStatusGivesWayToTheNextRun)
{
    LoopbackServer fresh;
    // The first run stalls so that it can be cancelled; the second run is answered after a delay.
    fresh.enqueue(CannedReply::stalled());
    fresh.enqueue(delayed(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})")));
    makeForm(loopbackSettings(fresh.baseUrl()));
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    QTest::mouseClick(ui.btn2, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.requests().size() == 1; }, kWaitMs));
    form->cancelRecognition();
    ASSERT_TRUE(finished.wait(kWaitMs));
    ASSERT_EQ(ui.stat1Panel0->text(), QStringLiteral("已取消"));

    // Started at once: its own status shows, and the pending "就绪" does not cut in.
    clickAndWatchRun(ui.btn2, kStatusPicture);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A"));
}

TEST_F(RecognitionTest, ACodeReadAsBytesIsStillSaidOnceTheRunIsOver)
{
    // The note passes with the run's status unless the window keeps it; a
    // capture's says the text was copied as well.
    const QByteArray bytes("\x00\xff\x1a\x80\x01\x7f", 6);
    const QString copied = QStringLiteral("识别的文字已复制到剪贴板");
    const struct
    {
        const char* name;
        bool capture;
        QByteArray payload;
        QString text;
        QString status;
    } cases[] = {
        {"a payload that is not text", false, bytes, QStringLiteral("A\n00 ff 1a 80 01 7f"),
         kBinaryCodeNote},
        {"a text payload", false, "QL-30", QStringLiteral("A\nQL-30"), kStatusReady},
        {"a capture's payload that is not text", true, bytes,
         QStringLiteral("A\n00 ff 1a 80 01 7f"), copied + u' ' + kBinaryCodeNote},
        {"a capture's text payload", true, "QL-30", QStringLiteral("A\nQL-30"), copied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        // qrencode's -8 option encodes the payload as 8-bit data and -s 4 sets the module size in
        // pixels; any failure is described in problem.
        const QImage code = drawnCode(
            qrencode({QStringLiteral("-8"), QStringLiteral("-s"), QStringLiteral("4")}, c.payload),
            &problem);
        ASSERT_FALSE(code.isNull()) << problem.toStdString();
        // The code is drawn onto a white 640x360 picture at (300, 150), so it is found inside a
        // larger image.
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter(&picture).drawImage(QPoint(300, 150), code);
        const QString file = dir.filePath(QStringLiteral("code.png"));
        ASSERT_TRUE(picture.save(file));
        // The server supplies the words, "A"; the decoded code comes after them on a new line.
        server.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})"));
        // The clipboard is cleared so that only a capture can fill it.
        QGuiApplication::clipboard()->clear();

        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        if (c.capture) {
            auto* capture = form->findChild<ScreenCapture*>();
            ASSERT_NE(capture, nullptr);
            QFile png(file);
            ASSERT_TRUE(png.open(QIODevice::ReadOnly));
            // Emitting regionChosen with the PNG bytes takes the same path as a region the user
            // chose on screen.
            Q_EMIT capture->regionChosen(png.readAll());
        } else {
            dialogs->pictureAnswer = file;
            QTest::mouseClick(ui.btn2, Qt::LeftButton);
        }
        ASSERT_TRUE(finished.wait(kWaitMs) || finished.count() == 1);
        EXPECT_EQ(ui.mmo1->toPlainText(), c.text);
        // Only a capture copies the text to the clipboard; a picture chosen through the dialog
        // leaves it empty.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.capture ? c.text : QString());
        // A payload that is not text shows as hex byte pairs and keeps its note in the status; a
        // text payload shows as it is.
        EXPECT_EQ(ui.stat1Panel0->text(), c.status);
        // The panel is narrow: the whole status is a hover away.
        EXPECT_EQ(ui.stat1->toolTip(), c.status == kStatusReady ? QString() : c.status);
        EXPECT_TRUE(boxes->plainMessages.isEmpty());
        EXPECT_TRUE(boxes->errorReports.isEmpty());
    }
}

// ---------------------------------------------------------------------------
// Undo, and failures that must not end the window

TEST_F(RecognitionTest, RecognisedTextIsOneUndoableEdit)
{
    ui.mmo1->clear();
    // The undo stacks are cleared so that only the typing and the recognition can be undone.
    ui.mmo1->document()->clearUndoRedoStacks();
    QTest::keyClicks(ui.mmo1, QStringLiteral("typed"));
    server.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})"));
    runToEnd(ui.btn2);
    ASSERT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A B"));

    QTest::keyClick(ui.mmo1, Qt::Key_Z, Qt::ControlModifier);
    // A single Ctrl+Z takes back the whole recognised text, which shows that it was inserted as
    // one edit.
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed"));
    // Ctrl+Shift+Z redoes it.
    QTest::keyClick(ui.mmo1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A B"));
}

TEST_F(RecognitionTest, LineBreaksArriveUnchanged)
{
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    // Here the result is a single string, not an array, and its newline must reach the text area
    // unchanged.
    server.enqueue(CannedReply::http(200, R"({"result":"第一行\n第二行"})"));
    runToEnd(ui.btn1);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("第一行\n第二行"));
}

std::system_error noThread()
{
    // The message is "no thread" followed by the system's text for this error code.
    return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                             "no thread");
}

// A runner whose worker thread cannot be started.
class NoThreadRunner : public RecognitionRunner
{
public:
    using RecognitionRunner::RecognitionRunner;
    // startWorker throws on every call, so no run can ever reach the server.
    std::thread startWorker(std::function<void()>) override { throw noThread(); }
};

TEST_F(RecognitionTest, AThreadThatCannotStartIsReported)
{
    makeForm(std::make_unique<NoThreadRunner>(loopbackSettings(server.baseUrl())));
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    QTest::mouseClick(ui.btn1, Qt::LeftButton);
    // The finished signal has already come when the click returns, so the failure is handled
    // within the click.
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(boxes->errorReports.size(), 1);
    // The system's own words after ours: "no thread: Resource temporarily unavailable".
    EXPECT_EQ(boxes->errorReports[0], QString::fromLocal8Bit(noThread().what()));
    EXPECT_FALSE(form->isBusy());
    // The run leaves the window as if it had never started: the button is enabled, no cancel is
    // shown, and the status is ready.
    EXPECT_TRUE(ui.btn1->isEnabled());
    EXPECT_FALSE(ui.cancelButton->isVisible());
    EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
    EXPECT_TRUE(server.requests().empty());
}

// Throws out of its event handler.
class Thrower : public QObject
{
public:
    bool event(QEvent* event) override
    {
        // Only the User event type throws; every other event is handled normally.
        if (event->type() == QEvent::User)
            throw Error(QStringLiteral("处理器里出错"));
        return QObject::event(event);
    }
};

TEST_F(RecognitionTest, WhatAHandlerLeavesUncaughtGoesToTheErrorReport)
{
    Thrower thrower;
    QEvent event(QEvent::User);
    // sendEvent delivers the event straight away, so the report is already recorded when the next
    // line checks it.
    QCoreApplication::sendEvent(&thrower, &event);
    EXPECT_EQ(boxes->errorReports, QStringList{QStringLiteral("处理器里出错")});
    // The window still works.
    server.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})"));
    // A later run still works after the exception, so the exception did not leave the window stuck
    // in a broken state.
    runToEnd(ui.btn2);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A"));
}

} // namespace

int main(int argc, char** argv)
{
    return quillory::test::runWindowTests(argc, argv);
}
