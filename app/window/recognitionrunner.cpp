/*
 * Runs a queue of recognition requests one at a time, each on its own worker thread, and reports
 * every result on the runner's thread. UiThreadEffects carries a worker's status texts and
 * questions to the UI thread: each call posts a queued closure and blocks until a ticket counter
 * shows it has run. The worker's last act, finish(), posts finishOne() without waiting.
 * finishOne() joins the worker, pops the request and starts the next one or ends the run. An
 * optional picture warm-up runs on std::async, and the next worker waits for it.
 */
#include "window/recognitionrunner.h"

#include "error.h"

#include <QCoreApplication>

#include <atomic>

namespace quillory {

UiThreadEffects::UiThreadEffects(QObject* context, std::function<void(const QString&)> status,
                                 Ask ask)
    : m_context(context), m_status(std::move(status)), m_ask(std::move(ask))
{
}

void UiThreadEffects::setStatusText(const QString& text)
{
    // Blocks the worker until the UI thread has shown the text, so statuses never overtake each
    // other or the result.
    runOnUi([this, text] { m_status(text); });
}

RecognitionEffects::Answer UiThreadEffects::confirm(const QString& question)
{
    if (!m_ask)
        return Answer::CannotAsk;
    // Shared: a box still open when the UI lets the worker go answers into it.
    const auto yes = std::make_shared<std::atomic<bool>>(false);
    // When the effects are detached, runOnUi returns without posting, and the flag stays false, so
    // the answer is No.
    runOnUi([this, question, yes] { *yes = m_ask(question); });
    return *yes ? Answer::Yes : Answer::No;
}

void UiThreadEffects::finish(std::function<void()> handOver)
{
    // Holding the mutex keeps detach() and the posting from interleaving: once detach() has
    // returned, nothing more is queued.
    std::lock_guard lock(m_mutex);
    if (m_detached)
        return;
    QMetaObject::invokeMethod(m_context, std::move(handOver), Qt::QueuedConnection);
}

void UiThreadEffects::detach()
{
    std::lock_guard lock(m_mutex);
    m_detached = true;
    m_changed.notify_all();
}

void UiThreadEffects::runOnUi(std::function<void()> effect)
{
    std::unique_lock lock(m_mutex);
    if (m_detached)
        return;
    // Tickets count up from 1 per posted effect. The worker waits for each one in turn, so m_done
    // reaching this ticket means this effect has run.
    const quint64 ticket = ++m_posted;
    QMetaObject::invokeMethod(
        m_context,
        [self = shared_from_this(), effect = std::move(effect), ticket] {
            effect();
            std::lock_guard lock(self->m_mutex);
            self->m_done = ticket;
            self->m_changed.notify_all();
        },
        Qt::QueuedConnection);
    // Also wakes on detach(), so a worker whose effect was never run, or was dropped from the
    // queue, does not wait forever.
    m_changed.wait(lock, [&] { return m_detached || m_done >= ticket; });
}

RecognitionRunner::RecognitionRunner(const Settings& settings, RecognitionsSource recognitions,
                                     QObject* parent)
    : QObject(parent), m_settings(settings), m_recognitions(std::move(recognitions))
{
}

// Order matters. Detaching first releases a worker blocked in runOnUi, which this thread could no
// longer serve while it joins. Removing the queued MetaCall events drops the posted effects and
// finishOne() aimed at this object. Joining comes last.
RecognitionRunner::~RecognitionRunner()
{
    // The worker may be waiting for this thread: release it, cut its exchange
    // short and drop whatever it has posted before waiting for it.
    if (m_effects)
        m_effects->detach();
    m_stop.request_stop();
    m_warmStop.request_stop();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    if (m_worker.joinable())
        m_worker.join();
    if (m_warming.valid())
        m_warming.wait();
}

void RecognitionRunner::setSettings(const Settings& settings)
{
    m_settings = settings;
    // A running worker already holds the settings it read, so the change reaches only later
    // recognitions.
    if (m_session)
        m_session->setSettings(m_settings);
}

std::thread RecognitionRunner::startWorker(std::function<void()> work)
{
    return std::thread(std::move(work));
}

void RecognitionRunner::start(std::vector<RecognitionRequest> requests)
{
    // An empty batch starts nothing; there is no finished() or runEnded() for it.
    if (m_running || requests.empty())
        return;
    m_requests = std::move(requests);
    m_missingKey.clear();
    runNext();
}

void RecognitionRunner::warmUpPictures()
{
    // A warm-up still under way blocks a new one, but a finished one is replaced.
    if (m_running || (m_warming.valid() &&
                      m_warming.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return;
    try {
        RecognitionSession& session = this->session();
        // A fresh stop source: the last one may already have been asked to stop by a cancel.
        m_warmStop = std::stop_source();
        // The session is captured by reference; the destructor waits for m_warming before
        // m_session goes. share() lets each worker keep a copy to wait on.
        m_warming = std::async(std::launch::async, [&session, stop = m_warmStop.get_token()] {
                        session.warmUpPictures(session.settings(stop));
                    }).share();
    } catch (...) {
        // No plugin or no thread: the recognition itself tells what is wrong.
    }
}

void RecognitionRunner::runNext()
{
    setRunning(true);
    // Each recognition gets its own stop source and effects object, so a stop or detach never
    // carries over to the next one in the batch.
    m_stop = std::stop_source();
    m_effects = std::make_shared<UiThreadEffects>(
        this, [this](const QString& text) { Q_EMIT statusText(text); }, m_ask);
    try {
        RecognitionSession& session = this->session();
        // The worker gets copies of the request and of the warm-up future, and it touches the
        // runner only through the closure posted by finish().
        m_worker =
            startWorker([effects = m_effects, request = m_requests.front(),
                         stop = m_stop.get_token(), &session, runner = this, warming = m_warming] {
                // The engine a warm-up is loading is the one to read with.
                if (warming.valid())
                    warming.wait();
                RecognitionResult result =
                    session.recognize(request, session.settings(stop), *effects, stop);
                effects->finish([runner, result = std::move(result)]() mutable {
                    runner->finishOne(std::move(result));
                });
            });
    } catch (...) {
        // No thread or no recognitions' plugin, no run (std::system_error when
        // the system has no thread to give).
        m_effects.reset();
        RecognitionResult result;
        result.outcome.fail(errorText(std::current_exception()), true);
        const RecognitionRequest request = m_requests.front();
        m_requests.clear();
        Q_EMIT finished(request, result);
        setRunning(false);
        endRun();
    }
}

RecognitionSession& RecognitionRunner::session()
{
    // The first call loads the recognitions through m_recognitions(), which may throw. A failed
    // load leaves m_session null, so the next call tries again.
    if (!m_session)
        m_session = m_recognitions().newSession(m_settings);
    return *m_session;
}

void RecognitionRunner::finishOne(RecognitionResult result)
{
    // The worker's last act was posting this call, so the join returns almost at once.
    if (m_worker.joinable())
        m_worker.join();
    m_effects.reset();
    const RecognitionRequest request = m_requests.front();
    // The finished request is always at the front: cancel() keeps exactly that one.
    m_requests.erase(m_requests.begin());
    const bool closing = std::exchange(m_closeRequested, false);
    if (result.outcome.missingKey) {
        // The next ones would lack the same key: one box, once the run is
        // over and the settings can be opened.
        if (m_missingKey.isEmpty() && !result.outcome.messages.isEmpty())
            m_missingKey = result.outcome.messages.constLast().text;
        // The key message is kept for endRun(), and the per-recognition handlers get no messages
        // for it.
        result.outcome.messages.clear();
    }
    // Once the person has asked to stop, whatever the run ended with is the
    // stop, and it has nothing left to tell.
    if (m_stop.stop_requested()) {
        result.outcome.kind = RecognitionOutcome::Kind::Stopped;
        result.outcome.messages.clear();
        // cancel() has already trimmed the queue to this request; this also covers a stop from
        // stopForClose(), which does not trim it.
        m_requests.clear();
    }
    // When closing, finished() is not emitted and no keyMissing box is offered. The window gets
    // only runEnded() and then readyToClose().
    if (closing) {
        m_requests.clear();
        m_missingKey.clear();
        setRunning(false);
        Q_EMIT runEnded();
        Q_EMIT readyToClose();
        return;
    }
    Q_EMIT finished(request, result);
    Q_EMIT statusText(kStatusReady);
    if (!m_requests.empty()) {
        // busyChanged(false) is not emitted between requests of a batch, so the window stays busy
        // throughout.
        runNext();
        return;
    }
    setRunning(false);
    endRun();
}

void RecognitionRunner::endRun()
{
    // The field is cleared before the signals go out, so a handler that starts a new run begins
    // with no leftover key.
    const QString missingKey = std::exchange(m_missingKey, QString());
    if (!missingKey.isEmpty())
        Q_EMIT keyMissing(missingKey);
    Q_EMIT runEnded();
}

bool RecognitionRunner::cancel()
{
    if (!m_running || m_stop.stop_requested())
        return false;
    // Keeps only the running request at the front, for finishOne() to pop; the waiting ones are
    // dropped.
    m_requests.resize(1);
    m_stop.request_stop();
    // Also cuts short a warm-up that the worker may be waiting on.
    m_warmStop.request_stop();
    return true;
}

bool RecognitionRunner::stopForClose()
{
    if (!m_running)
        return true;
    // finishOne() reads this flag when the worker's result arrives and emits readyToClose() in
    // place of finished().
    m_closeRequested = true;
    m_stop.request_stop();
    m_warmStop.request_stop();
    return false;
}

void RecognitionRunner::setRunning(bool running)
{
    m_running = running;
    // Emitted on every call, even when the value is unchanged.
    Q_EMIT busyChanged(running);
}

} // namespace quillory
