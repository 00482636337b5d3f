// Runs beside a sound server of its own (scripts/test-pulse-session.sh).
#include "error.h"
#include "session.h"
#include "speech/audio/livesource.h"
#include "speech/dictation.h"
#include "support/fixtures.h"
#include "support/functionsink.h"
#include "support/livesound.h"
#include "support/loopbackserver.h"

#include <QStringList>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Runs listen without a window, against the live test source and the loopback service, collecting
// each delivered text in m_texts.
class LiveDictationTest : public ::testing::Test
{
protected:
    // m_service must be declared before m_settings because members are initialized in declaration
    // order and the settings use its address; toneSpeechService is the default handler, which
    // tests may replace.
    LiveDictationTest()
        : m_settings(
              loopbackSettings(m_service.baseUrl(), m_service.baseUrl(), {}, m_service.baseUrl()))
    {
        m_service.setHandler(toneSpeechService());
    }

    void SetUp() override
    {
        if (!LiveFeed::available())
            GTEST_SKIP() << "needs scripts/test-pulse-session.sh";
    }

    // Listens on a thread of its own while sound is fed; stopListening once
    // the feed has reached stopAt seconds. Every wait is bounded.
    DictationSummary listenTo(const std::vector<SoundSegment>& sound, double stopAt,
                              const QString& device = {})
    {
        // listen runs on another thread via std::async, and every local here is captured by
        // reference, so this function must not return while that thread runs.
        Session session(m_settings);
        std::stop_source stopListening;
        std::promise<void> opened;
        FunctionSink sink;
        // onText is called from the listening thread, so m_texts is appended under m_mutex; each
        // entry reads "index: text", for example "0: 440".
        sink.onText = [this](int index, const QString& text) {
            std::lock_guard lock(m_mutex);
            m_texts << QStringLiteral("%1: %2").arg(index).arg(text);
        };
        // The first level report shows the source is open; std::exchange lets set_value run once
        // only, since a second call on the promise would throw.
        sink.onLevel = [&, first = true](double) mutable {
            if (std::exchange(first, false))
                opened.set_value();
        };
        LiveFeed feed(renderSound(sound));
        auto done = std::async(std::launch::async, [&] {
            return listen(device, m_settings, session, sink, stopListening.get_token());
        });
        // The sound starts once the source hears the silence before it.
        if (opened.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            feed.start();
            // Returns once stopAt seconds of the sound have been written, waiting at most 60 s.
            EXPECT_TRUE(feed.waitUntilWritten(stopAt, std::chrono::seconds(60)));
        } else {
            ADD_FAILURE() << "the live source did not open";
        }
        // request_stop asks listen to end; if it hasn't within 30 s the test aborts, because the
        // std::async future would otherwise block forever in its destructor.
        stopListening.request_stop();
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the dictation did not end";
            std::abort();
        }
        return done.get();
    }

    // Counts the POSTs the loopback server recorded, which are the speech requests.
    int speechRequests() const { return m_service.requestCount("POST"); }

    LoopbackServer m_service;
    Settings m_settings;
    std::mutex m_mutex;
    QStringList m_texts;
};

TEST_F(LiveDictationTest, CutsPhrasesInThePausesAndDeliversThemInSpokenOrder)
{
    // The first phrase's answer comes after the second's.
    m_service.setHandler(
        toneSpeechService([](int frequency) { return frequency == 440 ? 1500 : 0; }));
    // The segments add up to 7.2 s, the stop point, so all the sound plays. The 0.3 s gap does not
    // split the two 660 Hz tones: they form one 1.5 s phrase, which is why three phrases are
    // expected.
    const DictationSummary outcome = listenTo(
        {{0.5}, {1.2, 440}, {1.0}, {0.6, 660}, {0.3}, {0.6, 660}, {1.0}, {0.8, 880}, {1.2}}, 7.2);
    // Although the 440 Hz answer arrives last, the texts come in spoken order with indexes 0 to 2.
    EXPECT_EQ(m_texts, QStringList({"0: 440", "1: 660", "2: 880"}));
    EXPECT_EQ(outcome.recognised, 3);
    // Each phrase went whole: its sound and at most 0.3 s either side.
    const auto requests = m_service.requests();
    for (const auto& request : requests) {
        if (request.method != "POST")
            continue;
        // Body bytes over 2 bytes a sample and kTestRate samples a second give the seconds sent;
        // for the 0.8 s phrase at 880 Hz the accepted range is 0.75 to 1.5 s.
        const double seconds = request.bodyLength / 2.0 / kTestRate;
        const int frequency = dominantFrequency(request.body);
        const double spoken = frequency == 440 ? 1.2 : frequency == 660 ? 1.5 : 0.8;
        EXPECT_GE(seconds, spoken - 0.05) << frequency;
        EXPECT_LE(seconds, spoken + 0.7) << frequency;
        EXPECT_EQ(request.header("Content-Type"), "audio/pcm; rate=16000");
    }
}

