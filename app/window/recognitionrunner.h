#pragma once

#include "pluginloader.h"
#include "recognitions.h"
#include "settings/settings.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillory {

// A recognition's status texts and questions, told on a worker thread and
// shown on the thread of a context object (the UI thread) in the order they
// are told. The worker waits for each, so it never races the UI; detach()
// releases it at once when the UI goes away (a question is then answered no).
class UiThreadEffects : public RecognitionEffects,
                        public std::enable_shared_from_this<UiThreadEffects>
{
public:
    using Ask = std::function<bool(const QString&)>;
    UiThreadEffects(QObject* context, std::function<void(const QString&)> status, Ask ask = {});

    void setStatusText(const QString& text) override;
    Answer confirm(const QString& question) override;

    // The worker's last act: hands what it got over without waiting.
    void finish(std::function<void()> handOver);
    // Nothing more is carried out, and a waiting worker goes on.
    void detach();

private:
    void runOnUi(std::function<void()> effect);

    QObject* const m_context;
    const std::function<void(const QString&)> m_status;
    const Ask m_ask;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_detached = false;
    quint64 m_posted = 0;
    quint64 m_done = 0;
};

// Runs recognitions for the window, one or a batch of them one after another,
// each on a worker thread, and hands each one's result over by its signals; it
// knows no widget. The recognitions' session is made on the first run
// (loading the plugin then).
class RecognitionRunner : public QObject
{
    Q_OBJECT

public:
    using RecognitionsSource = std::function<Recognitions&()>;
    explicit RecognitionRunner(const Settings& settings,
                               RecognitionsSource recognitions = &loadRecognitions,
                               QObject* parent = nullptr);
    // Stops a run and waits for its worker, whose result is dropped.
    ~RecognitionRunner() override;

    // True from a run's start until its end has been handled.
    bool isRunning() const { return m_running; }

    // Runs the requests one after another. Ignored while a run is under way.
    void start(std::vector<RecognitionRequest> requests);
    // Loads the picture engine of the settings in force on a thread of its
    // own, for a picture that is coming (a capture begun); the next run waits
    // for it to end and reads with that engine. Ignored while a run or a
    // warm-up is under way, or when the recognitions cannot be loaded (the
    // run tells why).
    void warmUpPictures();
    // Stops the run and drops the requests still waiting. True when this
    // asked for the stop (false when nothing runs or a stop is under way).
    bool cancel();
    // For closing: true when nothing runs. Otherwise stops the run, keeps its
    // result to itself and emits readyToClose() once it is over.
    bool stopForClose();

    const Settings& settings() const { return m_settings; }
    // Applies from the next recognition on.
    void setSettings(const Settings& settings);
    // Answers a recognition's questions on this thread (see
    // RecognitionEffects::confirm); without it they cannot be asked.
    void setQuestionHandler(UiThreadEffects::Ask ask) { m_ask = std::move(ask); }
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
    // One recognition of the run has ended: what was asked and what came of
    // it, however it ended (result.outcome; a run the person stopped ends as
    // Stopped with nothing to tell). The status goes back to 就绪 once the
    // handlers have returned, and the next one starts then.
    void finished(const RecognitionRequest& request, const RecognitionResult& result);
    // A recognition lacked a key; once per run, after the run has ended.
    void keyMissing(const QString& message);
    // The run's end, its reports included, has been handled.
    void runEnded();
    void readyToClose();

private:
    void runNext();
    void finishOne(RecognitionResult result);
    void endRun();
    void setRunning(bool running);

    Settings m_settings;
    RecognitionsSource m_recognitions;
    std::unique_ptr<RecognitionSession> m_session;
    std::stop_source m_stop;
    std::shared_ptr<UiThreadEffects> m_effects;
    UiThreadEffects::Ask m_ask;
    std::thread m_worker;
    std::shared_future<void> m_warming;
    // Ends a warm-up's key lookup (it may wait for the keyring's answer on
    // this thread) at a cancel, a close and the runner's end.
    std::stop_source m_warmStop;
    bool m_running = false;
    bool m_closeRequested = false;
    std::vector<RecognitionRequest> m_requests; // the running one first
    // The first missing key of the run: the box comes once, at its end.
    QString m_missingKey;
};

} // namespace quillory
