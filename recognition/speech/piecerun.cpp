/*
 * Recognises one recording as pieces sent in parallel. The calling thread loops in PieceRun::run,
 * cutting the next piece with TimedCutter while others are out. It launches each piece on a thread
 * of its own when a slot is free, and wakes on m_changed whenever a job completes. Jobs sit in
 * m_jobs in cutting order, with their results guarded by m_mutex. Job 0 uses the caller's main
 * client, and later jobs lease their own. Each job follows the user's stop, can be stopped alone
 * after an earlier failure, and is joined before the run is destroyed.
 */
#include "speech/piecerun.h"

#include "cancel.h"
#include "effects.h"
#include "error.h"
#include "net/serviceclient.h"
#include "session.h"
#include "settings/settings.h"
#include "speech/audio/audiosource.h"
#include "speech/audio/timedcutter.h"
#include "speech/speechexchange.h"
#include "unfinished.h"

#include <QBuffer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillory {

namespace {

// "mm:ss" of a position in the recording.
QString clockText(qint64 sample, int rate)
{
    // qMax guards against a zero rate. At 16000 Hz, sample 1,440,000 is 90 s and reads "01:30".
    const qint64 seconds = sample / qMax(1, rate);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

// Stops a piece's exchange when the user stops the recognition.
struct StopRequester
{
    // Each job has a stop source of its own, so it can be stopped without a user stop; this
    // callback passes the user's stop on to it.
    std::stop_source source;
    void operator()() noexcept { source.request_stop(); }
};

// A recording cut into pieces: the pieces are cut here while up to
// [speech] parallel of them are out at once, each on a client of its own.
class PieceRun
{
public:
    PieceRun(RecognitionContext& context, SpeechExchange& exchange, ServiceClient& mainClient,
             AudioSource& source, bool cues)
        : m_context(context), m_exchange(exchange), m_mainClient(mainClient), m_source(source),
          m_cutter(source, context.settings.speech().maxPieceSeconds,
                   cues ? std::optional(context.settings.speech().cueSeconds) : std::nullopt)
    {
    }
    // Joins every thread even when run() throws, since destroying a joinable std::thread
    // terminates the program.
    ~PieceRun() { stopAndJoin(-1); }
    PieceRun(const PieceRun&) = delete;
    PieceRun& operator=(const PieceRun&) = delete;

    RecognitionResult run();

private:
    struct Job
    {
        int index = 0;
        qint64 firstSample = 0;
        qint64 sampleCount = 0;
        double start = 0; // seconds of the recording the piece stands for
        double end = 0;
        QByteArray bytes;
        std::stop_source stop;
        std::optional<std::stop_callback<StopRequester>> followUser;
        std::thread thread;
        // Under m_mutex:
        bool done = false;
        QString text;
        std::exception_ptr error;
    };

    void launch(TimedAudio timed);
    void work(Job& job);
    int inFlight() const;
    int totalEstimate() const;
    void showProgress();
    // Stops the jobs after index (all for -1) and waits for every thread.
    void stopAndJoin(int after);
    // The first count pieces, after a status that says how many of how many
    // they are.
    RecognitionResult partialResult(int count);
    // The first count pieces, as a result.
    RecognitionResult result(int count);
    [[noreturn]] void cancel();

    RecognitionContext& m_context;
    SpeechExchange& m_exchange;
    ServiceClient& m_mainClient;
    AudioSource& m_source;
    TimedCutter m_cutter;
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::optional<TimedAudio> m_ready; // cut, not yet out
    bool m_several = false;
    QString m_shownStatus;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    int m_completions = 0;
};

void PieceRun::launch(TimedAudio timed)
{
    AudioPiece& piece = timed.piece;
    auto job = std::make_unique<Job>();
    job->index = int(m_jobs.size());
    job->firstSample = piece.firstSample;
    job->sampleCount = piece.sampleCount();
    job->start = timed.start;
    job->end = timed.end;
    job->bytes = std::move(piece.bytes);
    job->followUser.emplace(m_context.stop, StopRequester{job->stop});
    Job* started = job.get();
    // Reserving before the thread starts means the push_back below cannot throw and destroy a job
    // whose thread is running.
    m_jobs.reserve(m_jobs.size() + 1);
    started->thread = std::thread([this, started] { work(*started); });
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
}

void PieceRun::work(Job& job)
{
    QString text;
    std::exception_ptr error;
    try {
        std::optional<Session::ClientLease> lease;
        ServiceClient* client = &m_mainClient;
        // Job 0 runs on the caller's main client, with that client's stop token pointed at this
        // job. Every other job leases its own client, released when the job ends.
        if (job.index == 0) {
            m_mainClient.setStopToken(job.stop.get_token());
        } else {
            lease.emplace(m_context.session.client(job.stop.get_token()));
            client = &**lease;
        }
        QBuffer body(&job.bytes);
        body.open(QIODevice::ReadOnly);
        text = m_exchange.recognize(*client, body, job.stop.get_token());
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(m_mutex);
    job.text = std::move(text);
    job.error = error;
    job.done = true;
    // Text, error and the freed bytes are published together under the lock. The completion count
    // rises, so run() sees every completion even if several land before it waits.
    job.bytes = QByteArray();
    ++m_completions;
    m_changed.notify_all();
}

int PieceRun::inFlight() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& job : m_jobs)
        count += job->done ? 0 : 1;
    return count;
}

int PieceRun::totalEstimate() const
{
    const int known = int(m_jobs.size()) + (m_ready ? 1 : 0);
    if (m_cutter.finished())
        return known;
    // The rest as the container states it, in whole pieces; at least one more.
    const qint64 limit = m_cutter.limitSamples();
    const qint64 left = m_source.estimatedSamples() - m_cutter.samplesGiven();
    // Counts the pieces still to come, rounded up. With a 60 s limit at 16000 Hz (960,000 samples)
    // and 8,000,000 samples left, 8.33 becomes 9. No limit, or no known remainder, counts as one,
    // and the result is capped at a million.
    const qint64 more = limit > 0 && left > 0 ? (left + limit - 1) / limit : 1;
    return known + int(qMin<qint64>(qMax<qint64>(more, 1), 1000000));
}

void PieceRun::showProgress()
{
    if (!m_several)
        return;
    int done = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& job : m_jobs)
            done += job->done ? 1 : 0;
    }
    const QString status =
        QStringLiteral("%1 (%2/%3)").arg(kStatusSpeech).arg(done).arg(totalEstimate());
    if (status != m_shownStatus) {
        m_shownStatus = status;
        m_context.effects.setStatusText(status);
    }
}

