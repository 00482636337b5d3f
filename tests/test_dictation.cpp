/*
 * Tests dictation end to end against a loopback speech service: a MemorySource feeds rendered tone
 * phrases, the test service answers each posted phrase according to its dominant frequency, and
 * Heard records what the FunctionSink is told. Each test runs dictate through DictationTest::run,
 * or directly when it needs its own stop token, then compares the sink log and the returned
 * DictationSummary. The fixture's settings are built from the loopback server's address, and the
 * server's request counts show how many exchanges went out. Phrases are told apart only by pitch,
 * so phrases(n) and the test handlers must agree on 300, 400, 500... Hz.
 */
#include "cancel.h"
#include "error.h"
#include "session.h"
#include "speech/audio/audiosource.h"
#include "speech/dictation.h"
#include "support/fixtures.h"
#include "support/functionsink.h"
#include "support/livesound.h"
#include "support/loopbackserver.h"

#include <QStringList>
#include <future>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Sound held in memory, given 50 ms at a time as fast as it is read.
class MemorySource : public AudioSource
{
public:
    explicit MemorySource(QByteArray samples) : m_samples(std::move(samples)) {}
    int sampleRate() const override { return kTestRate; }
    qint64 estimatedSamples() const override { return -1; }
    // Appends the next 1600 bytes and says whether more remain; mid clips at the end, so the last
    // read may append fewer bytes or none. For 4000 bytes, three reads append 1600, 1600 and 800
    // and return true, true, false. Nothing waits between reads, so sound arrives as fast as
    // dictation asks for it.
    bool readSome(QByteArray& out) override
    {
        ++reads;
        out.append(m_samples.mid(m_at, 1600));
        m_at += 1600;
        return m_at < m_samples.size();
    }
    // Counts calls, so a test can prove that no sound was read at all.
    int reads = 0;

private:
    QByteArray m_samples;
    qsizetype m_at = 0;
};

// Phrases of 0.8 s at 300, 400, 500... Hz, 0.8 s apart.
QByteArray phrases(int count)
{
    // Opens with a 0.3 s segment that has no frequency. Phrase i is 300 + 100·i Hz, so phrases(5)
    // gives 300, 400, 500, 600 and 700 Hz, which is how the test services know which phrase they
    // are hearing.
    std::vector<SoundSegment> segments{{0.3}};
    for (int i = 0; i < count; ++i) {
        segments.push_back({0.8, 300.0 + 100 * i});
        segments.push_back({0.8});
    }
    return renderSound(segments);
}

// Keeps texts, failures and counts in arrival order in one log, so their interleaving can be
// checked; level callbacks are only counted, because their values vary.
struct Heard
{
    QStringList log; // "text N: ...", "failed N: ...", "count N"
    int levels = 0;

    // The callbacks capture this, so the Heard must stay where it is while the sink is in use;
    // m_heard = Heard() resets the member in place and keeps the pointer valid.
    FunctionSink sink()
    {
        FunctionSink sink;
        sink.onText = [this](int index, const QString& text) {
            log << QStringLiteral("text %1: %2").arg(index).arg(text);
        };
        sink.onFailed = [this](int index, const QString& message) {
            log << QStringLiteral("failed %1: %2").arg(index).arg(message);
        };
        sink.onLevel = [this](double) { ++levels; };
        sink.onCount = [this](int count) { log << QStringLiteral("count %1").arg(count); };
        return sink;
    }
};

class DictationTest : public ::testing::Test
{
protected:
    // m_service is declared before m_settings, so the server already exists when its baseUrl is
    // used here.
    DictationTest()
        : m_settings(
              loopbackSettings(m_service.baseUrl(), m_service.baseUrl(), {}, m_service.baseUrl()))
    {
    }

    // Runs a dictation on a thread of its own, waiting for it boundedly.
    DictationSummary run(AudioSource& source, std::stop_token abort = {})
    {
        // Each run gets a fresh Session made from the settings as they stand when it starts.
        Session session(m_settings);
        FunctionSink sink = m_heard.sink();
        // dictate runs on a thread of its own so that a hang becomes a test failure. On timeout
        // the process is aborted, because the std::async future's destructor would otherwise block
        // on the hung thread.
        auto done = std::async(std::launch::async,
                               [&] { return dictate(source, m_settings, session, sink, abort); });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the dictation did not end";
            std::abort();
        }
        return done.get();
    }

    // Only POSTs are counted; the abort test lets GETs through to the usual service and stalls
    // only POSTs.
    int speechRequests() const { return m_service.requestCount("POST"); }

    LoopbackServer m_service;
    Settings m_settings;
    Heard m_heard;
};

TEST_F(DictationTest, DeliversTextsInSpokenOrderWhenAnswersComeOutOfOrder)
{
    // The first phrase is answered last of all.
    m_service.setHandler(
        toneSpeechService([](int frequency) { return frequency == 300 ? 1500 : 0; }));
    // With three phrases in flight at once, the delayed 300 Hz answer arrives after those for 400
    // and 500 Hz; the log must still show text 0 first, with each count straight after its text.
    m_settings.set(keys::parallel, QStringLiteral("3"));
    MemorySource source(phrases(3));

    const DictationSummary outcome = run(source);

    EXPECT_EQ(m_heard.log, QStringList({"text 0: 300", "count 1", "text 1: 400", "count 2",
                                        "text 2: 500", "count 3"}));
    EXPECT_EQ(outcome.phrases, 3);
    EXPECT_EQ(outcome.recognised, 3);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_GT(m_heard.levels, 0);
    // One token for the session, one exchange per phrase.
    EXPECT_EQ(m_service.requests().size(), 4u);
}

