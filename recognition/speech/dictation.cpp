/*
 * Runs dictation on two kinds of thread. The caller reads the source, feeds PhraseCutter, queues
 * each finished phrase and delivers answers to the sink in phrase order. One to eight workers take
 * phrases from PhraseQueue and send each through SpeechExchange on a client each worker leases for
 * itself. The threads meet in PhraseQueue, whose mutex and condition variable carry phrases out
 * and answers back, keyed by index so early answers wait for earlier phrases. abort reaches the
 * workers through a stop_callback that stops the run's own stop_source, which the destructor also
 * stops.
 */
#include "speech/dictation.h"

#include "cancel.h"
#include "error.h"
#include "session.h"
#include "settings/settings.h"
#include "speech/audio/audiopart.h"
#include "speech/audio/audiosource.h"
#include "speech/audio/phrasecutter.h"
#include "speech/speechexchange.h"

#include <QBuffer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillory {

namespace {

// Counts only phrases no worker has taken yet (take() subtracts them), so phrases being sent don't
// hold back reading; 16 << 20 is 16,777,216 bytes.
constexpr qsizetype kMaxWaitingBytes = qsizetype(16) << 20;
// Three failed answers delivered one after another stop the run; any success in between resets the
// count.
constexpr int kFailuresInARow = 3;

const QString kNoSoundData =
    QStringLiteral("麦克风没有声音数据：已有 %1 秒没有收到任何声音，录音来源可能已挂起或断开。")
        .arg(kNoSoundSeconds);

struct Outcome
{
    bool ok = false;
    QString text; // or the failure's message
};

// The phrases between the cutter and the service, and their answers.
class PhraseQueue
{
public:
    // The token is the run's own work stop, so waits end both on abort and when the run is
    // destroyed.
    explicit PhraseQueue(std::stop_token abort) : m_abort(std::move(abort)) {}

    void add(int index, QByteArray bytes)
    {
        std::lock_guard lock(m_mutex);
        m_waitingBytes += bytes.size();
        m_waiting.push_back({index, std::move(bytes)});
        m_changed.notify_all();
    }
    // Hands out the next phrase; false once closed and empty, or on abort.
    bool take(int& index, QByteArray& bytes)
    {
        std::unique_lock lock(m_mutex);
        // A stop-aware wait returns false when stop is requested before the predicate holds; a
        // closed, empty queue also ends the worker's loop.
        if (!m_changed.wait(lock, m_abort, [&] { return !m_waiting.empty() || m_closed; }) ||
            m_waiting.empty())
            return false;
        index = m_waiting.front().first;
        bytes = std::move(m_waiting.front().second);
        m_waiting.pop_front();
        m_waitingBytes -= bytes.size();
        // m_sending counts phrases taken but not yet answered; idle() and waitForAnswer() need it
        // to know whether an answer can still come.
        ++m_sending;
        return true;
    }
    void answer(int index, Outcome outcome)
    {
        std::lock_guard lock(m_mutex);
        --m_sending;
        m_answers[index] = std::move(outcome);
        m_changed.notify_all();
    }
    void close(bool dropWaiting)
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Dropped phrases never get an answer; deliver(true) relies on idle() to stop waiting for
        // them.
        if (dropWaiting) {
            m_waiting.clear();
            m_waitingBytes = 0;
        }
        m_changed.notify_all();
    }
    std::optional<Outcome> takeAnswer(int index)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_answers.find(index);
        if (found == m_answers.end())
            return std::nullopt;
        Outcome outcome = std::move(found->second);
        m_answers.erase(found);
        return outcome;
    }
    bool full() const
    {
        std::lock_guard lock(m_mutex);
        return m_waitingBytes >= kMaxWaitingBytes;
    }
    bool idle() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.empty() && m_sending == 0;
    }
    // Waits until answer is there (or nothing is out), or abort.
    void waitForAnswer(int index)
    {
        std::unique_lock lock(m_mutex);
        // Also ends when nothing is waiting or out, so a caller never waits forever for a dropped
        // phrase.
        m_changed.wait(lock, m_abort, [&] {
            return m_answers.count(index) > 0 || (m_waiting.empty() && m_sending == 0);
        });
    }

