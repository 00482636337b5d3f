#include "cli/command.h"

#include "cancel.h"
#include "effects.h"
#include "error.h"
#include "nativepath.h"
#include "pluginloader.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillory {

namespace {

// A one-line indicator on a terminal's standard error; silent elsewhere.
class Progress
{
public:
    explicit Progress(std::FILE* err) : m_err(err), m_live(::isatty(::fileno(err)) == 1) {}
    ~Progress() { clear(); }

    void show(const QString& text)
    {
        if (!m_live)
            return;
        std::lock_guard lock(m_mutex);
        const QByteArray line = "\r\033[K" + text.toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), m_err);
        std::fflush(m_err);
        m_shown = true;
    }
    // Before anything else goes to the terminal.
    void clear()
    {
        if (!m_live)
            return;
        std::lock_guard lock(m_mutex);
        if (!m_shown)
            return;
        std::fputs("\r\033[K", m_err);
        std::fflush(m_err);
        m_shown = false;
    }

private:
    std::FILE* m_err;
    bool m_live;
    bool m_shown = false;
    std::mutex m_mutex;
};

// One file's window effects: the text area is kept for the output, every box
// becomes a message line.
class FileEffects : public RecognitionEffects
{
public:
    explicit FileEffects(Progress* status) : m_status(status) {}

    void setStatusText(const QString& text) override
    {
        if (m_status && text != kStatusReady)
            m_status->show(text);
    }
    void replaceText(const QString& value) override
    {
        text = value;
        hasText = true;
    }
    void showMessage(const QString& message) override { messages << message; }

    QString text;
    bool hasText = false;
    QStringList messages;

private:
    Progress* m_status;
};

struct Outcome
{
    enum class Kind { Done, Failed, SettingsProblem, Cancelled };
    Kind kind = Kind::Done;
    QString text;
    bool hasText = false;
    QStringList messages;
};

Outcome recognizeFile(RecognitionKind kind, const QString& file, RecognitionSession& session,
                      const Settings& settings, const std::stop_token& stop, Progress* status)
{
    FileEffects effects(status);
    Outcome outcome;
    try {
        session.recognize(kind, file, settings, effects, stop);
        if (!effects.messages.isEmpty())
            outcome.kind = Outcome::Kind::Failed;
    } catch (const Cancelled&) {
        outcome.kind = Outcome::Kind::Cancelled;
    } catch (const SettingsError& error) {
        effects.messages << errorReportText(error.message());
        outcome.kind = Outcome::Kind::SettingsProblem;
    } catch (...) {
        effects.messages << errorReportText(errorText(std::current_exception()));
        outcome.kind = Outcome::Kind::Failed;
    }
    outcome.text = effects.text;
    outcome.hasText = effects.hasText;
    outcome.messages = effects.messages;
    return outcome;
}

// How many files may be recognised at once: pictures on this machine one per
// core, cloud pictures within the exchange limit, recordings one at a time
// (their pieces already go side by side).
int concurrencyFor(RecognitionKind kind, const Settings& settings)
{
    if (kind == RecognitionKind::Speech)
        return 1;
    if (settings.pictureEngine() == PictureEngineChoice::Local)
        return qMax(1, QThread::idealThreadCount());
    return settings.speech().parallel;
}

QString outputName(const QString& file)
{
    return QFileInfo(file).completeBaseName() + QStringLiteral(".txt");
}

bool writeBytes(std::FILE* stream, const QByteArray& bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
}

} // namespace

bool writeLine(std::FILE* stream, const QString& text)
{
    const bool written = writeBytes(stream, text.toUtf8() + '\n');
    return std::fflush(stream) == 0 && written;
}

QString outputNameClash(const QStringList& files)
{
    QHash<QString, QString> seen;
    for (const QString& file : files) {
        const QString name = outputName(file);
        const auto earlier = seen.constFind(name);
        if (earlier != seen.cend())
            return QStringLiteral("'%1' and '%2' would both be written to %3")
                .arg(*earlier, file, name);
        seen.insert(name, file);
    }
    return {};
}

int runRecognitionCommand(const RecognitionCommand& command, const Settings& settings,
                          std::stop_token stop, std::FILE* out, std::FILE* err)
{
    std::unique_ptr<RecognitionSession> session;
    try {
        session = loadRecognitions().newSession(settings);
    } catch (...) {
        writeLine(err, errorReportText(errorText(std::current_exception())));
        return kExitFailed;
    }
    return runRecognitionCommand(command, *session, std::move(stop), out, err);
}

