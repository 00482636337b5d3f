#include "cli/command.h"

#include "cli/terminaltext.h"

#include "cancel.h"
#include "effects.h"
#include "error.h"
#include "formats.h"
#include "nativepath.h"
#include "pluginloader.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillory {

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

namespace {

// One file's window effects: the text area is kept for the output, every box
// becomes a message line.
class FileEffects : public RecognitionEffects
{
public:
    explicit FileEffects(Progress* status) : m_status(status) {}

    void setStatusText(const QString& text) override
    {
        // "… (N/T)": how many pieces of how many a partial text holds.
        static const QRegularExpression count(QStringLiteral("\\((\\d+/\\d+)\\)$"));
        if (const QRegularExpressionMatch match = count.match(text); match.hasMatch())
            pieces = match.captured(1);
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
    QString pieces; // the last "N/T" of a piece count, if any

private:
    Progress* m_status;
};

// Where the libraries' own log lines go while a command runs: to standard
// error, each naming its file in a batch, never bare.
struct LogRoute
{
    std::mutex mutex;
    std::FILE* err = nullptr;
    Progress* progress = nullptr;
    bool several = false;
};
LogRoute logRoute;
thread_local QString logFile; // the file this thread recognises

void routeLogLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(logRoute.mutex);
    if (!logRoute.err)
        return;
    QString line = message;
    if (context.category && qstrcmp(context.category, "default") != 0)
        line = QString::fromUtf8(context.category) + QStringLiteral(": ") + line;
    const QString who =
        logRoute.several && !logFile.isEmpty() ? logFile : QStringLiteral("quillory");
    if (logRoute.progress)
        logRoute.progress->clear();
    writeLine(logRoute.err, who + QStringLiteral(": ") + line);
}

// Installs routeLogLine for as long as it lives.
class LogRedirect
{
public:
    LogRedirect(std::FILE* err, Progress* progress, bool several)
    {
        {
            std::lock_guard lock(logRoute.mutex);
            logRoute.err = err;
            logRoute.progress = progress;
            logRoute.several = several;
        }
        m_previous = qInstallMessageHandler(routeLogLine);
    }
    ~LogRedirect()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(logRoute.mutex);
        logRoute.err = nullptr;
        logRoute.progress = nullptr;
    }
    LogRedirect(const LogRedirect&) = delete;
    LogRedirect& operator=(const LogRedirect&) = delete;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

Outcome recognizeOne(const RecognitionRequest& request, RecognitionSession& session,
                     const Settings& settings, const std::stop_token& stop, Progress* status)
{
    const QString& file = request.path;
    logFile = file;
    FileEffects effects(status);
    Outcome outcome;
    try {
        outcome.result = session.recognize(request, settings, effects, stop);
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
    outcome.pieces = effects.pieces;
    return outcome;
}

namespace {

// How many files may be recognised at once: pictures on this machine one per
// core, cloud pictures within the exchange limit, recordings one at a time
// (their pieces already go side by side).
int concurrencyFor(RecognitionKind kind, const Settings& settings)
{
    if (kind == RecognitionKind::Speech)
        return 1;
    if (settings.pictureEngine() != PictureEngineChoice::Cloud)
        return qMax(1, QThread::idealThreadCount());
    return settings.speech().parallel;
}

QString outputName(const QString& file, const QString& suffix = QStringLiteral(".txt"))
{
    return QFileInfo(file).completeBaseName() + suffix;
}

const QString kPartialSuffix = QStringLiteral(".partial.txt");

// What is written of a file: its text and a newline, or for a finished one
// the command's format. What an unfinished file has is always its text.
QByteArray outputBytes(const Outcome& outcome, const RecognitionCommand& command,
                       const CueLimits& cues)
{
    if (!outcome.partial()) {
        switch (command.format) {
        case OutputFormat::Srt:
            return toSrt(outcome.result.pieces, cues);
        case OutputFormat::Vtt:
            return toVtt(outcome.result.pieces, cues);
        case OutputFormat::Json:
            return command.kind == RecognitionKind::Speech ? speechJson(outcome.result, cues)
                                                           : pictureJson(outcome.result);
        case OutputFormat::Text:
            break;
        }
    }
    return outcome.text.toUtf8() + '\n';
}

bool writeBytes(std::FILE* stream, const QByteArray& bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
}

} // namespace

bool writeLine(std::FILE* stream, const QString& text)
{
    const QString shown = isTerminal(stream) ? terminalText(text) : text;
    const bool written = writeBytes(stream, shown.toUtf8() + '\n');
    return std::fflush(stream) == 0 && written;
}

std::optional<OutputFormat> outputFormatFromName(const QString& name, RecognitionKind kind)
{
    const QString lower = name.trimmed().toLower();
    if (lower == QLatin1String("text"))
        return OutputFormat::Text;
    if (lower == QLatin1String("json"))
        return OutputFormat::Json;
    if (kind != RecognitionKind::Speech)
        return std::nullopt;
    if (lower == QLatin1String("srt"))
        return OutputFormat::Srt;
    if (lower == QLatin1String("vtt"))
        return OutputFormat::Vtt;
    return std::nullopt;
}

QString outputSuffix(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Srt:
        return QStringLiteral(".srt");
    case OutputFormat::Vtt:
        return QStringLiteral(".vtt");
    case OutputFormat::Json:
        return QStringLiteral(".json");
    case OutputFormat::Text:
        break;
    }
    return QStringLiteral(".txt");
}

QString outputNameClash(const QStringList& files, const QString& suffix)
{
    QHash<QString, QString> seen;
    for (const QString& file : files) {
        const QString name = outputName(file, suffix);
        const auto earlier = seen.constFind(name);
        if (earlier != seen.cend())
            return QStringLiteral("'%1' and '%2' would both be written to %3")
                .arg(*earlier, file, name);
        seen.insert(name, file);
    }
    return {};
}

QString outputFolderProblem(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quillory-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("无法写入输出文件夹“%1”：%2").arg(folder, probe.errorString());
    if (!probe.remove())
        return QStringLiteral("无法在输出文件夹“%1”中删除文件：%2")
            .arg(folder, probe.errorString());
    return {};
}

std::unique_ptr<RecognitionSession> openSession(const Settings& settings, std::FILE* err)
{
    try {
        return loadRecognitions().newSession(settings);
    } catch (...) {
        writeLine(err, errorReportText(errorText(std::current_exception())));
        return nullptr;
    }
}

int runRecognitionCommand(const RecognitionCommand& command, const Settings& settings,
                          std::stop_token stop, std::FILE* out, std::FILE* err)
{
    const std::unique_ptr<RecognitionSession> session = openSession(settings, err);
    if (!session)
        return kExitFailed;
    return runRecognitionCommand(command, *session, std::move(stop), out, err);
}

int runRecognitionCommand(const RecognitionCommand& command, RecognitionSession& session,
                          std::stop_token stop, std::FILE* out, std::FILE* err)
{
    const qsizetype count = command.files.size();
    const bool several = count > 1;
    Progress progress(err);
    const LogRedirect logs(err, &progress, several);
    const bool outTerminal = isTerminal(out);
    // Keys the environment and the file lack come from the keyring, asked here
    // on the main thread, once.
    const Settings settings = session.settings(stop);
    const CueLimits cues{settings.speech().cueChars, settings.speech().cueSeconds};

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
            RecognitionRequest request{command.kind, command.files[index], {}};
            request.subtitleCues =
                command.format == OutputFormat::Srt || command.format == OutputFormat::Vtt;
            Outcome outcome =
                recognizeOne(request, session, settings, stop, several ? nullptr : &progress);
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
        const QDir folder(command.outputDir);
        if (!outcome.hasText)
            return;
        // An unfinished text never takes the place of a finished one.
        const QString partialTarget =
            outcome.partial() ? folder.filePath(outputName(file, kPartialSuffix)) : QString();
        auto tellPartial = [&](const QString& where) {
            const QString reached =
                outcome.pieces.isEmpty()
                    ? QStringLiteral("已停止，只识别了一部分")
                    : QStringLiteral("已停止，只识别了前 %1 段").arg(outcome.pieces);
            writeLine(err, file + QStringLiteral(": ") + reached +
                               (where.isEmpty() ? QStringLiteral("。")
                                                : QStringLiteral("，部分文字在 ") + where));
        };
        if (!command.outputDir.isEmpty()) {
            QSaveFile target(outcome.partial()
                                 ? partialTarget
                                 : folder.filePath(outputName(file, outputSuffix(command.format))));
            const QByteArray bytes = outputBytes(outcome, command, cues);
            if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
                !target.commit()) {
                writeLine(err, QStringLiteral("quillory: 无法写入“%1”：%2")
                                   .arg(target.fileName(), target.errorString()));
                anyFailed = true;
            } else if (outcome.partial()) {
                tellPartial(target.fileName());
            } else {
                // The file is finished now: a text left unfinished by an earlier run goes.
                QFile::remove(folder.filePath(outputName(file, kPartialSuffix)));
            }
            return;
        }
        bool ok = true;
        if (several)
            ok = writeBytes(
                out,
                "==> " + (outTerminal ? terminalText(file).toUtf8() : nativePath(file)) + " <==\n");
        const QByteArray bytes = outputBytes(outcome, command, cues);
        ok = writeBytes(out,
                        outTerminal ? terminalText(QString::fromUtf8(bytes)).toUtf8() : bytes) &&
             ok;
        if (several)
            ok = writeBytes(out, "\n") && ok;
        ok = std::fflush(out) == 0 && ok;
        writeFailed = writeFailed || !ok;
        if (outcome.partial())
            tellPartial({});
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

} // namespace quillory
