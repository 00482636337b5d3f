/*
 * Runs one dictation on a worker std::thread and reports it through signals on the runner's own
 * thread. The worker gives the session a QueuedSink, which posts each event as a queued call to
 * the runner. When the session returns or throws, the worker posts end() with the exception and
 * summary. end() joins the thread, clears m_running, and emits ended, at most one report, then
 * finished. m_listening only ends listening, while m_abort ends everything and also silences the
 * error report.
 */
#include "window/dictationrunner.h"

#include "cancel.h"
#include "error.h"

#include <QCoreApplication>

namespace quillory {

namespace {

// Hands each event to the runner's thread without waiting, so the sound is
// never held up by the window; the runner's end drops what is still queued.
class QueuedSink : public DictationSink
{
public:
    explicit QueuedSink(DictationRunner* runner) : m_runner(runner) {}

    void phraseText(int, const QString& text, const QString& separator) override
    {
        // The [=] capture copies text and separator into the posted call, so the event does not
        // depend on the caller's strings once it returns; the phrase number is dropped.
        post([=](DictationRunner* r) { Q_EMIT r->phraseText(text, separator); });
    }
    void phraseFailed(int, const QString& message) override
    {
        post([=](DictationRunner* r) { Q_EMIT r->phraseFailed(message); });
    }
    void level(double level) override
    {
        post([=](DictationRunner* r) { Q_EMIT r->level(level); });
    }
    void recognised(int count) override
    {
        post([=](DictationRunner* r) { Q_EMIT r->recognised(count); });
    }
    void notice(const QString& message) override
    {
        post([=](DictationRunner* r) { Q_EMIT r->notice(message); });
    }

private:
    // The runner is the context object, so each effect runs on the runner's thread in posting
    // order; the worker never emits a signal itself.
    template <typename F> void post(F effect)
    {
        QMetaObject::invokeMethod(
            m_runner, [runner = m_runner, effect] { effect(runner); }, Qt::QueuedConnection);
    }

    DictationRunner* m_runner;
};

} // namespace

DictationRunner::DictationRunner(SessionSource session, QObject* parent)
    : QObject(parent), m_session(std::move(session))
{
}

DictationRunner::~DictationRunner()
{
    abort();
    if (m_worker.joinable())
        m_worker.join();
    // Once the worker is joined nothing more can be posted, so this clears the pending sink events
    // and end() itself; none of them can reach a destroyed runner.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void DictationRunner::start()
{
    if (m_running)
        return;
    // Assigning to a joinable std::thread calls std::terminate, so any earlier worker is joined
    // before m_worker is replaced.
    if (m_worker.joinable())
        m_worker.join();
    // A stop_source that has been stopped stays stopped, so each start needs fresh sources.
    m_listening = std::stop_source();
    m_abort = std::stop_source();
    try {
        RecognitionSession& session = m_session();
        m_worker = std::thread(
            [this, &session, listening = m_listening.get_token(), abort = m_abort.get_token()] {
                QueuedSink sink(this);
                std::exception_ptr error;
                DictationSummary summary;
                try {
                    summary = session.dictate(session.settings(abort), sink, listening, abort);
                } catch (...) {
                    error = std::current_exception();
                }
                // end() may run before the thread has fully returned, which is why it joins first.
                QMetaObject::invokeMethod(
                    this, [this, error, summary] { end(error, summary); }, Qt::QueuedConnection);
            });
    } catch (...) {
        // No plugin or no thread: no dictation.
        Q_EMIT failed(errorText(std::current_exception()));
        Q_EMIT finished();
        return;
    }
    // Set only after the thread exists, so the failure path above leaves the runner idle.
    m_running = true;
    Q_EMIT started();
}

bool DictationRunner::stop()
{
    if (!m_running || m_listening.stop_requested())
        return false;
    m_listening.request_stop();
    return true;
}

void DictationRunner::abort()
{
    m_listening.request_stop();
    m_abort.request_stop();
}

void DictationRunner::end(std::exception_ptr error, DictationSummary summary)
{
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    Q_EMIT ended();
    // A Cancelled exception, or any exception after abort(), produces only ended and finished,
    // with no failure report.
    if (error && !m_abort.stop_requested()) {
        try {
            std::rethrow_exception(error);
        } catch (const MissingKeyError& missing) {
            Q_EMIT keyMissing(missing.message());
        } catch (const Cancelled&) {
        } catch (...) {
            Q_EMIT failed(errorText(error));
        }
    } else if (summary.stoppedByFailures) {
        Q_EMIT stoppedByFailures(summary.lastFailure);
    }
    Q_EMIT finished();
}

} // namespace quillory
