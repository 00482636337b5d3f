// `quillory listen` through the real program, beside a sound server of its
// own (scripts/test-pulse-session.sh) and a loopback speech service.
#include "support/fixtures.h"
#include "support/livesound.h"
#include "support/loopbackserver.h"
#include "support/processes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

using namespace quillory;
using namespace quillory::test;

namespace {

// Upper bound for every wait on the program: starting, recording, reaching some output, and
// finishing.
constexpr int kWaitMs = 30000;
// A stop asked of a source that gives nothing: meant to take a second at most.
constexpr int kStopMs = 15000;

// Notice the program writes to standard error when its source yields no sound data; the tests
// count how often it appears rather than only whether it does.
const QString kNoSound = QStringLiteral("麦克风没有声音数据");

// Each test gets a temporary directory, a loopback speech service that answers each request with
// the tone it hears, and an ini file pointing the program at that service; the process is driven
// through m_process.
class LiveCommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the live sound session there is no source to record from, so the whole test is
        // skipped rather than failed.
        if (!LiveFeed::available())
            GTEST_SKIP() << "needs scripts/test-pulse-session.sh";
        ASSERT_TRUE(m_dir.isValid());
        // Default handler with no delays; tests that need slow or failing answers replace it
        // before starting the program.
        m_service.setHandler(toneSpeechService());
        // Both the token and the speech endpoints go to the same loopback URL, so every request
        // the program makes is recorded by m_service.
        m_config = writeFile(m_dir, QStringLiteral("quillory.ini"),
                             "[endpoints]\nspeech_token = " + m_service.baseUrl().toUtf8() +
                                 "\nspeech = " + m_service.baseUrl().toUtf8() +
                                 "\n[network]\nidle_timeout = 30\n");
    }

    // Starts `quillory --config FILE listen ARGS...` with the keys in its
    // environment and the sound server's in its own.
    void start(const QStringList& arguments, const QByteArray& pulseServer = {})
    {
        // Cleared so that a case run in a loop sees only its own run's text.
        m_out.clear();
        m_err.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLORY_SPEECH_API_KEY"), kSpeechApiKey);
        env.insert(QStringLiteral("QUILLORY_SPEECH_SECRET_KEY"), kSpeechSecretKey);
        // A bus address with no socket behind it, so the program cannot reach the host's session
        // bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        // An empty argument keeps the inherited PULSE_SERVER, that is, the test session's own
        // server.
        if (!pulseServer.isEmpty())
            env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(pulseServer));
        m_process.setProcessEnvironment(env);
        m_process.start(
            QStringLiteral(QUILLORY_BINARY),
            QStringList{QStringLiteral("--config"), m_config, QStringLiteral("listen")} +
                arguments);
        // ASSERT in a void helper returns only from start, not from the test; the caller goes on
        // regardless.
        ASSERT_TRUE(m_process.waitForStarted(kWaitMs));
    }

    // Starts listening and feeds the sound once the program records.
    std::unique_ptr<LiveFeed> listenTo(const std::vector<SoundSegment>& sound,
                                       const QStringList& arguments = {})
    {
        // The feed is built first but only started once the program is recording, so no sound is
        // played before the source is open; EXPECT rather than ASSERT lets the feed still be
        // returned.
        start(arguments);
        auto feed = std::make_unique<LiveFeed>(renderSound(sound));
        EXPECT_TRUE(waitFor(someoneRecords)) << "the program never started recording";
        feed->start();
        return feed;
    }

    QString output()
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out;
    }
    // Polls in 20 ms reads until the text turns up or the program exits; the result is checked
    // again afterwards because waitFor may also end by timing out.
    bool errorReaches(const QString& expected)
    {
        waitFor([&] {
            m_process.waitForReadyRead(20);
            m_err += QString::fromUtf8(m_process.readAllStandardError());
            return m_err.contains(expected) || m_process.state() == QProcess::NotRunning;
        });
        return m_err.contains(expected);
    }
    // Only lengths are compared: "440\n660\n880\n" is 12 characters, so this returns once 12 have
    // arrived, and callers then compare the content itself.
    bool outputReaches(const QString& expected)
    {
        return waitFor([&] {
            m_process.waitForReadyRead(20);
            return output().size() >= expected.size() || m_process.state() == QProcess::NotRunning;
        });
    }
    // SIGINT stands in for Ctrl+C; QProcess::terminate would send SIGTERM instead.
    void interrupt() { ::kill(pid_t(m_process.processId()), SIGINT); }
    // Returns the exit code, or -1 if the program did not exit normally; on timeout it records a
    // failure and kills the program so later cases can start.
    int finish(int timeoutMs = kWaitMs)
    {
        if (!m_process.waitForFinished(timeoutMs)) {
            ADD_FAILURE() << "the program did not end";
            m_process.kill();
            m_process.waitForFinished();
        }
        output();
        // With merged channels the error text is already in m_out, so only a separate stream is
        // read here.
        if (m_process.processChannelMode() != QProcess::MergedChannels)
            m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QTemporaryDir m_dir;
    LoopbackServer m_service;
    QString m_config;
    QProcess m_process;
    QString m_out, m_err;
};

