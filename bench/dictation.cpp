// Dictation figures, against a loopback speech service.
//   bench_dictation latency [PHRASES]   end of a phrase to its text (needs
//                                       scripts/test-pulse-session.sh)
//   bench_dictation silence [SECONDS]   CPU while listening to a quiet room (same)
//   bench_dictation memory [MINUTES] [DELAY_MS]
//                                       peak memory for that much sound, read
//                                       as fast as it is taken, against a
//                                       service that takes DELAY_MS a phrase

#include "speech/dictation.h"
#include "session.h"
#include "speech/audio/audiosource.h"
#include "support/fixtures.h"
#include "support/functionsink.h"
#include "support/livesound.h"
#include "support/loopbackserver.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <vector>

using namespace quillory;
using namespace quillory::test;
using Clock = std::chrono::steady_clock;

namespace {

// Adds user and system CPU time for the whole process, across all its threads, so the thread that
// feeds the sound counts as well; the microsecond parts are summed before dividing, e.g. 1 s
// 500000 µs user plus 0 s 700000 µs system gives 1 + 1.2 = 2.2 s.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ru_maxrss is a high-water mark for the whole process (kibibytes on Linux), so it never goes down
// between two reads.
long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Settings settingsFor(const LoopbackServer& service)
{
    // Every URL handed to loopbackSettings is the one loopback server's, so each request the run
    // makes reaches that server and its handler.
    return loopbackSettings(service.baseUrl(), service.baseUrl(), {}, service.baseUrl());
}

// Listens to the test sound server while feed plays; returns once stopAt
// seconds of it have been written and the dictation has ended.
void listenWhileFeeding(const Settings& settings, LiveFeed& feed, double stopAt,
                        const FunctionSink& given, const std::function<void()>& onStart)
{
    Session session(settings);
    std::stop_source stop;
    std::promise<void> opened;
    FunctionSink sink = given;
    // Replaces any onLevel the caller gave; the first level reported shows that the live source is
    // open, and std::exchange makes sure set_value runs once, since a second call on the same
    // promise would throw.
    sink.onLevel = [&, first = true](double) mutable {
        if (std::exchange(first, false))
            opened.set_value();
    };
    // listen blocks until stop is requested, so it runs on its own thread; its lambda captures
    // these locals by reference, and done.get() below keeps them alive until it has returned.
    auto done = std::async(std::launch::async, [&] {
        return listen(QString(), settings, session, sink, stop.get_token());
    });
    // Without a first level within 10 s, the whole process ends with status 1.
    if (opened.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "the live source did not open\n");
        std::exit(1);
    }
    // Feeding begins only after the source has reported a level, and onStart runs right after it,
    // which is where silence() starts its measurements.
    feed.start();
    if (onStart)
        onStart();
    // Blocks until stopAt seconds of the feed have been written, for at most 30 minutes; get()
    // then waits for listen to return and passes on any exception it threw.
    feed.waitUntilWritten(stopAt, std::chrono::minutes(30));
    stop.request_stop();
    done.get();
}

int latency(int phrases)
{
    LoopbackServer service;
    service.setHandler(toneSpeechService());
    // Half a second of lead-in, then per phrase 0.8 s of tone and 1.5 s of pause; with 2 phrases
    // the tones end at 1.3 s and 3.6 s (the values in ends) and at reaches 5.1 s, so the wait
    // covers the last pause too.
    std::vector<SoundSegment> sound{{0.5}};
    std::vector<double> ends;
    double at = 0.5;
    for (int i = 0; i < phrases; ++i) {
        sound.push_back({0.8, 300.0 + 20 * i});
        sound.push_back({1.5});
        at += 0.8;
        ends.push_back(at);
        at += 1.5;
    }
    LiveFeed feed(renderSound(sound));
    std::mutex mutex;
    std::vector<Clock::time_point> arrived;
    FunctionSink sink;
    // Called on the listening thread, hence the lock; only the arrival time is kept, and the i-th
    // arrival is paired with the i-th phrase.
    sink.onText = [&](int, const QString&) {
        std::lock_guard lock(mutex);
        arrived.push_back(Clock::now());
    };
    listenWhileFeeding(settingsFor(service), feed, at, sink, {});
    if (int(arrived.size()) != phrases) {
        std::fprintf(stderr, "%zu texts for %d phrases\n", arrived.size(), phrases);
        return 1;
    }
    std::vector<double> seconds;
    // Latency is the arrival time minus the moment the feed wrote that phrase's last sample.
    for (int i = 0; i < phrases; ++i)
        seconds.push_back(
            std::chrono::duration<double>(arrived[size_t(i)] - feed.writtenAt(ends[size_t(i)]))
                .count());
    // After sorting, index size / 2 is the median, or the upper middle value for an even count: 20
    // phrases give index 10.
    std::sort(seconds.begin(), seconds.end());
    std::printf("end of phrase to text over %d phrases: median %.3f s, min %.3f s, max %.3f s\n",
                phrases, seconds[seconds.size() / 2], seconds.front(), seconds.back());
    return 0;
}

