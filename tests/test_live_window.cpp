// Dictation in the window (offscreen), beside a sound server of its own
// (scripts/test-pulse-session.sh) and a loopback speech service.
#include "pluginloader.h"
#include "settings/settings.h"
#include "support/fixtures.h"
#include "support/livesound.h"
#include "support/loopbackserver.h"
#include "support/qtprinting.h"
#include "support/windowdoubles.h"
#include "window/mainwindow.h"
#include "window/recognitionrunner.h"
#include "window/settingsdialog.h"
#include "window/statusbar.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace quillory;
using namespace quillory::test;

namespace {

// Upper bound for every qWaitFor and signal wait below, so a step that never happens fails the
// test instead of hanging it.
constexpr int kWaitMs = 30000;
// A stop asked of a source that gives nothing: meant to take a second at most.
constexpr int kStopMs = 15000;

// Looks for a mapped file whose path contains quillory_backend in Linux's per-process map listing,
// which shows whether that library is loaded in this process; it answers false when the listing
// can't be opened.
bool pluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("quillory_backend");
}

// Builds a shown, active main window whose RecognitionRunner sends only to the fixture's loopback
// service and whose boxes are recorded, so each test drives it with keys and clicks and reads its
// widgets.
class LiveWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the sound server that script starts there is no live source, so every test here
        // is skipped rather than failed.
        if (!LiveFeed::available())
            GTEST_SKIP() << "needs scripts/test-pulse-session.sh";
        // Every address handed to loopbackSettings is this fixture's own server, whose handler
        // each test sets before it dictates.
        Settings settings =
            loopbackSettings(m_service.baseUrl(), m_service.baseUrl(), {}, m_service.baseUrl());
        settings.set(keys::speechLanguage, QStringLiteral("english"));
        // The window takes ownership of the runner; m_runner is a borrowed pointer, valid while
        // m_form lives, which lets a test change the runner's settings later.
        auto runner = std::make_unique<RecognitionRunner>(settings);
        m_runner = runner.get();
        ScriptedWindow scripted(std::move(runner));
        m_form = std::move(scripted.window);
        m_boxes = scripted.boxes;
        ui = scripted.ui;
        // An ASSERT in SetUp ends the test before its body runs, so the tests use m_listen without
        // a null check.
        m_listen = m_form->findChild<QToolButton*>(QStringLiteral("btnListen"));
        ASSERT_TRUE(m_listen);
        m_form->show();
        // F5 and Esc are the window's shortcuts: it must be the active one.
        m_form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
    }

    // Presses F5 and feeds the sound once the window records.
    std::unique_ptr<LiveFeed> dictate(const std::vector<SoundSegment>& sound)
    {
        // The feed is built before F5 but started only once someoneRecords holds, so the sound's
        // leading silence begins after the source is open. EXPECT is used rather than ASSERT
        // because gtest's ASSERT macros need a void function and this one returns the feed, which
        // the caller must keep alive while the sound plays.
        auto feed = std::make_unique<LiveFeed>(renderSound(sound));
        QTest::keyClick(ui.mmo1, Qt::Key_F5);
        // isListening turns true while the key is handled, before any recording has begun.
        EXPECT_TRUE(m_form->isListening());
        EXPECT_TRUE(QTest::qWaitFor(someoneRecords, kWaitMs)) << "the window never recorded";
        feed->start();
        return feed;
    }

    // Declared first, so it is destroyed last: the window and runner that send to it are gone
    // before it stops.
    LoopbackServer m_service;
    RecognitionRunner* m_runner = nullptr;
    std::unique_ptr<MainWindow> m_form;
    // Collects the error boxes the window raises; tests read errorReports instead of dismissing
    // dialogs.
    RecordedBoxes* m_boxes = nullptr;
    QToolButton* m_listen = nullptr;
    WindowWidgets ui;
};