TEST_F(LiveDictationTest, StoppingMidPhraseStillDeliversWhatWasHeard)
{
    // Stopping at 4.0 s cuts the 5 s tone at 770 Hz after 1.5 s; that partial phrase is still sent
    // and delivered as the second text.
    const DictationSummary outcome = listenTo({{0.5}, {1.0, 550}, {1.0}, {5.0, 770}}, 4.0);
    EXPECT_EQ(m_texts, QStringList({"0: 550", "1: 770"}));
    EXPECT_EQ(outcome.phrases, 2);
}

TEST_F(LiveDictationTest, SilenceAndRoomNoiseSendNothing)
{
    // The sound lasts 4.02 s and the stop comes at 4.0 s; the 0.02 s burst between the longer
    // stretches must not count as a phrase.
    const DictationSummary outcome =
        listenTo({{1.5, 0, 0, -50}, {0.02, 440, -6, -50}, {2.5, 0, 0, -50}}, 4.0);
    EXPECT_EQ(outcome.phrases, 0);
    EXPECT_TRUE(m_service.requests().empty()); // not even a token
    EXPECT_TRUE(m_texts.isEmpty());
}

TEST_F(LiveDictationTest, ListsTheServersSourcesWithTheDefaultFirst)
{
    // listLiveSources asks the running sound server; the test source must come first and be
    // flagged as the default.
    const QList<SoundSource> sources = listLiveSources();
    ASSERT_FALSE(sources.isEmpty());
    EXPECT_EQ(sources.first().name, LiveFeed::sourceName());
    EXPECT_TRUE(sources.first().isDefault);
}

TEST_F(LiveDictationTest, NamesEachOutputsMonitorAsTheSoundItPlays)
{
    const QList<SoundSource> sources = listLiveSources();
    const QString monitor = SinkPlayback::sinkName() + QStringLiteral(".monitor");
    const auto heard = std::find_if(sources.begin(), sources.end(), [&](const SoundSource& source) {
        return source.name == monitor;
    });
    ASSERT_NE(heard, sources.end());
    EXPECT_EQ(heard->description, QStringLiteral("系统声音：") + SinkPlayback::sinkDescription());
    EXPECT_TRUE(heard->isMonitor);
    EXPECT_TRUE(heard->isSystemSound); // the only output is the default one
    EXPECT_FALSE(sources.first().isMonitor);
    EXPECT_FALSE(sources.first().isSystemSound);
}

TEST_F(LiveDictationTest, TheServersOwnNameForItsDefaultSourceIsTaken)
{
    // The server's own name for its default source is passed as the device and must reach the test
    // source, giving one phrase.
    listenTo({{0.5}, {1.0, 550}, {1.0}}, 2.5, QStringLiteral("@DEFAULT_SOURCE@"));
    EXPECT_EQ(m_texts, QStringList({"0: 550"}));
}

TEST_F(LiveDictationTest, AnUnknownDeviceOrNoServerIsAnErrorNamingItAndTheSources)
{
    const struct
    {
        const char* name;
        QString device;
        QByteArray server; // PULSE_SERVER, when set
        QStringList named;
    } cases[] = {
        {"unknown device",
         QStringLiteral("no_such_mic"),
         {},
         {QStringLiteral("no_such_mic"), LiveFeed::sourceName(), QStringLiteral("可用的来源")}},
        {"no server",
         {},
         "unix:/nonexistent/quillory/native",
         {QStringLiteral("unix:/nonexistent/quillory/native"),
          QStringLiteral("找不到任何录音来源")}},
    };
    // Every expected string must appear in the Error's message; PULSE_SERVER is unset after each
    // case so it affects that case only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.server.isEmpty())
            qputenv("PULSE_SERVER", c.server);
        try {
            // openLiveSource must throw here; reaching the next line means it returned normally.
            openLiveSource(c.device, {});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            for (const QString& named : c.named)
                EXPECT_TRUE(error.message().contains(named)) << error.message().toStdString();
        }
        qunsetenv("PULSE_SERVER");
    }
}

} // namespace
