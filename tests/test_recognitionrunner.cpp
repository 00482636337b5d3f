// The window's runner: a warm-up begun when a capture starts.
#include "window/recognitionrunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace quillory;

namespace {

// A session whose warm-up lasts until the test lets it end, and which notes
// what happened in which order.
class HeldWarmUpSession : public RecognitionSession
{
public:
    // keysAwaited: a lookup of keys waits for its stop (20 s at most), as
    // one does for the keyring's answer, and says in stopSeen whether it came.
    HeldWarmUpSession(bool keysAwaited, std::atomic<int>* stopSeen)
        : m_keysAwaited(keysAwaited), m_stopSeen(stopSeen)
    {
    }
    Settings settings(std::stop_token stop) const override
    {
        if (m_keysAwaited) {
            note(QStringLiteral("keys looked up"));
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
            *m_stopSeen = stop.stop_requested() ? 1 : 0;
        }
        return {};
    }
    void setSettings(const Settings&) override {}
    RecognitionResult recognize(const RecognitionRequest& request, const Settings&,
                                RecognitionEffects&, std::stop_token) override
    {
        note(QStringLiteral("recognize"));
        RecognitionResult result;
        result.file = request.path;
        return result;
    }
    DictationSummary dictate(const Settings&, DictationSink&, std::stop_token,
                             std::stop_token) override
    {
        return {};
    }
    void warmUpPictures(const Settings&) override
    {
        note(QStringLiteral("warm-up begins"));
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
        m_events << QStringLiteral("warm-up ends");
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool waitFor(qsizetype events,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= events; });
    }
    QStringList events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void note(const QString& event) const
    {
        std::lock_guard lock(m_mutex);
        m_events << event;
        m_changed.notify_all();
    }

    const bool m_keysAwaited;
    std::atomic<int>* const m_stopSeen;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_released = false;
    mutable QStringList m_events;
};

class OneSessionRecognitions : public Recognitions
{
public:
    std::unique_ptr<RecognitionSession> newSession(const Settings&) override
    {
        auto made = std::make_unique<HeldWarmUpSession>(keysAwaited, &stopSeen);
        session = made.get();
        return made;
    }
    bool keyringAvailable() override { return false; }
    QString keyringRead(const QString&, std::stop_token) override { return {}; }
    void keyringWrite(const QString&, const QString&) override {}
    void keyringRemove(const QString&) override {}
    SpeechKeyCheck checkSpeechKeys(const Settings&, std::stop_token) override { return {}; }
    QList<SoundSource> soundSources() override { return {}; }
    QByteArray portalScreenshot(std::stop_token, std::chrono::milliseconds) override { return {}; }

    HeldWarmUpSession* session = nullptr;
    bool keysAwaited = false;
    std::atomic<int> stopSeen{-1}; // -1: no lookup ended
};

// The warm-up runs beside the UI thread, once however often it is asked for,
// and the capture's recognition waits for it to end.
TEST(RecognitionRunnerWarmUp, RunsOffTheUiThreadOnceAndTheNextRunWaitsForIt)
{
    OneSessionRecognitions recognitions;
    RecognitionRunner runner(Settings(), [&]() -> Recognitions& { return recognitions; });
    runner.warmUpPictures(); // returns while the warm-up is held
    ASSERT_NE(recognitions.session, nullptr);
    ASSERT_TRUE(recognitions.session->waitFor(1));
    runner.warmUpPictures();

    QSignalSpy finished(&runner, &RecognitionRunner::finished);
    runner.start({RecognitionRequest(RecognitionKind::Picture, QStringLiteral("截图"))});
    EXPECT_TRUE(runner.isRunning());
    runner.warmUpPictures(); // not while a run is under way
    // Given a while to get there, the run has not begun to recognise.
    EXPECT_FALSE(recognitions.session->waitFor(2, std::chrono::milliseconds(300)))
        << recognitions.session->events().join(u',').toStdString();
    recognitions.session->release();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(recognitions.session->events(),
              QStringList({QStringLiteral("warm-up begins"), QStringLiteral("warm-up ends"),
                           QStringLiteral("recognize")}));
}

// A warm-up waiting for the keyring's answer is told to end by a cancel and
// by the runner's end (the window closing): the answer would come through
// the UI thread, which waits for the warm-up there.
TEST(RecognitionRunnerWarmUp, AWarmUpWaitingForKeysEndsAtACancelAndWithTheRunner)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "runner ends");
        OneSessionRecognitions recognitions;
        recognitions.keysAwaited = true;
        {
            RecognitionRunner runner(Settings(), [&]() -> Recognitions& { return recognitions; });
            runner.warmUpPictures();
            ASSERT_NE(recognitions.session, nullptr);
            ASSERT_TRUE(recognitions.session->waitFor(1)); // the lookup is under way
            recognitions.session->release();
            if (cancel) {
                QSignalSpy finished(&runner, &RecognitionRunner::finished);
                runner.start(
                    {RecognitionRequest(RecognitionKind::Picture, QStringLiteral("截图"))});
                ASSERT_TRUE(runner.cancel());
                ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
            }
        }
        EXPECT_EQ(recognitions.stopSeen, 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