private:
    std::stop_token m_abort;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<std::pair<int, QByteArray>> m_waiting;
    qsizetype m_waitingBytes = 0;
    int m_sending = 0;
    bool m_closed = false;
    std::map<int, Outcome> m_answers;
};

QString phraseFailure(int index, const QString& message)
{
    // Phrase numbers shown to the user start at 1: index 0 reads as phrase 1.
    return QStringLiteral("第 %1 句识别失败：%2").arg(index + 1).arg(message);
}

class DictationRun
{
public:
    DictationRun(AudioSource& source, const Settings& settings, Session& session,
                 DictationSink& sink, std::stop_token abort)
        : m_source(source), m_settings(settings), m_session(session), m_sink(sink),
          m_separator(phraseSeparator(settings)), m_abort(std::move(abort)),
          m_stopWork(m_abort, StopAll{m_work}), m_queue(m_work.get_token()),
          m_exchange(settings, session, source.sampleRate()), m_cutter(source.sampleRate())
    {
    }
    ~DictationRun()
    {
        // Workers are stopped, the queue is closed with its waiting phrases dropped, and every
        // thread is joined here, before the queue and exchange they use are destroyed.
        m_work.request_stop();
        m_queue.close(true);
        for (std::thread& worker : m_workers)
            worker.join();
    }

    DictationSummary run();

private:
    struct StopAll
    {
        std::stop_source& source;
        void operator()() noexcept { source.request_stop(); }
    };

    void work();
    void sendPhrases();
    // Delivers the answers that are next in order; all of them when wait.
    void deliver(bool wait);

    AudioSource& m_source;
    const Settings& m_settings;
    Session& m_session;
    DictationSink& m_sink;
    const QString m_separator;
    std::stop_token m_abort;
    std::stop_source m_work;
    // Declared after m_work and before m_queue, because members are built in this order: the
    // callback needs a constructed stop_source, and the queue takes its token. If abort is already
    // stopped, the callback runs at once.
    std::stop_callback<StopAll> m_stopWork;
    PhraseQueue m_queue;
    SpeechExchange m_exchange;
    PhraseCutter m_cutter;
    std::vector<std::thread> m_workers;
    DictationSummary m_outcome;
    int m_delivered = 0;
    int m_failuresInARow = 0;
};

void DictationRun::work()
{
    const std::stop_token stop = m_work.get_token();
    std::optional<Session::ClientLease> lease;
    int index = 0;
    QByteArray bytes;
    while (m_queue.take(index, bytes)) {
        Outcome outcome;
        try {
            // The lease is taken with the first phrase and kept for the thread's life, so a silent
            // run makes no request.
            if (!lease)
                lease.emplace(m_session.client(stop));
            QBuffer body(&bytes);
            body.open(QIODevice::ReadOnly);
            outcome.text = m_exchange.recognize(**lease, body, stop);
            outcome.ok = true;
        } catch (const Cancelled&) {
            // A cancelled send is an ordinary failed answer, so deliver() still gets one for this
            // index.
            outcome.text = QStringLiteral("已取消");
        } catch (...) {
            outcome.text = errorText(std::current_exception());
        }
        // The phrase's memory is released before the answer is posted.
        bytes = QByteArray();
        m_queue.answer(index, std::move(outcome));
    }
}

void DictationRun::sendPhrases()
{
    while (std::optional<AudioPiece> phrase = m_cutter.takePhrase()) {
        // The phrase count doubles as the next index, so phrases are numbered 0, 1, 2 in cutting
        // order.
        m_queue.add(m_outcome.phrases++, std::move(phrase->bytes));
    }
}

