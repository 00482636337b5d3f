// Saving the text area: Ctrl+S and the context menu, through the save dialog.

#include "formats.h"
#include "settings/settings.h"
#include "support/windowdoubles.h"
#include "window/mainwindow.h"
#include "window/textsaving.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillory;
using namespace quillory::test;

namespace {

// Mixes CJK characters, a second line starting with a space and a non-ASCII mark, so a save that
// trimmed lines or wrote anything other than UTF-8 would not match the bytes compared below.
const QString kText = QStringLiteral("第一行\n second line ✓");

// Returns an empty array when the file cannot be opened, so a file that was never written compares
// unequal to any non-empty expected text.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets a fresh temporary folder and a shown, active window whose text area already holds
// kText and has the keyboard focus, so a Ctrl+S key click reaches it.
class WindowSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_window.window->show();
        m_window.window->activateWindow();
        // Key clicks go to the active window; waiting here keeps a Ctrl+S from being sent before
        // the window can take it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.window.get()));
        m_window.ui.mmo1->setPlainText(kText);
        m_window.ui.mmo1->setFocus();
    }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    // Declared before m_window, so members are destroyed in reverse order: the window goes first
    // and the folder it wrote into goes last.
    QTemporaryDir m_dir;
    // Built from default Settings; the tests set its dialogs' answers (the save path, the chosen
    // filter) and read back what was offered and which plain messages its boxes recorded.
    ScriptedWindow m_window{Settings()};
};