// Delaying only the 440 answer by 1500 ms makes the replies arrive out of order, yet the lines
// must keep the spoken order.
TEST_F(LiveCommandLineTest, PrintsPhrasesInSpokenOrderAsTheyArriveAndEndsAtCtrlC)
{
    // The first phrase's answer comes after the others'.
    m_service.setHandler(
        toneSpeechService([](int frequency) { return frequency == 440 ? 1500 : 0; }));
    // A segment with one value is silence and one with two is a tone of that frequency, durations
    // in seconds: tones begin at 0.5, 2.7 and 4.3 s.
    const auto feed = listenTo({{0.5}, {1.2, 440}, {1.0}, {0.6, 660}, {1.0}, {0.8, 880}, {1.2}});
    // Each line is out while the program still listens: flushed as it comes.
    ASSERT_TRUE(outputReaches(QStringLiteral("440\n660\n880\n")));
    // Checked after the text arrived, proving each line is printed while the program is still
    // listening, not at exit.
    EXPECT_EQ(m_process.state(), QProcess::Running);
    EXPECT_EQ(output(), QStringLiteral("440\n660\n880\n"));
    interrupt();
    EXPECT_EQ(finish(), 0) << m_err.toStdString();
    EXPECT_EQ(m_out, QStringLiteral("440\n660\n880\n"));
}

// The 770 tone spans 2.5 to 12.5 s of the sound; with 8 s counted from start, any recording delay
// up to 5.5 s leaves the cut at 2.5 s of sound or later, inside that tone.
TEST_F(LiveCommandLineTest, EndsAfterTheSecondsGivenWithWhatWasHeard)
{
    // Counted from the command's start: the end comes within the second phrase
    // however long the program takes to begin recording, up to 5.5 s.
    const auto feed = listenTo({{0.5}, {1.0, 550}, {1.0}, {10.0, 770}},
                               {QStringLiteral("--seconds"), QStringLiteral("8")});
    EXPECT_EQ(finish(), 0) << m_err.toStdString();
    // The second phrase was cut off by the end, and still recognised.
    EXPECT_EQ(m_out, QStringLiteral("550\n770\n"));
}

TEST_F(LiveCommandLineTest, CtrlCMidPhraseStillPrintsThatPhraseAndASecondOneEndsAtOnce)
{
    const struct
    {
        const char* name;
        int secondAnswerMs; // how long the service takes over the phrase cut off
        int signals;
        int exitCode;
        QString out;
    } cases[] = {
        {"one Ctrl+C", 0, 1, 0, QStringLiteral("550\n770\n")},
        // The second Ctrl+C comes while the phrase is still with the service.
        {"two", 60000, 2, 130, QStringLiteral("550\n")},
    };
    // One fixture serves both cases: m_out is cleared and requests are counted from `earlier`, so
    // the first case's traffic is ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_out.clear();
        m_service.setHandler(toneSpeechService(
            [&](int frequency) { return frequency == 770 ? c.secondAnswerMs : 0; }));
        const size_t earlier = m_service.requests().size();
        const auto feed = listenTo({{0.5}, {1.0, 550}, {1.0}, {5.0, 770}});
        // 3.5 s written means 1 s of the 770 tone, which starts at 2.5 s, has been fed before the
        // interrupt.
        ASSERT_TRUE(feed->waitUntilWritten(3.5, std::chrono::milliseconds(kWaitMs)));
        ASSERT_TRUE(outputReaches(QStringLiteral("550\n")));
        interrupt();
        // Here the service holds the 770 answer for 60 s, so the second signal lands while it is
        // pending; 130 is the usual 128 plus the SIGINT number, and no 770 line is expected.
        if (c.signals == 2) {
            // The phrase cut off goes to the service once the first signal is taken.
            ASSERT_TRUE(waitFor([&] {
                const auto requests = m_service.requests();
                return std::any_of(requests.begin() + long(earlier), requests.end(),
                                   [](const RecordedRequest& request) {
                                       return request.method == "POST" &&
                                              dominantFrequency(request.body) == 770;
                                   });
            }));
            interrupt();
        }
        EXPECT_EQ(finish(), c.exitCode) << m_err.toStdString();
        EXPECT_EQ(m_out, c.out);
    }
}

