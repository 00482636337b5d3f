#include "window/recognitionrunner.h"

#include "error.h"
#include "formats.h"

#include <QCoreApplication>
#include <QTemporaryFile>

namespace quillory {

UiThreadEffects::UiThreadEffects(QObject* context, Handlers handlers)
    : m_context(context), m_handlers(std::move(handlers))
{
}

void UiThreadEffects::setStatusText(const QString& text)
{
    runOnUi([this, text] { m_handlers.status(text); });
}

void UiThreadEffects::replaceText(const QString& text)
{
    runOnUi([this, text] { m_handlers.text(text); });
}

void UiThreadEffects::showMessage(const QString& text)
{
    runOnUi([this, text] { m_handlers.message(text); });
}

void UiThreadEffects::finish(std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    if (m_detached)
        return;
    QMetaObject::invokeMethod(
        m_context, [self = shared_from_this(), error] { self->m_handlers.finished(error); },
        Qt::QueuedConnection);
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
    m_changed.wait(lock, [&] { return m_detached || m_done >= ticket; });
}

RecognitionRunner::RecognitionRunner(const Settings& settings, RecognitionsSource recognitions,
                                     QObject* parent)
    : QObject(parent), m_settings(settings), m_recognitions(std::move(recognitions))
{
}

RecognitionRunner::~RecognitionRunner()
{
    // The worker may be waiting for this thread: release it, cut its exchange
    // short and drop whatever it has posted before waiting for it.
    if (m_effects)
        m_effects->detach();
    m_stop.request_stop();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    if (m_worker.joinable())
        m_worker.join();
}

void RecognitionRunner::setSettings(const Settings& settings)
{
    m_settings = settings;
    if (m_session)
        m_session->setSettings(m_settings);
}

std::thread RecognitionRunner::startWorker(std::function<void()> work)
{
    return std::thread(std::move(work));
}

void RecognitionRunner::start(std::vector<RecognitionJob> jobs)
{
    if (m_running || jobs.empty())
        return;
    m_jobs = std::move(jobs);
    m_batch = m_jobs.size() > 1;
    m_batchTexts.clear();
    m_missingKey.clear();
    runNextJob();
}

void RecognitionRunner::runNextJob()
{
    RecognitionJob job = std::move(m_jobs.front());
    m_jobs.erase(m_jobs.begin());
    m_jobText.clear();
    m_jobHasText = false;
    m_temporary = job.temporary;
    setRunning(true);
    m_stop = std::stop_source();
    m_effects = std::make_shared<UiThreadEffects>(
        this, UiThreadEffects::Handlers{
                  [this](const QString& text) { Q_EMIT statusText(text); },
                  [this](const QString& text) { showText(text); },
                  [this](const QString& text) {
                      // A run cut short by the user has nothing left to tell.
                      if (!m_closeRequested && !m_stop.stop_requested())
                          Q_EMIT message(text);
                  },
                  [this](std::exception_ptr error) { finishJob(std::move(error)); }});
    try {
        RecognitionSession& session = this->session();
        m_result = std::make_shared<RecognitionResult>();
        m_worker = startWorker([effects = m_effects, path = job.path, kind = job.kind,
                                bytes = job.pictureBytes, stop = m_stop.get_token(), &session,
                                result = m_result] {
            std::exception_ptr error;
            try {
                *result = session.recognize({kind, path, bytes}, session.settings(stop), *effects,
                                            stop);
            } catch (...) {
                error = std::current_exception();
            }
            effects->finish(std::move(error));
        });
    } catch (...) {
        // No thread or no recognitions' plugin, no run (std::system_error when
        // the system has no thread to give).
        m_effects.reset();
        m_temporary.reset();
        m_jobs.clear();
        m_batch = false;
        m_batchTexts.clear();
        m_missingKey.clear();
        setRunning(false);
        Q_EMIT failed(errorText(std::current_exception()));
        Q_EMIT finished();
    }
}

RecognitionSession& RecognitionRunner::session()
{
    if (!m_session)
        m_session = m_recognitions().newSession(m_settings);
    return *m_session;
}

void RecognitionRunner::showText(const QString& shown)
{
    // A document's pages come apart by form feeds; the window sets them apart by a blank line.
    const QString text = joinPages(shown.split(u'\f'), PageSeparator::BlankLine);
    if (!m_batch) {
        Q_EMIT textReplaced(text);
        return;
    }
    m_jobText = text;
    m_jobHasText = true;
    QStringList texts = m_batchTexts;
    texts << text;
    Q_EMIT textReplaced(texts.join(QStringLiteral("\n\n")));
}

void RecognitionRunner::report(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MissingKeyError& missing) {
        // The next jobs would lack the same key: one box, once the run is over
        // and the settings can be opened.
        if (m_missingKey.isEmpty())
            m_missingKey = missing.message();
    } catch (...) {
        Q_EMIT failed(errorText(error));
    }
}

void RecognitionRunner::finishJob(std::exception_ptr error)
{
    if (m_worker.joinable())
        m_worker.join();
    if (!error && !m_batch && !m_closeRequested)
        Q_EMIT resultReady(*m_result);
    m_result.reset();
    m_effects.reset();
    m_temporary.reset();
    if (m_jobHasText)
        m_batchTexts << m_jobText;
    const bool closing = m_closeRequested;
    m_closeRequested = false;
    // Once the user has asked to stop, whatever the run ended with is the stop.
    const bool stopped = !closing && error && m_stop.stop_requested();
    if (closing || stopped)
        m_jobs.clear();
    if (!m_jobs.empty()) {
        if (error)
            report(error);
        runNextJob();
        return;
    }
    m_batch = false;
    m_batchTexts.clear();
    setRunning(false);
    if (stopped)
        Q_EMIT cancelled();
    else if (error && !closing)
        report(error);
    const QString missingKey = std::exchange(m_missingKey, QString());
    if (!missingKey.isEmpty() && !closing && !stopped)
        Q_EMIT keyMissing(missingKey);
    Q_EMIT finished();
    if (closing)
        Q_EMIT readyToClose();
}

bool RecognitionRunner::cancel()
{
    if (!m_running || m_stop.stop_requested())
        return false;
    m_jobs.clear();
    m_stop.request_stop();
    return true;
}

bool RecognitionRunner::stopForClose()
{
    if (!m_running)
        return true;
    m_closeRequested = true;
    m_stop.request_stop();
    return false;
}

void RecognitionRunner::setRunning(bool running)
{
    m_running = running;
    Q_EMIT busyChanged(running);
}

} // namespace quillory