// In the expected logs a "failed N" without a colon is compared only up to the first colon, so the
// full message is pinned down only in the first case. The message numbers phrases from 1 while the
// index counts from 0. In the second case 300 and 400 Hz fail, 500 succeeds and resets the run,
// then only two more fail, so listening goes on.
TEST_F(DictationTest, NamesAFailedPhraseAndGoesOnUntilThreeFailInARow)
{
    const struct
    {
        const char* name;
        std::vector<int> failing; // tones the service refuses
        QStringList log;
        bool stopped;
    } cases[] = {
        {"one failure",
         {400},
         {"text 0: 300", "count 1",
          "failed 1: 第 2 句识别失败：语音识别服务报告失败（err_no = 3301，err_msg = speech "
          "quality "
          "error.）。",
          "text 2: 500", "count 2", "text 3: 600", "count 3", "text 4: 700", "count 4"},
         false},
        {"two in a row, then a success resets the run",
         {300, 400, 600, 700},
         {"failed 0", "failed 1", "text 2: 500", "count 1", "failed 3", "failed 4"},
         false},
        {"three in a row stop listening",
         {400, 500, 600},
         {"text 0: 300", "count 1", "failed 1", "failed 2", "failed 3"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_heard = Heard();
        // The handler is given its own copy of the tones, independent of the loop variable.
        const std::vector<int> failing = c.failing;
        // Refused phrases get HTTP 200 with an error in the JSON body, so failure has to be read
        // from the body rather than the status; every other request goes to the usual tone
        // service.
        m_service.setHandler([failing](const RecordedRequest& request) {
            const int frequency = dominantFrequency(request.body);
            if (request.method == "POST" &&
                std::find(failing.begin(), failing.end(), frequency) != failing.end())
                return CannedReply::http(
                    200, R"({"err_no":3301,"err_msg":"speech quality error.","sn":"1"})");
            return toneSpeechService()(request);
        });
        MemorySource source(phrases(5));
        const DictationSummary outcome = run(source);

        QStringList log = m_heard.log;
        // Trimming happens only when the lengths match, so a log of the wrong length is compared
        // untouched and the mismatch shows in full. section(':', 0, 0) turns "failed 3: ..." into
        // "failed 3".
        if (c.log.size() == log.size())
            for (int i = 0; i < log.size(); ++i)
                if (c.log[i].startsWith(QStringLiteral("failed")) && !c.log[i].contains(u':'))
                    log[i] = log[i].section(u':', 0, 0);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(outcome.stoppedByFailures, c.stopped);
        EXPECT_EQ(outcome.failed, int(c.failing.size()));
        if (c.stopped) {
            // In the stopping case 400, 500 and 600 Hz fail, so the third failure in a row is the
            // fourth phrase (index 3), and 700 Hz is never reported.
            EXPECT_TRUE(outcome.lastFailure.startsWith(QStringLiteral("第 4 句识别失败：")));
        }
    }
}

TEST_F(DictationTest, AbortEndsAtOnceWithCancelledEvenWhileTheServiceHangs)
{
    // GETs are answered normally, but every POST stalls, so both phrases are left waiting for
    // answers that never come.
    m_service.setHandler([](const RecordedRequest& request) {
        return request.method == "GET" ? toneSpeechService()(request) : CannedReply::stalled();
    });
    MemorySource source(phrases(2));
    std::stop_source abort;
    Session session(m_settings);
    FunctionSink sink = m_heard.sink();
    // The result is discarded because the call is expected to throw Cancelled.
    auto done = std::async(std::launch::async,
                           [&] { dictate(source, m_settings, session, sink, abort.get_token()); });
    // Bounded: both phrases out and waiting for their answers.
    for (int i = 0; i < 1000 && speechRequests() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above tries up to 1000 times at 10 ms, so about 10 s, before this check.
    ASSERT_EQ(speechRequests(), 2);
    abort.request_stop();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(done.get(), Cancelled);
    // No text, failure or count may reach the sink once the dictation is cancelled.
    EXPECT_TRUE(m_heard.log.isEmpty());
}

TEST_F(DictationTest, AMissingKeyIsToldBeforeAnyListening)
{
    Credentials none;
    m_settings.setCredentials(none);
    MemorySource source(phrases(1));
    Session session(m_settings);
    // The session gets an empty lookup, so it has no other way of finding a key.
    session.setCredentialLookup({});
    FunctionSink sink = m_heard.sink();
    EXPECT_THROW(dictate(source, m_settings, session, sink), SettingsError);
    // SettingsError must come before any sound is read and before any request, the token exchange
    // included.
    EXPECT_EQ(source.reads, 0);
    EXPECT_TRUE(m_service.requests().empty());
}

} // namespace