TEST_F(LiveWindowTest, PhrasesGoInAtTheCursorAroundWhatIsTypedAndOneUndoTakesThemBack)
{
    // Nothing of the recognitions is loaded before the first 听写.
    EXPECT_FALSE(pluginLoaded());
    // The second phrase's answer waits until the person has typed.
    std::atomic<bool> typed{false};
    // The handler runs on the server's thread. For the 660 Hz phrase it holds back the answer
    // until the test has typed, or kWaitMs has passed, so the typing surely lands between the two
    // insertions; every request goes on to the tone service afterwards.
    m_service.setHandler([&, tones = toneSpeechService()](const RecordedRequest& request) {
        if (request.method == "POST" && dominantFrequency(request.body) == 660) {
            const QDeadlineTimer deadline(kWaitMs);
            while (!typed && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return tones(request);
    });
    ui.mmo1->setPlainText(QStringLiteral("Hello world"));
    QTextCursor cursor = ui.mmo1->textCursor();
    // Position 5 is just after "Hello", so the first phrase goes between "Hello" and " world",
    // with the window adding the spacing: "Hello 440 world".
    cursor.setPosition(5);
    ui.mmo1->setTextCursor(cursor);

    // The spy exists before dictation starts, so a finish emitted at any later point is counted.
    QSignalSpy finished(m_form.get(), &MainWindow::dictationFinished);
    // Each segment is seconds, then a tone's frequency in Hz when it is not silence: 0.5 s
    // silence, 0.8 s at 440 Hz, a 1 s pause, 0.8 s at 660 Hz, and 1.5 s of silence that lets the
    // second phrase end.
    const auto feed = dictate({{0.5}, {0.8, 440}, {1.0}, {0.8, 660}, {1.5}});
    // The plugin is loaded by starting dictation, after the check at the top found it absent.
    EXPECT_TRUE(pluginLoaded());
    EXPECT_EQ(m_listen->text(), QStringLiteral("停止听写"));
    EXPECT_TRUE(ui.stat1Panel0->text().startsWith(QStringLiteral("听写中...")));
    // While listening every other tool button is disabled, but the listen button stays enabled
    // because it is how dictation is stopped.
    for (QToolButton* button : {ui.btn1, ui.btn2, ui.btn3, ui.btnSettings})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_TRUE(m_listen->isEnabled());
    // A maximum of 100 shows the bar is being used as a meter of the incoming sound level.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.busyIndicator->maximum() == 100; }, kWaitMs))
        << "no level meter";

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.mmo1->toPlainText() == QStringLiteral("Hello 440 world"); }, kWaitMs))
        << ui.mmo1->toPlainText().toStdString();
    // The status counts the phrases delivered so far: one.
    EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("听写中...（1 句）"));
    // The person goes to the end and types there while the next phrase is heard.
    QTest::keyClick(ui.mmo1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(ui.mmo1, QStringLiteral("!"));
    typed = true;
    // The second phrase follows the cursor to the end, after the typed "!", instead of returning
    // to where the first phrase went.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.mmo1->toPlainText() == QStringLiteral("Hello 440 world! 660"); }, kWaitMs))
        << ui.mmo1->toPlainText().toStdString();

    // Esc is the window's stop shortcut.
    QTest::keyClick(ui.mmo1, Qt::Key_Escape);
    // The finish may already be emitted before wait() starts, and wait() would then time out; the
    // count check accepts that case.
    ASSERT_TRUE(finished.wait(kWaitMs) || finished.count() == 1);
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_EQ(m_listen->text(), QStringLiteral("听写"));
    EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
    EXPECT_TRUE(ui.btn1->isEnabled());
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("Hello 440 world! 660"));
    EXPECT_TRUE(m_boxes->errorReports.isEmpty());

    // One undo takes the dictation back and leaves what was typed.
    QTest::keyClick(ui.mmo1, Qt::Key_Z, Qt::ControlModifier);
    // The first undo removed both dictated phrases together although typing came between them; the
    // next one removes the typed "!".
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("Hello world!"));
    QTest::keyClick(ui.mmo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("Hello world"));
}

