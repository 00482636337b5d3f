/*
 * Sound fixtures for dictation tests on the test sound server. renderSound synthesises mono 16-bit
 * little-endian samples from segments, dominantFrequency estimates a tone back from such samples,
 * and toneSpeechService answers recognition requests with that frequency as the text. LiveFeed
 * writes samples into the server's pipe from its own thread at real-time pace, and SinkPlayback
 * plays them into a sink through pacat. SuspendedSource suspends a source for its lifetime, and
 * pactl and someoneRecords query the server. Pipe, source and sink come from environment
 * variables.
 */
#include "support/livesound.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace quillory::test {

namespace {

// Each chunk is 20 ms: kTestRate/50 samples at 2 bytes each.
constexpr int kChunkSamples = kTestRate / 50; // 20 ms
constexpr auto kChunkTime = std::chrono::milliseconds(20);
// The feed ends after two minutes even if it is never stopped.
constexpr auto kMaxFeed = std::chrono::minutes(2);

double amplitude(double db)
{
    // Anything below −100 dB counts as silence, and 0 dB is full scale. For example, −20 dB gives
    // 3276.7.
    return db < -100 ? 0 : 32767.0 * std::pow(10.0, db / 20);
}

} // namespace

QByteArray renderSound(const std::vector<SoundSegment>& segments)
{
    QByteArray out;
    // With a fixed seed, every render of the same segments is identical.
    quint32 seed = 12345;
    // The phase carries across segments, so a tone stays continuous over a boundary.
    double phase = 0;
    for (const SoundSegment& segment : segments) {
        const qint64 count = qint64(std::llround(segment.seconds * kTestRate));
        const double tone = segment.frequency > 0 ? amplitude(segment.toneDb) : 0;
        // Uniform noise has an RMS of a third of its peak times sqrt(3).
        const double noise = amplitude(segment.noiseDb) * std::sqrt(3.0);
        for (qint64 i = 0; i < count; ++i) {
            // A linear congruential step gives the noise.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits are scaled into [−1, 1).
            const double random = (seed >> 8) / double(1 << 24) * 2 - 1;
            phase += 2 * M_PI * segment.frequency / kTestRate;
            // toneDb sets the RMS, and √2 turns it into the peak. For example, −20 dB gives an RMS
            // of 3276.7 and a peak of about 4634.
            const double value = tone * std::sin(phase) * std::sqrt(2.0) + noise * random;
            // The value is clamped before it is narrowed, so loud sums saturate instead of
            // wrapping.
            const qint16 sample = qint16(std::clamp(std::lround(value), -32768L, 32767L));
            char bytes[2];
            qToLittleEndian(sample, bytes);
            out.append(bytes, 2);
        }
    }
    return out;
}

int dominantFrequency(const QByteArray& samples)
{
    const qint64 count = samples.size() / 2;
    const auto at = [&](qint64 i) {
        return qFromLittleEndian<qint16>(samples.constData() + 2 * i);
    };
    qint64 loud = 0;
    qint64 crossings = 0;
    for (qint64 i = 1; i < count; ++i) {
        // Pairs where both samples are below 200 are skipped, so silence and faint noise count
        // neither as loud samples nor as crossings.
        if (std::abs(at(i)) < 200 && std::abs(at(i - 1)) < 200)
            continue;
        ++loud;
        crossings += (at(i - 1) < 0) != (at(i) < 0) ? 1 : 0;
    }
    if (loud == 0)
        return 0;
    // Each cycle crosses zero twice. For example, 440 Hz over loud samples spanning one second
    // gives 880 crossings and kTestRate loud samples, hence 440. The result is rounded to the
    // nearest 10, so 437 becomes 440.
    const double frequency = crossings / 2.0 * kTestRate / loud;
    return int(std::lround(frequency / 10) * 10);
}

std::function<CannedReply(const RecordedRequest&)>
toneSpeechService(std::function<int(int frequency)> delayFor)
{
    return [delayFor](const RecordedRequest& request) {
        // GET is the token request; every other method is a recognition request.
        if (request.method == "GET")
            return CannedReply::http(200,
                                     R"({"access_token":"24.test-token","expires_in":2592000})");
        const int frequency = dominantFrequency(request.body);
        CannedReply reply =
            CannedReply::http(200, QByteArray(R"({"err_no":0,"err_msg":"success.","result":[")") +
                                       QByteArray::number(frequency) + "\"]}");
        // delayFor can hold back replies for chosen frequencies so that they arrive out of order.
        reply.delayMs = delayFor ? delayFor(frequency) : 0;
        return reply;
    };
}

LiveFeed::LiveFeed(QByteArray samples, const QString& fifo)
    : m_samples(std::move(samples)),
      m_fifo(fifo.isEmpty() ? qgetenv("QUILLORY_TEST_PULSE_FIFO") : fifo.toLocal8Bit())
{
    // The thread starts at once and sends the "before" chunks until start() is called.
    m_thread = std::thread([this] { run(); });
}

void LiveFeed::start()
{
    // run notices this at its next chunk and takes that chunk's time as m_start.
    m_started = true;
}

LiveFeed::~LiveFeed()
{
    // m_stop ends the loop and any wait inside writeAll, and join waits for the thread to close
    // the pipe.
    m_stop = true;
    m_thread.join();
}

bool LiveFeed::available()
{
    return !qEnvironmentVariableIsEmpty("QUILLORY_TEST_PULSE_FIFO");
}