int silence(double seconds)
{
    LoopbackServer service;
    service.setHandler(toneSpeechService());
    // A quiet room: noise at -60 dBFS, all the way through.
    LiveFeed feed(renderSound({{seconds + 1, 0, 0, -60}}));
    double cpuAtStart = 0;
    Clock::time_point start;
    listenWhileFeeding(settingsFor(service), feed, seconds, {}, [&] {
        cpuAtStart = cpuSeconds();
        start = Clock::now();
    });
    // Measured after the dictation has ended, so the wall time includes its shutdown; e.g. 0.6 s
    // of CPU over 30 s prints 2.00%.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("CPU while listening to %.0f s of a quiet room: %.2f%% of one core "
                "(feeding thread included), %zu requests\n",
                wall, 100 * (cpuSeconds() - cpuAtStart) / wall, service.requests().size());
    return 0;
}

// Phrases of 20 s of tone with 1 s pauses, made as they are read, as fast as
// they are read.
class GeneratedSource : public AudioSource
{
public:
    explicit GeneratedSource(qint64 samples) : m_samples(samples) {}
    int sampleRate() const override { return kTestRate; }
    qint64 estimatedSamples() const override { return -1; }
    bool readSome(QByteArray& out) override
    {
        // At most 800 samples a call, fewer at the end, none once all are out.
        const qint64 count = qMin<qint64>(800, m_samples - m_at);
        for (qint64 i = 0; i < count; ++i, ++m_at) {
            // A 21-second cycle: 20 s of a 440 Hz sine at amplitude 8000, then 1 s of zeros.
            const bool speaking = m_at % (21 * kTestRate) < 20 * kTestRate;
            const qint16 sample =
                speaking ? qint16(8000 * std::sin(2 * M_PI * 440 * m_at / kTestRate)) : 0;
            // Each 16-bit sample is appended as its two bytes in the machine's own order.
            out.append(reinterpret_cast<const char*>(&sample), 2);
        }
        // The call that produces the last samples already returns false.
        return m_at < m_samples;
    }

private:
    qint64 m_samples;
    qint64 m_at = 0;
};

int memory(double minutes, int delayMs)
{
    LoopbackServer service;
    service.setKeepBodies(false);
    // GET requests get a token reply at once; every other request gets a result after delayMs.
    service.setHandler([delayMs](const RecordedRequest& request) {
        if (request.method == "GET")
            return CannedReply::http(200, R"({"access_token":"t","expires_in":2592000})");
        CannedReply reply = CannedReply::http(200, R"({"err_no":0,"result":["ok"]})");
        reply.delayMs = delayMs;
        return reply;
    });
    const Settings settings = settingsFor(service);
    Session session(settings);
    // minutes of sound at kTestRate samples a second, e.g. 60 minutes give 3600 seconds' worth of
    // samples.
    GeneratedSource source(qint64(minutes * 60 * kTestRate));
    // The peak before the dictation, printed beside the peak after it so that the dictation's
    // growth can be read off.
    const long before = peakKib();
    const auto start = Clock::now();
    FunctionSink sink;
    // dictate reads the source directly, as fast as readSome returns, not at the pace of live
    // sound.
    const DictationSummary outcome = dictate(source, settings, session, sink);
    std::printf("%.0f minutes of sound, %d phrases, service %d ms a phrase: %.0f s, "
                "peak memory %.1f MiB (%.1f MiB before)\n",
                minutes, outcome.recognised, delayMs,
                std::chrono::duration<double>(Clock::now() - start).count(), peakKib() / 1024.0,
                before / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Missing numbers fall back to 20 phrases, 30 s, 60 minutes and 2000 ms; atoi and atof turn a
    // non-number into 0; a missing or unknown mode prints the usage and returns 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "latency")
        return latency(argc > 2 ? std::atoi(argv[2]) : 20);
    if (mode == "silence")
        return silence(argc > 2 ? std::atof(argv[2]) : 30);
    if (mode == "memory")
        return memory(argc > 2 ? std::atof(argv[2]) : 60, argc > 3 ? std::atoi(argv[3]) : 2000);
    std::fprintf(stderr, "usage: bench_dictation latency [PHRASES] | silence [SECONDS] | "
                         "memory [MINUTES] [DELAY_MS]\n");
    return 2;
}