TEST_F(LiveWindowTest, ThreeFailedPhrasesInARowStopWithABox)
{
    // Every speech POST gets HTTP 200 with an error code inside its JSON, so the failure can only
    // be seen in the body; other requests still go to the tone service.
    m_service.setHandler([tones = toneSpeechService()](const RecordedRequest& request) {
        if (request.method == "POST")
            return CannedReply::http(
                200, R"({"err_no":3301,"err_msg":"speech quality error.","sn":"1"})");
        return tones(request);
    });
    ui.mmo1->setPlainText(QStringLiteral("kept"));
    QSignalSpy finished(m_form.get(), &MainWindow::dictationFinished);
    QStringList statuses;
    // Three 0.6 s tones with 1 s pauses give three phrases, each failing; the 5 s of silence at
    // the end leaves time for dictation to stop before the sound runs out.
    const auto feed = dictate({{0.5}, {0.6, 440}, {1.0}, {0.6, 550}, {1.0}, {0.6, 660}, {5.0}});
    // A status naming 3301 may be replaced before the wait ends, so the predicate samples it on
    // every poll and keeps each match.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (ui.stat1Panel0->text().contains(QStringLiteral("3301")))
                statuses << ui.stat1Panel0->text();
            return finished.count() == 1;
        },
        kWaitMs));
    EXPECT_FALSE(statuses.isEmpty()) << "no failed phrase named in the status";
    // Three failures raise exactly one box, and the text typed before dictation is left untouched.
    ASSERT_EQ(m_boxes->errorReports.size(), 1);
    EXPECT_TRUE(m_boxes->errorReports.first().contains(QStringLiteral("3301")));
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("kept"));
}

TEST_F(LiveWindowTest, TheComputersSoundIsDictatedAsAMicrophoneIs)
{
    // The recording device becomes the computer's output ("system") instead of the test source, so
    // the sound is played through an output by SinkPlayback rather than written by a LiveFeed; the
    // runner gets these settings before F5 so this dictation uses them.
    m_service.setHandler(toneSpeechService());
    Settings settings = m_runner->settings();
    settings.set(keys::listenDevice, QStringLiteral("system"));
    m_runner->setSettings(settings);
    ui.mmo1->setPlainText(QStringLiteral("Notes:"));
    ui.mmo1->moveCursor(QTextCursor::End);
    QSignalSpy finished(m_form.get(), &MainWindow::dictationFinished);
    QTest::keyClick(ui.mmo1, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor(someoneRecords, kWaitMs)) << "the window never recorded";
    // Playback starts only after the window records, and lasts as long as `playing` lives.
    const SinkPlayback playing(renderSound({{0.5}, {0.8, 440}, {1.0}, {0.8, 660}, {1.5}}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.mmo1->toPlainText() == QStringLiteral("Notes: 440 660"); }, kWaitMs))
        << ui.mmo1->toPlainText().toStdString();
    QTest::keyClick(ui.mmo1, Qt::Key_Escape);
    ASSERT_TRUE(finished.wait(kWaitMs) || finished.count() == 1);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("Notes: 440 660"));
    EXPECT_TRUE(m_boxes->errorReports.isEmpty());
}

TEST_F(LiveWindowTest, StopEndsListeningToASourceGivingNothingAndFreesTheButtons)
{
    // The test source stays suspended for the whole test, so recording opens but receives no data.
    const SuspendedSource suspended(LiveFeed::sourceName());
    QSignalSpy finished(m_form.get(), &MainWindow::dictationFinished);
    QTest::keyClick(ui.mmo1, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor(someoneRecords, kWaitMs)) << "the window never recorded";
    // After 5 s without sound the status says so.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.stat1Panel0->text().contains(QStringLiteral("麦克风没有声音数据")); },
        kWaitMs))
        << ui.stat1Panel0->text().toStdString();
    EXPECT_EQ(m_listen->text(), QStringLiteral("停止听写"));
    // kStopMs below bounds how long ending may take while no data arrives.
    QTest::mouseClick(m_listen, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kStopMs) || finished.count() == 1) << "listening did not end";
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_EQ(m_listen->text(), QStringLiteral("听写"));
    // Afterwards every button, the listen button included, is enabled again and no error box was
    // raised.
    for (QToolButton* button : {ui.btn1, ui.btn2, ui.btn3, ui.btnSettings, m_listen})
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
    EXPECT_TRUE(m_boxes->errorReports.isEmpty());
}