QString LiveFeed::sourceName()
{
    return qEnvironmentVariable("QUILLORY_TEST_PULSE_SOURCE");
}

void LiveFeed::run()
{
    // A blocking open for writing on a FIFO waits until a reader opens it.
    const int fd = ::open(m_fifo.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open the sound server's pipe " << m_fifo.constData();
        return;
    }
    // Written without blocking: a source that does not read (suspended, or
    // idle with no one recording) must not keep the feed from ending.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Before start() the room sounds as the samples begin (a quiet room or its
    // noise); after them, silence.
    const QByteArray before =
        m_samples.left(kChunkSamples * 2).leftJustified(kChunkSamples * 2, '\0');
    const QByteArray silence(kChunkSamples * 2, '\0');
    auto next = std::chrono::steady_clock::now();
    const auto end = next + kMaxFeed;
    // at counts the sample bytes sent; −1 means start() has not been seen yet.
    qint64 at = -1; // not started
    while (!m_stop && next < end) {
        if (at < 0 && m_started) {
            m_start = next;
            at = 0;
        }
        // Before start the chunk is the room's opening sound, then the samples in 20 ms slices,
        // then silence once they run out.
        const QByteArray chunk = at < 0                  ? before
                                 : at < m_samples.size() ? m_samples.mid(at, kChunkSamples * 2)
                                                         : silence;
        if (!writeAll(fd, chunk)) {
            // EPIPE is expected once m_readerMayGo is set; a failure caused by stopping is not
            // reported either.
            if (!m_stop && !(m_readerMayGo && errno == EPIPE))
                ADD_FAILURE() << "writing to the sound server's pipe failed";
            break;
        }
        if (at >= 0) {
            at += chunk.size();
            // at keeps growing over the silence chunks, so m_written is capped at the sample
            // count.
            m_written = qMin<qint64>(at, m_samples.size());
        }
        // Paced by the clock, as a microphone delivers.
        next += kChunkTime;
        // Sleeping until an absolute time keeps the average pace even when writes take a while.
        std::this_thread::sleep_until(next);
    }
    ::close(fd);
}

bool LiveFeed::writeAll(int fd, const QByteArray& bytes) const
{
    qsizetype done = 0;
    // The loop goes on after partial writes until every byte is out.
    while (done < bytes.size()) {
        if (m_stop)
            return false;
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full pipe is waited on for at most 50 ms, so m_stop is checked again soon.
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, 50);
        } else {
            // A zero write or any other error fails, leaving errno for run to inspect.
            return false;
        }
    }
    return true;
}

bool LiveFeed::waitUntilWritten(double seconds, std::chrono::milliseconds timeout) const
{
    // Seconds become bytes, for example 1.5 s gives 3 × kTestRate. The cap lets a wait that
    // reaches past the end finish once every sample is out.
    const qint64 bytes = qMin<qint64>(qint64(seconds * kTestRate) * 2, m_samples.size());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_written < bytes) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::chrono::steady_clock::time_point LiveFeed::writtenAt(double seconds) const
{
    // Meaningful only after start() has taken effect, since m_start is set then.
    return m_start + std::chrono::microseconds(qint64(seconds * 1e6));
}

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // On failure the process is killed and reaped, and whatever it printed on standard output is
    // still returned, trimmed.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "pactl " << arguments.join(u' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

SinkPlayback::SinkPlayback(const QByteArray& samples)
{
    // From a file, so that nothing has to feed pacat meanwhile.
    if (!m_file.open() || m_file.write(samples) != samples.size() || !m_file.flush()) {
        ADD_FAILURE() << "cannot write the sound to play";
        return;
    }
    // Raw s16le mono at kTestRate matches what renderSound produces.
    m_pacat.start(QStringLiteral("pacat"),
                  {QStringLiteral("--playback"), QStringLiteral("--raw"),
                   QStringLiteral("--device=%1").arg(sinkName()), QStringLiteral("--format=s16le"),
                   QStringLiteral("--rate=%1").arg(kTestRate), QStringLiteral("--channels=1"),
                   m_file.fileName()});
    if (!m_pacat.waitForStarted(30000))
        ADD_FAILURE() << "pacat did not start";
}

SinkPlayback::~SinkPlayback()
{
    // If pacat has already finished playing, there is nothing to end; otherwise the kill cuts
    // playback short.
    if (m_pacat.state() == QProcess::NotRunning)
        return;
    m_pacat.kill();
    m_pacat.waitForFinished(30000);
}

QString SinkPlayback::sinkName()
{
    return qEnvironmentVariable("QUILLORY_TEST_PULSE_SINK");
}

QString SinkPlayback::sinkDescription()
{
    return qEnvironmentVariable("QUILLORY_TEST_PULSE_SINK_DESCRIPTION");
}

SuspendedSource::SuspendedSource(QString name) : m_name(std::move(name))
{
    // The source is suspended here and resumed by the destructor.
    pactl({QStringLiteral("suspend-source"), m_name, QStringLiteral("1")});
}

SuspendedSource::~SuspendedSource()
{
    pactl({QStringLiteral("suspend-source"), m_name, QStringLiteral("0")});
}

bool someoneRecords()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                          QStringLiteral("source-outputs")});
    // Any listed source output means some client records. The result is also false when pactl does
    // not finish within 5 s.
    return pactl.waitForFinished(5000) && !pactl.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace quillory::test