void PieceRun::stopAndJoin(int after)
{
    for (const auto& job : m_jobs)
        if (job->index > after)
            job->stop.request_stop();
    // A failure only stops the later jobs; run() keeps joining their threads as they end.
    if (after >= 0)
        return;
    for (const auto& job : m_jobs)
        if (job->thread.joinable())
            job->thread.join();
}

RecognitionResult PieceRun::partialResult(int count)
{
    m_context.effects.setStatusText(
        QStringLiteral("%1 (%2/%3)").arg(kStatusSpeech).arg(count).arg(totalEstimate()));
    return result(count);
}

RecognitionResult PieceRun::result(int count)
{
    const double rate = m_source.sampleRate();
    RecognitionResult result;
    result.kind = RecognitionKind::Speech;
    result.pieceSeparator = phraseSeparator(m_context.settings);
    result.done = count;
    result.total = totalEstimate();
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < count; ++i) {
        const Job& job = *m_jobs[size_t(i)];
        result.pieces.append({job.start, job.end, job.text});
    }
    // The duration is known only once the cutter has given its last sample.
    if (m_cutter.finished())
        result.duration = m_cutter.samplesGiven() / rate;
    return result;
}

void PieceRun::cancel()
{
    // All threads are joined first, so every job's error is final when the prefix is counted.
    stopAndJoin(-1);
    const auto cancelled = std::make_exception_ptr(Cancelled());
    if (m_several) {
        // What was recognised in order up to the first piece not done stays.
        int done = 0;
        // The kept prefix ends at the first job with any error. With jobs 0 and 1 recognised and
        // job 2 ended by an error, two pieces are kept.
        while (done < int(m_jobs.size()) && !m_jobs[size_t(done)]->error)
            ++done;
        if (done > 0)
            endEarly(partialResult(done), cancelled);
    }
    std::rethrow_exception(cancelled);
}