TEST_F(LiveCommandLineTest, AFailedPhraseIsReportedListeningGoesOnAndTheStatusIsOne)
{
    // Wraps the default handler so that only the 660 phrase gets an error body, still with HTTP
    // status 200.
    m_service.setHandler([tones = toneSpeechService()](const RecordedRequest& request) {
        if (request.method == "POST" && dominantFrequency(request.body) == 660)
            return CannedReply::http(
                200, R"({"err_no":3301,"err_msg":"speech quality error.","sn":"1"})");
        return tones(request);
    });
    const auto feed = listenTo({{0.5}, {0.8, 440}, {1.0}, {0.8, 660}, {1.0}, {0.8, 880}, {1.0}});
    ASSERT_TRUE(outputReaches(QStringLiteral("440\n880\n")));
    interrupt();
    // Status 1 once any phrase failed, even though listening went on and the others were printed.
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(m_out, QStringLiteral("440\n880\n"));
    EXPECT_TRUE(m_err.contains(QStringLiteral("3301"))) << m_err.toStdString();
}

TEST_F(LiveCommandLineTest, TheComputersSoundIsHeardByItsNames)
{
    const std::vector<SoundSegment> sound = {{0.5}, {0.8, 440}, {1.0}, {0.8, 660},
                                             {1.0}, {0.8, 880}, {1.2}};
    // Two names for the output's monitor; each must pick up sound played to the output only.
    for (const QString& device : {QStringLiteral("system"), QStringLiteral("@DEFAULT_MONITOR@")}) {
        SCOPED_TRACE(device.toStdString());
        // Waiting until nothing records keeps the previous run, still shutting down, from
        // satisfying the next someoneRecords check.
        ASSERT_TRUE(waitFor([] { return !someoneRecords(); }));
        start({QStringLiteral("--device"), device});
        ASSERT_TRUE(waitFor(someoneRecords)) << "the program never started recording";
        // Played to the output only: the microphone hears nothing meanwhile.
        const SinkPlayback playing(renderSound(sound));
        ASSERT_TRUE(outputReaches(QStringLiteral("440\n660\n880\n")));
        interrupt();
        EXPECT_EQ(finish(), 0) << m_err.toStdString();
        EXPECT_EQ(m_out, QStringLiteral("440\n660\n880\n"));
    }
}

