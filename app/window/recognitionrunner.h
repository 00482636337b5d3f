#pragma once

#include "pluginloader.h"
#include "recognitions.h"
#include "settings/settings.h"
#include "window/intake.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillory {

// A recognition's effects, made on a worker thread and carried out on the
// thread of a context object (the UI thread) in the order they are made. The
// worker waits for each, so it never races the UI; detach() releases it at
// once when the UI goes away.
class UiThreadEffects : public RecognitionEffects,
                        public std::enable_shared_from_this<UiThreadEffects>
{
public:
    struct Handlers
    {
        std::function<void(const QString&)> status;
        std::function<void(const QString&)> text;
        std::function<void(const QString&)> message;
        std::function<void(std::exception_ptr)> finished;
    };
    UiThreadEffects(QObject* context, Handlers handlers);

    void setStatusText(const QString& text) override;
    void replaceText(const QString& text) override;
    void showMessage(const QString& text) override;

    // The worker's last act: hands its outcome over without waiting.
    void finish(std::exception_ptr error);
    // Nothing more is carried out, and a waiting worker goes on.
    void detach();

private:
    void runOnUi(std::function<void()> effect);

    QObject* const m_context;
    const Handlers m_handlers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_detached = false;
    quint64 m_posted = 0;
    quint64 m_done = 0;
};

// Runs recognitions for the window, one job or a batch of them, each on a
// worker thread, and tells what comes of them by its signals; it knows no
// widget. A batch's texts are shown together, separated by a blank line. The
// recognitions' session is made on the first run (loading the plugin then).
class RecognitionRunner : public QObject
{
    Q_OBJECT

public:
    using RecognitionsSource = std::function<Recognitions&()>;
    explicit RecognitionRunner(const Settings& settings,
                               RecognitionsSource recognitions = &loadRecognitions,
                               QObject* parent = nullptr);
    // Stops a run and waits for its worker, which gets no more effects done.
    ~RecognitionRunner() override;

    // True from a run's start until its end has been handled.
    bool isRunning() const { return m_running; }

    // Runs the jobs one after another. Ignored while a run is under way.
    void start(std::vector<RecognitionJob> jobs);
    // Stops the run and drops the jobs still waiting. True when this asked
    // for the stop (false when nothing runs or a stop is under way).
    bool cancel();
    // For closing: true when nothing runs. Otherwise stops the run, keeps its
    // outcome to itself and emits readyToClose() once it is over.
    bool stopForClose();

    const Settings& settings() const { return m_settings; }
    // Applies from the next recognition on.
    void setSettings(const Settings& settings);
    // The recognitions (loaded on first use); throws Error when they cannot be.
    Recognitions& recognitions() { return m_recognitions(); }

    // The session the runs share, made on first use (loading the plugin);
    // throws Error when it cannot be.
    RecognitionSession& session();

    // Starts the worker thread; overridable so tests can make it fail.
    virtual std::thread startWorker(std::function<void()> work);

Q_SIGNALS:
    void busyChanged(bool busy);
    void statusText(const QString& text);
    // The text area's whole new content, as one edit.
    void textReplaced(const QString& text);
    // What a recognition of one file gave, as data, once its text is shown.
    void resultReady(const RecognitionResult& result);
    // A plain message box; the worker waits until the handler returns.
    void message(const QString& text);
    // The run ended at the user's request.
    void cancelled();
    // An error for the default error report, as its text.
    void failed(const QString& message);
    // A recognition lacked a key; once per run, after the run has ended.
    void keyMissing(const QString& message);
    // The run's end, its reports included, has been handled.
    void finished();
    void readyToClose();

private:
    void runNextJob();
    void showText(const QString& text);
    void finishJob(std::exception_ptr error);
    void report(const std::exception_ptr& error);
    void setRunning(bool running);

    Settings m_settings;
    RecognitionsSource m_recognitions;
    std::unique_ptr<RecognitionSession> m_session;
    std::stop_source m_stop;
    std::shared_ptr<UiThreadEffects> m_effects;
    std::shared_ptr<RecognitionResult> m_result; // the running job's, filled by its worker
    std::thread m_worker;
    bool m_running = false;
    bool m_closeRequested = false;
    std::vector<RecognitionJob> m_jobs;
    std::shared_ptr<QTemporaryFile> m_temporary;
    // Of a batch of several: the texts of the jobs done, and the running one's.
    bool m_batch = false;
    QStringList m_batchTexts;
    QString m_jobText;
    bool m_jobHasText = false;
    // The first missing key of the run: the box comes once, at its end.
    QString m_missingKey;
};

} // namespace quillory
