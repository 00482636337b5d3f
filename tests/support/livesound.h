#pragma once

#include "support/loopbackserver.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quillory::test {

// A stretch of test sound at 16 kHz: a tone (frequency 0: none) at a level
// in dBFS, over seeded white noise at noiseDb (none below -100).
struct SoundSegment
{
    double seconds = 0;
    double frequency = 0;
    double toneDb = -12;
    double noiseDb = -120;
};

inline constexpr int kTestRate = 16000;

// The segments one after another, as 16-bit mono samples.
QByteArray renderSound(const std::vector<SoundSegment>& segments);

// The tone of a phrase the loopback speech service received: the frequency
// (zero crossings of its loud samples), rounded to 10 Hz.
int dominantFrequency(const QByteArray& samples);

// A handler for a LoopbackServer that acts as both speech services: a token
// for every GET, and for every POST the text "<frequency>" of the tone it
// carries, after delayFor(frequency) ms.
std::function<CannedReply(const RecordedRequest&)>
toneSpeechService(std::function<int(int frequency)> delayFor = {});

// Whether something records from the test sound server now.
bool someoneRecords();

// Writes into the test sound server's pipe (scripts/test-pulse-session.sh) at
// the pace of real time, from a thread of its own: the samples' first 20 ms
// over and over until start() (a quiet room, or its noise), then the samples, then silence again
// until destroyed (or for at most two minutes). The server drops what no one records, so the
// samples are started once a reader is known to hear the silence.
class LiveFeed
{
public:
    // fifo: the pipe of another pipe source (default: the server's default's).
    explicit LiveFeed(QByteArray samples, const QString& fifo = {});
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    void start();
    // The pipe's reader (the source) may go away: writing then ends quietly.
    void readerMayGo() { m_readerMayGo = true; }

    // Whether the tests run beside the test sound server.
    static bool available();
    static QString sourceName();

    // Waits (at most timeout) until the first seconds of the samples are
    // written; false on time-out.
    bool waitUntilWritten(double seconds, std::chrono::milliseconds timeout) const;
    // When the sample at seconds was written (after waitUntilWritten).
    std::chrono::steady_clock::time_point writtenAt(double seconds) const;

private:
    void run();
    bool writeAll(int fd, const QByteArray& bytes) const;

    QByteArray m_samples;
    QByteArray m_fifo;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_readerMayGo{false};
    std::chrono::steady_clock::time_point m_start; // set before m_written moves
    std::atomic<qint64> m_written{0};              // bytes of the samples
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs pactl against the test sound server; its standard output, trimmed, or
// a test failure when it fails or takes longer than a bounded wait.
QString pactl(const QStringList& arguments);

// Plays samples into the test sound server's output (the null sink) through
// pacat, at the pace of real time, from now until they are over or this is
// destroyed: what its monitor, "the computer's sound", hears.
class SinkPlayback
{
public:
    explicit SinkPlayback(const QByteArray& samples);
    ~SinkPlayback();
    SinkPlayback(const SinkPlayback&) = delete;
    SinkPlayback& operator=(const SinkPlayback&) = delete;

    static QString sinkName();
    static QString sinkDescription();

private:
    QTemporaryFile m_file;
    QProcess m_pacat;
};

// Suspends a source of the test sound server for as long as it lives, as a
// sleeping microphone is: a stream recording it gets nothing at all.
class SuspendedSource
{
public:
    explicit SuspendedSource(QString name);
    ~SuspendedSource();
    SuspendedSource(const SuspendedSource&) = delete;
    SuspendedSource& operator=(const SuspendedSource&) = delete;

private:
    QString m_name;
};

} // namespace quillory::test