TEST_F(WindowSaveTest, CtrlSWritesTheTextAsUtf8)
{
    // Each case is one Ctrl+S: answer is the path the save dialog returns and box says whether one
    // plain message is expected; for instance the answer "notes" must be saved as notes.txt.
    const struct
    {
        const char* name;
        QString answer;
        QString written; // empty: nothing is written
        bool box;
    } cases[] = {
        {"a name without a suffix gets .txt", path("notes"), path("notes.txt"), false},
        {"a name with a suffix keeps it", path("notes.md"), path("notes.md"), false},
        {"a folder that does not exist", path("missing/notes.txt"), {}, true},
        {"the dialog cancelled", QString(), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every case so the count below sees only the messages of this case.
        m_window.boxes->plainMessages.clear();
        m_window.dialogs->saveAnswer = c.answer;
        QTest::keyClick(m_window.ui.mmo1, Qt::Key_S, Qt::ControlModifier);
        // The text has no timed pieces here, so the text filter is the only one offered.
        EXPECT_EQ(m_window.dialogs->offeredSaveFilters,
                  QStringList{QStringLiteral("文本文件 (*.txt)")});
        if (!c.written.isEmpty()) {
            EXPECT_EQ(contentsOf(c.written), kText.toUtf8());
        }
        // A fatal check, so plainMessages[0] below is only read when exactly one message came.
        ASSERT_EQ(m_window.boxes->plainMessages.size(), c.box ? 1 : 0);
        if (c.box) {
            // The message names the path the user chose, here the one inside the folder that does
            // not exist.
            EXPECT_TRUE(m_window.boxes->plainMessages[0].contains(c.answer));
        }
    }
    // The save to missing/notes.txt failed without creating the folder on the way.
    EXPECT_FALSE(QFile::exists(path("missing")));
    // The text area is as it was.
    EXPECT_EQ(m_window.ui.mmo1->toPlainText(), kText);
}

TEST_F(WindowSaveTest, TheContextMenuSavesToo)
{
    auto* saving = m_window.window->findChild<TextSaving*>();
    ASSERT_NE(saving, nullptr);
    // Held in a unique_ptr so the menu is deleted when the test ends.
    std::unique_ptr<QMenu> menu(saving->createContextMenu());
    auto* action = menu->findChild<QAction*>(QStringLiteral("actSaveText"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("保存文本"));
    // The editor's own entries stay.
    EXPECT_GT(menu->actions().size(), 3);

    // The menu entry goes through the same save dialog answer as Ctrl+S.
    m_window.dialogs->saveAnswer = path("menu.txt");
    action->trigger();
    EXPECT_EQ(contentsOf(path("menu.txt")), kText.toUtf8());
}

// The same words in timed pieces, whatever the recording.
RecognitionResult cannedResult(const QString& file)
{
    // Two pieces, 0.5 to 1.25 s and 2 to 3.5 s, in a 4 s recording; the second holds "<b>", text
    // that looks like markup.
    RecognitionResult result;
    result.kind = RecognitionKind::Speech;
    result.file = file;
    result.pieces = {{0.5, 1.25, QStringLiteral("第一句")}, {2, 3.5, QStringLiteral("second <b>")}};
    result.duration = 4;
    return result;
}

// Every member but recognize returns an empty value; recognize answers any request with
// cannedResult for the requested path, so no recording or service is needed.
class CannedSession : public RecognitionSession
{
public:
    Settings settings(std::stop_token) const override { return {}; }
    void setSettings(const Settings&) override {}
    RecognitionResult recognize(const RecognitionRequest& request, const Settings&,
                                RecognitionEffects&, std::stop_token) override
    {
        return cannedResult(request.path);
    }
    DictationSummary dictate(const Settings&, DictationSink&, std::stop_token,
                             std::stop_token) override
    {
        return {};
    }
};

// Hands out a new CannedSession for each session and reports no keyring; the remaining members
// return empty values.
class CannedRecognitions : public Recognitions
{
public:
    std::unique_ptr<RecognitionSession> newSession(const Settings&) override
    {
        return std::make_unique<CannedSession>();
    }
    bool keyringAvailable() override { return false; }
    QString keyringRead(const QString&, std::stop_token) override { return {}; }
    void keyringWrite(const QString&, const QString&) override {}
    void keyringRemove(const QString&) override {}
    SpeechKeyCheck checkSpeechKeys(const Settings&, std::stop_token) override { return {}; }
    QList<SoundSource> soundSources() override { return {}; }
    QByteArray portalScreenshot(std::stop_token, std::chrono::milliseconds) override { return {}; }
};

TEST(WindowSaveTimed, RecognisedPiecesAreOfferedOnlyWhileTheTextIsUnedited)
{
    QTemporaryDir dir;
    CannedRecognitions canned;
    // The lambda captures canned by reference; canned is declared before window, so it outlives
    // the runner the window ends up holding.
    auto runner = std::make_unique<RecognitionRunner>(
        Settings(), [&canned]() -> Recognitions& { return canned; });
    // Taken before the move, because the unique_ptr is empty afterwards; the test later changes
    // the runner's settings through it.
    RecognitionRunner* settingsHolder = runner.get();
    ScriptedWindow window(std::move(runner));
    window.window->show();
    window.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window.get()));
    QSignalSpy finished(window.window.get(), &MainWindow::recognitionFinished);
    window.dialogs->recordingAnswer = dir.filePath(QStringLiteral("talk.wav"));
    // The recording is never created on disk, and CannedSession never reads it.
    window.window->recognizeChosenRecording();
    // The signal may already have fired before the spy waits, and wait would then run out its
    // time; checking count() first covers that.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(15000));
    // The pieces are joined with no separator: "第一句" followed by "second <b>".
    ASSERT_EQ(window.ui.mmo1->toPlainText(), QStringLiteral("第一句second <b>"));

    const RecognitionResult result = cannedResult(dir.filePath(QStringLiteral("talk.wav")));
    // With timed pieces, Ctrl+S offers these four filters in this order.
    const QStringList timed = {QStringLiteral("文本文件 (*.txt)"),
                               QStringLiteral("字幕 SRT (*.srt)"), QStringLiteral("WebVTT (*.vtt)"),
                               QStringLiteral("JSON (*.json)")};
    // The first piece lasts 0.75 s (0.5 to 1.25), so the expected SRT shows it from 0.5 to 1.5 s;
    // the VTT and JSON cases are compared with toVtt and speechJson on the same result.
    const struct
    {
        QString filter;
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {timed[0], "talk.txt", QStringLiteral("第一句second <b>").toUtf8()},
        // The short first cue stays up to 1 s.
        {timed[1], "talk.srt",
         QStringLiteral("1\n00:00:00,500 --> 00:00:01,500\n第一句\n\n"
                        "2\n00:00:02,000 --> 00:00:03,500\nsecond <b>\n\n")
             .toUtf8()},
        {timed[2], "talk.vtt", toVtt(result.pieces)},
        {timed[3], "talk.json", speechJson(result)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has no suffix; the chosen filter supplies it, giving talk.txt, talk.srt,
        // talk.vtt and talk.json.
        window.dialogs->saveAnswer = dir.filePath(QStringLiteral("talk"));
        window.dialogs->saveFilterAnswer = c.filter;
        QTest::keyClick(window.ui.mmo1, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(window.dialogs->offeredSaveFilters, timed);
        EXPECT_EQ(contentsOf(dir.filePath(QLatin1String(c.name))), c.bytes);
    }

    // Cues are shaped as the settings say when saving (here as the settings
    // dialog would leave them after the recognition).
    Settings narrow;
    // With 8 characters per cue, "second <b>" (10 characters) is split at its space into "second"
    // and "<b>", while "第一句" (3 characters) stays on one line.
    narrow.set(keys::cueChars, QStringLiteral("8"));
    // Changed on the runner after the recognition has finished, so the expected output shows the
    // cue settings are read when saving.
    settingsHolder->setSettings(narrow);
    window.dialogs->saveAnswer = dir.filePath(QStringLiteral("narrow"));
    window.dialogs->saveFilterAnswer = timed[1];
    QTest::keyClick(window.ui.mmo1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(contentsOf(dir.filePath(QStringLiteral("narrow.srt"))),
              QStringLiteral("1\n00:00:00,500 --> 00:00:01,500\n第一句\n\n"
                             "2\n00:00:02,000 --> 00:00:03,500\nsecond\n<b>\n\n")
                  .toUtf8());

    // Edited, the text has no times any more: text only.
    window.ui.mmo1->setFocus();
    // One typed character makes the text differ from what was recognised.
    QTest::keyClicks(window.ui.mmo1, QStringLiteral("!"));
    window.dialogs->saveAnswer = dir.filePath(QStringLiteral("edited"));
    // Cleared so no filter is picked by the dialog answer; the text filter is the only one
    // offered.
    window.dialogs->saveFilterAnswer.clear();
    QTest::keyClick(window.ui.mmo1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(window.dialogs->offeredSaveFilters, QStringList{timed[0]});
    EXPECT_TRUE(contentsOf(dir.filePath(QStringLiteral("edited.txt"))).endsWith("!"));
    // No plain message came up for any of the saves in this test.
    EXPECT_TRUE(window.boxes->plainMessages.isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    // Only when the caller chose no platform, and before QApplication is built, so the tests run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