void DictationRun::deliver(bool wait)
{
    // Only the answer for m_delivered is taken. With phrases 0–2 out and only 1 answered, the call
    // returns at once and 1 waits in the map until 0 is in.
    while (m_delivered < m_outcome.phrases && !m_outcome.stoppedByFailures) {
        if (wait)
            m_queue.waitForAnswer(m_delivered);
        throwIfCancelled(m_abort);
        std::optional<Outcome> outcome = m_queue.takeAnswer(m_delivered);
        if (!outcome) {
            if (wait && m_queue.idle())
                break; // dropped: nothing will answer it
            return;
        }
        const int index = m_delivered++;
        if (outcome->ok) {
            m_failuresInARow = 0;
            ++m_outcome.recognised;
            m_sink.phraseText(index, outcome->text, m_separator);
            m_sink.recognised(m_outcome.recognised);
            continue;
        }
        ++m_outcome.failed;
        m_outcome.lastFailure = phraseFailure(index, outcome->text);
        m_sink.phraseFailed(index, m_outcome.lastFailure);
        // On the third failure in a row, the waiting phrases are dropped. Phrases already with
        // workers still finish, but the loop condition delivers nothing more once this flag is
        // set.
        if (++m_failuresInARow >= kFailuresInARow) {
            m_outcome.stoppedByFailures = true;
            m_queue.close(true);
        }
    }
}

DictationSummary DictationRun::run()
{
    // At least one and at most eight workers, whatever the setting says.
    const int parallel = qBound(1, m_settings.speech().parallel, 8);
    for (int i = 0; i < parallel; ++i)
        m_workers.emplace_back([this] { work(); });

    QByteArray chunk;
    std::exception_ptr sourceFailure;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSound = Clock::now();
    bool toldNoSound = false;
    for (;;) {
        throwIfCancelled(m_abort);
        if (m_outcome.stoppedByFailures)
            break;
        if (m_queue.full()) {
            // While the queue is full the source is not read. This waits for the answer next due
            // in order, not merely any answer, then delivers what is ready.
            m_queue.waitForAnswer(m_delivered);
            deliver(false);
            continue;
        }
        chunk.clear();
        bool more = false;
        try {
            // On a throw, more stays false, so a failing source is handled below just like the
            // source's end.
            more = m_source.readSome(chunk);
        } catch (...) {
            // A lost source ends listening like a stop; its error comes after the phrases.
            sourceFailure = std::current_exception();
        }
        m_cutter.push(chunk);
        if (!chunk.isEmpty()) {
            lastSound = Clock::now();
            toldNoSound = false;
            m_sink.level(m_cutter.level());
        } else if (more && !toldNoSound &&
                   Clock::now() - lastSound >= std::chrono::seconds(kNoSoundSeconds)) {
            // The notice goes out once per silent stretch, only while the source still claims
            // more, and is rearmed by the next data.
            toldNoSound = true;
            m_sink.notice(kNoSoundData);
        }
        if (!more)
            m_cutter.finish();
        if (!m_outcome.stoppedByFailures)
            sendPhrases();
        deliver(false);
        if (!more)
            break;
    }
    // Waiting phrases are kept for the workers unless failures stopped the run; in that case they
    // were already dropped.
    m_queue.close(m_outcome.stoppedByFailures);
    deliver(true);
    throwIfCancelled(m_abort);
    // The source's error comes only after everything heard has been delivered.
    if (sourceFailure)
        std::rethrow_exception(sourceFailure);
    return m_outcome;
}

} // namespace

DictationSummary dictate(AudioSource& source, const Settings& settings, Session& session,
                         DictationSink& sink, std::stop_token abort)
{
    // Credentials are checked before any worker starts or the source is read.
    settings.requireSpeechCredentials();
    DictationRun run(source, settings, session, sink, std::move(abort));
    return run.run();
}

DictationSummary listen(const QString& device, const Settings& settings, Session& session,
                        DictationSink& sink, std::stop_token stopListening, std::stop_token abort)
{
    settings.requireSpeechCredentials();
    std::unique_ptr<AudioSource> source = audioPart().openLive(device, std::move(stopListening));
    sink.level(0);
    return dictate(*source, settings, session, sink, std::move(abort));
}

} // namespace quillory