bool isCancel(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

RecognitionResult PieceRun::run()
{
    const int parallel = qMax(1, m_context.settings.speech().parallel);
    std::exception_ptr decodeError;
    // The lowest index of a failed piece; pieces ended only by cancellation are not counted as
    // failures.
    int failed = -1; // the first piece that failed
    int seen = 0;
    std::vector<Job*> finished;
    for (;;) {
        if (m_context.stop.stop_requested())
            cancel();
        // Once a piece has failed, nothing more is launched or cut; the loop only waits out the
        // jobs still running.
        if (m_ready && failed < 0 && inFlight() < parallel) {
            launch(std::move(*m_ready));
            m_ready.reset();
            showProgress();
            continue;
        }
        // The next piece is cut while the others are out, so a free slot never
        // waits for the decoder.
        if (!m_ready && failed < 0 && !decodeError && !m_cutter.finished()) {
            try {
                m_ready = m_cutter.next(m_context.stop);
            } catch (const Cancelled&) {
                cancel();
            } catch (const Error&) {
                // Pieces already out still count; the file's fault is told after them.
                decodeError = std::current_exception();
                continue;
            }
            // Becomes true, and stays true, once more than one piece is known or the cutter still
            // has more after a cut. A one-piece recording never shows N/T.
            m_several = m_several || m_jobs.size() + (m_ready ? 1 : 0) > 1 || !m_cutter.finished();
            continue;
        }
        {
            std::unique_lock lock(m_mutex);
            bool waiting = false;
            for (const auto& job : m_jobs)
                waiting = waiting || !job->done;
            // This point is reached only with nothing left to launch or cut, or with every slot
            // busy. So no running job means the run is over.
            if (!waiting)
                break;
            // Waiting on a count rather than a flag means completions between two waits are not
            // missed; a stop request ends the wait with false.
            if (!m_changed.wait(lock, m_context.stop, [&] { return m_completions > seen; })) {
                lock.unlock();
                cancel();
            }
            seen = m_completions;
            for (const auto& job : m_jobs) {
                if (job->done && job->error && !isCancel(job->error) &&
                    (failed < 0 || job->index < failed))
                    failed = job->index;
                if (job->done && job->thread.joinable())
                    finished.push_back(job.get());
            }
        }
        // A long recording has many pieces: their threads end as they go.
        for (Job* job : finished)
            job->thread.join();
        finished.clear();
        if (failed >= 0)
            stopAndJoin(failed);
        showProgress();
    }
    stopAndJoin(-1);
    if (m_context.stop.stop_requested())
        cancel();

    if (failed >= 0) {
        const Job& job = *m_jobs[size_t(failed)];
        try {
            std::rethrow_exception(job.error);
        } catch (const TokenError&) {
            throw;
        } catch (const Error& error) {
            QString where;
            // For a third piece starting at sample 1,920,000 at 16000 Hz, the prefix names piece 3
            // of the estimated total and a span from 02:00.
            if (m_several) {
                const int rate = m_source.sampleRate();
                where = QStringLiteral("第 %1/%2 段（%3–%4）：")
                            .arg(failed + 1)
                            .arg(totalEstimate())
                            .arg(clockText(job.firstSample, rate),
                                 clockText(job.firstSample + job.sampleCount, rate));
            }
            const auto failure = std::make_exception_ptr(
                Failure(kSpeechUploadFailedPrefix + where + error.message()));
            // The pieces before the failed one are handed to endEarly; a failure of the first
            // piece has nothing to keep.
            if (failed > 0)
                endEarly(partialResult(failed), failure);
            std::rethrow_exception(failure);
        }
    }
    if (decodeError) {
        // The decoding error is thrown only after every launched piece is done, and all of those
        // pieces are kept.
        if (!m_jobs.empty())
            endEarly(partialResult(int(m_jobs.size())), decodeError);
        std::rethrow_exception(decodeError);
    }
    return result(int(m_jobs.size()));
}

} // namespace

RecognitionResult recognizePieces(RecognitionContext& context, SpeechExchange& exchange,
                                  ServiceClient& mainClient, AudioSource& source, bool cues)
{
    return PieceRun(context, exchange, mainClient, source, cues).run();
}

} // namespace quillory
