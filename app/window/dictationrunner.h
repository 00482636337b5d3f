#pragma once

#include "recognitions.h"

#include <QObject>
#include <QString>

#include <functional>
#include <stop_token>
#include <thread>

namespace quillory {

// Runs one dictation at a time for the window on a worker thread and tells
// what comes of it by its signals, on the thread it lives in; it knows no
// widget. The session (and its settings) is asked for on each start only, so
// nothing of the recognitions is loaded before the first.
class DictationRunner : public QObject
{
    Q_OBJECT

public:
    using SessionSource = std::function<RecognitionSession&()>;
    explicit DictationRunner(SessionSource session, QObject* parent = nullptr);
    // Ends a dictation at once, dropping what it has not delivered.
    ~DictationRunner() override;

    bool isRunning() const { return m_running; }
    // Listening has ended and the last phrases are being recognised.
    bool isStopping() const { return m_running && m_listening.stop_requested(); }
    // Ignored while one runs; failed() when the session cannot be had.
    void start();
    // Ends listening: what was heard is still recognised and delivered, then
    // finished(). False when nothing runs or a stop is under way.
    bool stop();
    // Ends at once, delivering nothing more.
    void abort();

Q_SIGNALS:
    // Listening has begun (the source is being opened).
    void started();
    void phraseText(const QString& text, const QString& separator);
    void phraseFailed(const QString& message);
    void level(double level);
    void recognised(int count);
    // Listening goes on, with something to tell (the source gives no sound).
    void notice(const QString& message);
    // After started(): the dictation is over and every phrase delivered; the
    // reports below follow.
    void ended();
    // Three phrases in a row failed: listening stopped.
    void stoppedByFailures(const QString& lastFailure);
    void keyMissing(const QString& message);
    // Anything else that ended it early, as the error report's text.
    void failed(const QString& message);
    // Always last, reports included.
    void finished();

private:
    void end(std::exception_ptr error, DictationSummary summary);

    SessionSource m_session;
    std::stop_source m_listening;
    std::stop_source m_abort;
    std::thread m_worker;
    bool m_running = false;
};

} // namespace quillory