int runRecognitionCommand(const RecognitionCommand& command, RecognitionSession& session,
                          std::stop_token stop, std::FILE* out, std::FILE* err)
{
    const qsizetype count = command.files.size();
    const bool several = count > 1;
    Progress progress(err);
    // Keys the environment and the file lack come from the keyring, asked here
    // on the main thread, once.
    const Settings settings = session.settings(stop);

    // Workers take files in order; the results are written in order as soon as
    // each one's predecessors are done.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Outcome>> results(static_cast<size_t>(count));
    qsizetype next = 0;
    qsizetype finished = 0;
    auto work = [&] {
        for (;;) {
            qsizetype index;
            {
                std::lock_guard lock(mutex);
                if (next >= count || stop.stop_requested())
                    return;
                index = next++;
            }
            Outcome outcome = recognizeFile(command.kind, command.files[index], session, settings,
                                            stop, several ? nullptr : &progress);
            std::lock_guard lock(mutex);
            results[size_t(index)] = std::move(outcome);
            ++finished;
            changed.notify_all();
        }
    };
    const int workers = int(qMin<qsizetype>(concurrencyFor(command.kind, settings), count));
    std::vector<std::jthread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(work);

    bool writeFailed = false;
    bool anyFailed = false;
    bool settingsProblem = false;
    bool cancelled = false;
    auto emit = [&](qsizetype index, const Outcome& outcome) {
        const QString& file = command.files[index];
        progress.clear();
        for (const QString& message : outcome.messages)
            writeLine(err, several ? file + QStringLiteral(": ") + message : message);
        anyFailed = anyFailed || outcome.kind == Outcome::Kind::Failed;
        settingsProblem = settingsProblem || outcome.kind == Outcome::Kind::SettingsProblem;
        cancelled = cancelled || outcome.kind == Outcome::Kind::Cancelled;
        if (!outcome.hasText)
            return;
        if (!command.outputDir.isEmpty()) {
            QSaveFile target(QDir(command.outputDir).filePath(outputName(file)));
            const QByteArray bytes = outcome.text.toUtf8() + '\n';
            if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
                !target.commit()) {
                writeLine(err, QStringLiteral("quillory: 无法写入“%1”：%2")
                                   .arg(target.fileName(), target.errorString()));
                anyFailed = true;
            }
            return;
        }
        bool ok = true;
        if (several)
            ok = writeBytes(out, "==> " + nativePath(file) + " <==\n");
        ok = writeBytes(out, outcome.text.toUtf8() + '\n') && ok;
        if (several)
            ok = writeBytes(out, "\n") && ok;
        ok = std::fflush(out) == 0 && ok;
        writeFailed = writeFailed || !ok;
    };

    qsizetype written = 0;
    if (several)
        progress.show(QStringLiteral("0/%1 已完成").arg(count));
    {
        // Registered before the lock is taken: a stop already requested runs
        // the callback right here, and it takes the lock itself.
        std::stop_callback wake(stop, [&] {
            std::lock_guard inner(mutex);
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        while (written < count) {
            changed.wait(lock, [&] {
                return results[size_t(written)].has_value() ||
                       (stop.stop_requested() && finished == next);
            });
            if (!results[size_t(written)])
                break; // stopped: nothing more will come
            const Outcome outcome = std::move(*results[size_t(written)]);
            lock.unlock();
            emit(written, outcome);
            if (several)
                progress.show(QStringLiteral("%1/%2 已完成").arg(written + 1).arg(count));
            lock.lock();
            ++written;
        }
    }
    threads.clear();
    progress.clear();

    if (writeFailed) {
        writeLine(err, QStringLiteral("quillory: 无法写入标准输出，识别的文字没有输出。"));
        return kExitFailed;
    }
    if (cancelled || stop.stop_requested())
        return -1; // the caller knows which signal
    if (settingsProblem)
        return kExitUsage;
    return anyFailed ? kExitFailed : kExitOk;
}

struct SignalStop::Impl
{
    std::stop_source source;
    std::atomic<int> received{0};
    sigset_t signals;
    std::jthread watcher;
};

SignalStop::SignalStop() : d(new Impl)
{
    sigemptyset(&d->signals);
    sigaddset(&d->signals, SIGINT);
    sigaddset(&d->signals, SIGTERM);
    // Threads started from now on inherit the mask, so only the watcher takes them.
    pthread_sigmask(SIG_BLOCK, &d->signals, nullptr);
    d->watcher = std::jthread([impl = d](std::stop_token ending) {
        while (!ending.stop_requested()) {
            const timespec tick{0, 100 * 1000 * 1000};
            const int number = sigtimedwait(&impl->signals, nullptr, &tick);
            if (number == SIGINT || number == SIGTERM) {
                int none = 0;
                impl->received.compare_exchange_strong(none, number);
                impl->source.request_stop();
            }
        }
    });
}

SignalStop::~SignalStop()
{
    d->watcher = {};
    pthread_sigmask(SIG_UNBLOCK, &d->signals, nullptr);
    delete d;
}

std::stop_token SignalStop::token() const
{
    return d->source.get_token();
}

int SignalStop::signal() const
{
    return d->received;
}

} // namespace quillory
