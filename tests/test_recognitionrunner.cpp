// The window's runner: a warm-up begun when a capture starts.
#include "window/recognitionrunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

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
    Settings settings(std::stop_token) const override { return {}; }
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
    bool waitFor(qsizetype events)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return m_events.size() >= events; });
    }
    QStringList events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void note(const QString& event)
    {
        std::lock_guard lock(m_mutex);
        m_events << event;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    QStringList m_events;
};

class OneSessionRecognitions : public Recognitions
{
public:
    std::unique_ptr<RecognitionSession> newSession(const Settings&) override
    {
        auto made = std::make_unique<HeldWarmUpSession>();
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
    recognitions.session->release();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(recognitions.session->events(),
              QStringList({QStringLiteral("warm-up begins"), QStringLiteral("warm-up ends"),
                           QStringLiteral("recognize")}));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