TEST_F(LiveCommandLineTest, ASourceGivingNothingStillEndsOnTimeAndSaysSoOnce)
{
    const struct
    {
        const char* name;
        bool suspended;
        const char* seconds;
        int notices;
    } cases[] = {
        {"suspended", true, "2", 0},
        // A pipe source with no writer gives nothing at all.
        {"no writer", false, "11", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in an optional so that only the first case suspends the source, which is resumed
        // when the optional is destroyed at the end of the iteration.
        std::optional<SuspendedSource> suspended;
        if (c.suspended)
            suspended.emplace(LiveFeed::sourceName());
        start({QStringLiteral("--seconds"), QLatin1String(c.seconds)});
        // Twice the usual wait, since the second case alone listens for 11 s before stopping.
        EXPECT_EQ(finish(2 * kWaitMs), 0) << m_err.toStdString();
        EXPECT_TRUE(m_out.isEmpty());
        EXPECT_EQ(m_err.count(kNoSound), c.notices) << m_err.toStdString();
        // With no sound, no phrase may ever be sent to the service.
        EXPECT_TRUE(m_service.requests().empty());
    }
}

TEST_F(LiveCommandLineTest, CtrlCEndsListeningToASuspendedSourceWithWhatWasHeard)
{
    // The 550 tone runs from 0.5 to 8.5 s of the sound.
    const auto feed = listenTo({{0.5}, {8.0, 550}});
    // 2.5 s written is 2 s into the tone before the source is suspended.
    ASSERT_TRUE(feed->waitUntilWritten(2.5, std::chrono::milliseconds(kWaitMs)));
    // Resumed before the feed ends, which waits on the pipe meanwhile.
    const SuspendedSource suspended(LiveFeed::sourceName());
    ASSERT_TRUE(errorReaches(kNoSound)) << m_err.toStdString();
    interrupt();
    // The phrase under way is still recognised and printed.
    EXPECT_EQ(finish(kStopMs), 0) << m_err.toStdString();
    EXPECT_EQ(m_out, QStringLiteral("550\n"));
    EXPECT_EQ(m_err.count(kNoSound), 1) << m_err.toStdString();
}

TEST_F(LiveCommandLineTest, ALostSourceEndsListeningWithWhatWasHeardThenItsMessage)
{
    // The first phrase is still with the service when the source goes.
    m_service.setHandler(
        toneSpeechService([](int frequency) { return frequency == 440 ? 3000 : 0; }));
    // A pipe source of its own, so unloading it leaves the shared source of the other tests
    // untouched.
    const QString source = QStringLiteral("quillory_test_lost");
    const QString fifo = m_dir.filePath(QStringLiteral("lost.fifo"));
    const QString module =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
               QStringLiteral("source_name=") + source, QStringLiteral("file=") + fifo,
               QStringLiteral("format=s16le"), QStringLiteral("rate=16000"),
               QStringLiteral("channels=1")});
    // pactl gives the new module's index, empty if loading failed.
    ASSERT_FALSE(module.isEmpty());
    // One stream, so that the message is seen to follow the texts.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    start({QStringLiteral("--device"), source});
    LiveFeed feed(renderSound({{0.5}, {0.8, 440}, {1.0}, {8.0, 660}}), fifo);
    feed.readerMayGo();
    ASSERT_TRUE(waitFor(someoneRecords)) << "the program never started recording";
    feed.start();
    // The 440 answer is held for 3000 ms, so it is still pending when the source disappears.
    ASSERT_TRUE(waitFor([&] {
        const auto requests = m_service.requests();
        return std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& request) {
            return request.method == "POST" && dominantFrequency(request.body) == 440;
        });
    }));
    // A second of the next phrase is heard.
    ASSERT_TRUE(feed.waitUntilWritten(3.3, std::chrono::milliseconds(kWaitMs)));
    // Unloading the module removes the source mid-phrase; the program must still print both texts,
    // then its message, and exit 1.
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_EQ(finish(), 1);
    const QString texts = QStringLiteral("440\n660\n");
    EXPECT_TRUE(m_out.startsWith(texts)) << m_out.toStdString();
    // In the merged stream, whatever follows the two texts is the program's message.
    const QString message = m_out.mid(texts.size());
    EXPECT_TRUE(message.startsWith(QStringLiteral("录音中断："))) << m_out.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("“%1”已断开").arg(source))) << m_out.toStdString();
}

TEST_F(LiveCommandLineTest, NoSourceToListenToIsExitTwoNamingItAndTheSources)
{
    const struct
    {
        const char* name;
        QStringList arguments;
        QByteArray server;
        QStringList named;
    } cases[] = {
        {"unknown device",
         {QStringLiteral("--device"), QStringLiteral("no_such_mic")},
         {},
         {QStringLiteral("no_such_mic"), LiveFeed::sourceName()}},
        {"no server",
         {},
         "unix:/nonexistent/quillory/native",
         {QStringLiteral("unix:/nonexistent/quillory/native"),
          QStringLiteral("找不到任何录音来源")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case points PULSE_SERVER at a socket path that does not exist, so no source
        // can be listed at all.
        start(c.arguments, c.server);
        EXPECT_EQ(finish(), 2);
        EXPECT_TRUE(m_out.isEmpty());
        // The message must name each expected item: the missing device and the available sources,
        // or the server address.
        for (const QString& named : c.named)
            EXPECT_TRUE(m_err.contains(named)) << m_err.toStdString();
        EXPECT_TRUE(m_service.requests().empty());
    }
}

} // namespace