// Last: it loads the recognitions, which the first test expects unloaded.
TEST_F(LiveWindowTest, TheSettingsOfferTheServersSourcesWithoutWaitingForThem)
{
    // Each case sets or leaves PULSE_SERVER, opens the dialog and waits for the device box, which
    // is filled without blocking; an unreachable server leaves the box empty and puts its address
    // in the tooltip.
    const struct
    {
        const char* name;
        QByteArray server; // PULSE_SERVER, when set
        QString offered;   // a source the box offers, or empty: none, and the tooltip says why
    } cases[] = {
        {"the test server", {}, LiveFeed::sourceName()},
        {"no server", "unix:/nonexistent/quillory/native", {}},
    };
    // The playback output's monitor source is named after the output with ".monitor" appended.
    const QString monitor = SinkPlayback::sinkName() + QStringLiteral(".monitor");
    QTemporaryDir dir;
    // The file stores device my_mic, which the box must keep showing whatever list it receives.
    const QString path = writeFile(dir, QStringLiteral("q.ini"), "[listen]\ndevice = my_mic\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.server.isEmpty())
            qputenv("PULSE_SERVER", c.server);
        SettingsDialog dialog(path, loadRecognitions());
        auto* box = dialog.findChild<QComboBox*>(QStringLiteral("listen_device"));
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isEditable());
        const QString tip = box->toolTip();
        // The tooltip is captured first so the wait ends on either outcome: items arriving, or the
        // tooltip changing to say why there are none.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return box->count() > 0 || box->toolTip() != tip; }, kWaitMs));
        // PULSE_SERVER is cleared only after the listing has finished, so the listing saw it, and
        // before the next case and later tests.
        qunsetenv("PULSE_SERVER");
        if (c.offered.isEmpty()) {
            EXPECT_EQ(box->count(), 0);
            EXPECT_TRUE(box->toolTip().contains(QString::fromUtf8(c.server)))
                << box->toolTip().toStdString();
        } else {
            EXPECT_GE(box->findText(c.offered), 0);
            // The computer's sound first, then each output's sound by the output's name.
            EXPECT_EQ(box->itemText(0), QStringLiteral("系统声音（正在播放的声音）"));
            // itemData holds the stored name and itemText the label; the first entry is stored as
            // "system".
            EXPECT_EQ(box->itemData(0).toString(), QStringLiteral("system"));
            const int heard = box->findData(monitor);
            ASSERT_GE(heard, 0);
            EXPECT_EQ(box->itemText(heard),
                      QStringLiteral("系统声音：") + SinkPlayback::sinkDescription());
        }
        // What the file holds stays what is shown and saved.
        EXPECT_EQ(box->currentText(), QStringLiteral("my_mic"));
        if (!c.offered.isEmpty()) {
            // A choice shows, and is saved as, the name that is stored.
            box->setCurrentIndex(0);
            // The current text becomes the stored value, "system" and then the monitor name, not
            // the labels the list shows.
            EXPECT_EQ(box->currentText(), QStringLiteral("system"));
            box->setCurrentIndex(box->findData(monitor));
            EXPECT_EQ(box->currentText(), monitor);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The platform must be chosen before QApplication is constructed, and a QT_QPA_PLATFORM
    // already set is kept. InitGoogleTest runs first so gtest's own flags are removed from argv
    // before Qt reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
