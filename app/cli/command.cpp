/*
 * Runs recognition commands without a window and checks their output beforehand.
 * runRecognitionCommand takes the settings from the session, has runInOrder recognise files on up
 * to concurrencyFor workers, and passes each FileOutcome to OutcomeWriter. OutcomeWriter writes
 * messages to err and text to out or to the output folder, and collects the flags that decide the
 * exit status. Progress keeps one overwritable line on a terminal's standard error, which must be
 * cleared before any other line goes there. While a LogRedirect lives, the Qt log handler uses the
 * shared logRoute and the per-thread logFile to put library lines on err, clearing that line
 * first.
 */
#include "cli/command.h"

#include "cli/orderedwork.h"
#include "cli/partialmark.h"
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
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillory {

// A one-line indicator on a terminal's standard error; silent elsewhere.
class Progress
{
public:
    // m_live is decided once: when err is not a terminal, show and clear do nothing, so piped or
    // redirected error output never gets carriage returns or escape codes.
    explicit Progress(std::FILE* err) : m_err(err), m_live(::isatty(::fileno(err)) == 1) {}
    // Clearing here keeps an indicator from being left behind on the terminal once the run's
    // Progress goes.
    ~Progress() { clear(); }

    void show(const QString& text)
    {
        if (!m_live)
            return;
        // show is reached from worker threads (through FileEffects for a single file) and clear
        // from the log handler on any thread; the lock keeps one escape sequence and text from
        // interleaving with another.
        std::lock_guard lock(m_mutex);
        // "\r\033[K" returns to the line's start and erases it, so each call replaces the previous
        // indicator; no newline is written, so the line stays open for the next one.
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
        // With nothing shown, clear writes nothing, so it can be called before every message at no
        // cost.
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

// One file's status, on the terminal's progress line.
class FileEffects : public RecognitionEffects
{
public:
    explicit FileEffects(Progress* status) : m_status(status) {}

    void setStatusText(const QString& text) override
    {
        // A null status makes this effects object silent (a batch passes null); the ready text is
        // never shown, so the line keeps the last progress text instead.
        if (m_status && text != kStatusReady)
            m_status->show(text);
    }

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
// One routing state shared by every LogRedirect and the handler; the handler reads it under its
// mutex because Qt may call it from any thread.
LogRoute logRoute;
// thread_local because several files are recognised on worker threads at once; recognizeOne sets
// it on the thread that does the work, so each line names the right file.
thread_local QString logFile; // the file this thread recognises

// Qt's fallback for a missing XDG_RUNTIME_DIR works, and nothing the person
// asked for depends on it: no line on every capture.
bool isNoise(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void routeLogLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(logRoute.mutex);
    // Once the LogRedirect's destructor has run, err is null and a late line is dropped rather
    // than written to a closed route.
    if (!logRoute.err || isNoise(message))
        return;
    QString line = message;
    // A named category leads the line: category "qt.network" and message "timeout" give
    // "qt.network: timeout"; the "default" category adds nothing.
    if (context.category && qstrcmp(context.category, "default") != 0)
        line = QString::fromUtf8(context.category) + QStringLiteral(": ") + line;
    // In a batch, a line from the thread working on "a.wav" becomes "a.wav: …"; with one file, or
    // on a thread that has recognised nothing yet, it is "quillory: …".
    const QString who =
        logRoute.several && !logFile.isEmpty() ? logFile : QStringLiteral("quillory");
    if (logRoute.progress)
        logRoute.progress->clear();
    writeLine(logRoute.err, who + QStringLiteral(": ") + line);
}

} // namespace

LogRedirect::LogRedirect(std::FILE* err, Progress* progress, bool several)
{
    {
        std::lock_guard lock(logRoute.mutex);
        logRoute.err = err;
        logRoute.progress = progress;
        logRoute.several = several;
    }
    // The route is filled before the handler goes in, so the first line routed already finds err;
    // the old handler is kept to be put back.
    m_previous = qInstallMessageHandler(routeLogLine);
}

LogRedirect::~LogRedirect()
{
    // The old handler goes back first, then the route is emptied under the lock, so a line racing
    // the destructor either finds err set or is dropped.
    qInstallMessageHandler(m_previous);
    std::lock_guard lock(logRoute.mutex);
    logRoute.err = nullptr;
    logRoute.progress = nullptr;
}

QStringList FileOutcome::messageLines(const QString& who) const
{
    QStringList lines;
    // Report messages pass through errorReportText. With who "a.wav" every line reads "a.wav:
    // text"; without who, only notes get "quillory: " and the others stay bare.
    for (const RecognitionOutcome::Message& message : result.outcome.messages) {
        const QString text = message.report ? errorReportText(message.text) : message.text;
        if (!who.isEmpty())
            lines << who + QStringLiteral(": ") + text;
        else
            lines << (message.note ? QStringLiteral("quillory: ") + text : text);
    }
    return lines;
}

FileOutcome recognizeOne(const RecognitionRequest& request, RecognitionSession& session,
                         const Settings& settings, const std::stop_token& stop, Progress* status)
{
    // Set on the calling (worker) thread before recognising, so log lines produced during this
    // file are named after it.
    logFile = request.path;
    FileEffects effects(status);
    return {session.recognize(request, settings, effects, stop)};
}

namespace {

// How many files may be recognised at once: pictures on this machine one per
// core, cloud pictures within the exchange limit, recordings one at a time
// (their pieces already go side by side).
int concurrencyFor(RecognitionKind kind, const Settings& settings)
{
    // Recordings run one after another whatever the settings.
    if (kind == RecognitionKind::Speech)
        return 1;
    if (settings.pictureEngine() != PictureEngineChoice::Cloud)
        return qMax(1, QThread::idealThreadCount());
    // Cloud pictures take their worker count from the speech settings' parallel value.
    return settings.speech().parallel;
}

QString outputName(const QString& file, const QString& suffix = QStringLiteral(".txt"))
{
    // completeBaseName drops only the last suffix: "a.partial.wav" gives "a.partial.txt", the same
    // name as the partial text of "a.wav".
    return QFileInfo(file).completeBaseName() + suffix;
}

const QString kPartialSuffix = QStringLiteral(".partial.txt");

// What is written of a file: the command's format of a finished one; what an
// unfinished one has is its text, or JSON when JSON was asked for, which a
// reader of the output takes whatever happened.
QByteArray outputBytes(const FileOutcome& outcome, OutputFormat format, const CueLimits& cues)
{
    // Example: a stopped file asked for as Srt is written as plain text; asked for as Json it
    // stays JSON.
    const bool asText = outcome.partial() && format != OutputFormat::Json;
    return formatResult(outcome.result, asText ? OutputFormat::Text : format, cues);
}

bool writeBytes(std::FILE* stream, const QByteArray& bytes)
{
    // A short write counts as failure; flushing is left to the caller.
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
}

} // namespace

bool writeLine(std::FILE* stream, const QString& text)
{
    const QString shown = isTerminal(stream) ? terminalText(text) : text;
    // The stream is flushed even when the write fell short; either failing makes the result false.
    const bool written = writeBytes(stream, shown.toUtf8() + '\n');
    return std::fflush(stream) == 0 && written;
}

std::optional<OutputFormat> outputFormatFromName(const QString& name, RecognitionKind kind)
{
    // Case and surrounding spaces are ignored: " JSON " gives Json.
    const QString lower = name.trimmed().toLower();
    if (lower == QLatin1String("text"))
        return OutputFormat::Text;
    if (lower == QLatin1String("json"))
        return OutputFormat::Json;
    // Pictures end here, so "srt" or "vtt" for a picture gives nullopt.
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
    // Text, and any value without its own case, gets ".txt".
    return QStringLiteral(".txt");
}

QString outputNameClash(const QStringList& files, const QString& suffix)
{
    // The partial text's name counts too: a.wav's unfinished text would take
    // the place of a.partial.wav's finished one.
    QHash<QString, QString> seen;
    // Both of a file's names are checked before either is inserted, so a file never clashes with
    // itself. Example: "a.wav" records a.txt and a.partial.txt; "a.partial.wav" then wants
    // a.partial.txt, and the first such clash is returned.
    for (const QString& file : files) {
        const QString names[] = {outputName(file, suffix), outputName(file, kPartialSuffix)};
        for (const QString& name : names) {
            const auto earlier = seen.constFind(name);
            if (earlier != seen.cend())
                return QStringLiteral("'%1' and '%2' would both be written to %3")
                    .arg(*earlier, file, name);
        }
        for (const QString& name : names)
            seen.insert(name, file);
    }
    return {};
}

QString outputOverwritesInput(const QStringList& files, const QString& folder,
                              const QString& suffix)
{
    struct Identity
    {
        dev_t device;
        ino_t inode;
        bool operator==(const Identity&) const = default;
    };
    // stat follows symbolic links, so device and inode catch a link or a hard link to an input; an
    // output that does not exist yet gives nullopt and is compared by path alone.
    const auto identity = [](const QString& path) -> std::optional<Identity> {
        struct stat info = {};
        if (::stat(nativePath(path).constData(), &info) != 0)
            return std::nullopt;
        return Identity{info.st_dev, info.st_ino};
    };
    // Absolute and cleaned, with links unresolved: "./a.txt" and "a.txt" in the same folder
    // compare equal.
    const auto samePath = [](const QString& path) {
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    };

    QHash<QString, QString> inputPaths;
    std::vector<std::pair<Identity, QString>> inputFiles;
    for (const QString& file : files) {
        // Inputs that cannot be stat-ed are still matched by path; a path given twice keeps the
        // later spelling.
        inputPaths.insert(samePath(file), file);
        if (const auto id = identity(file))
            inputFiles.emplace_back(*id, file);
    }
    const QDir dir(folder);
    for (const QString& file : files) {
        for (const QString& suffixOf : {suffix, kPartialSuffix}) {
            const QString output = dir.filePath(outputName(file, suffixOf));
            // First by path, then, when no input has that path and the output exists, by device
            // and inode among the inputs.
            QString input = inputPaths.value(samePath(output));
            if (const auto id = identity(output); input.isEmpty() && id) {
                const auto found =
                    std::find_if(inputFiles.begin(), inputFiles.end(),
                                 [&](const auto& entry) { return entry.first == *id; });
                if (found != inputFiles.end())
                    input = found->second;
            }
            if (input.isEmpty())
                continue;
            // Example: "notes.wav" in folder "." with suffix ".wav" would be written to
            // "./notes.wav", its own path, so the first message is returned.
            if (input == file)
                return QStringLiteral("'%1' would be replaced by its own text (%2)")
                    .arg(file, output);
            return QStringLiteral("'%1' would be replaced by the text of '%2' (%3)")
                .arg(input, file, output);
        }
    }
    return {};
}

QString outputFolderProblem(const QString& folder)
{
    // QTemporaryFile fills in the X's with a unique name; failing to create it means the folder is
    // missing or not writable.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quillory-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("无法写入输出文件夹“%1”：%2").arg(folder, probe.errorString());
    // Removal is checked as well, because a file that finishes removes its earlier partial text
    // from this folder.
    if (!probe.remove())
        return QStringLiteral("无法在输出文件夹“%1”中删除文件：%2")
            .arg(folder, probe.errorString());
    return {};
}

std::unique_ptr<RecognitionSession> openSession(const Settings& settings, std::FILE* err)
{
    try {
        // Any exception while loading the plugin or making a session ends as one report line on
        // err and null, which the caller turns into kExitFailed.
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

namespace {

// Where each file's outcome goes, in the order given: its messages to err, its
// text (or the command's format) to out or to the output folder. A file that
// did not finish keeps what it has in NAME.partial.txt, never NAME.txt, and a
// line on err says how far it got.
class OutcomeWriter
{
public:
    // m_several is fixed by the file count: it decides the "==> FILE <==" headers and whether
    // messages are prefixed with the file's name.
    OutcomeWriter(const RecognitionCommand& command, const CueLimits& cues, std::FILE* out,
                  std::FILE* err, Progress& progress)
        : m_command(command), m_cues(cues), m_out(out), m_err(err), m_progress(progress),
          m_several(command.files.size() > 1), m_outTerminal(isTerminal(out))
    {
    }

    void write(const QString& file, const FileOutcome& outcome);

    // The four flags accumulate over all files; runRecognitionCommand reads them after the last
    // file to choose the exit status.
    bool writeFailed = false;
    bool anyFailed = false;
    bool settingsProblem = false;
    bool stopped = false;

private:
    void tellPartial(const QString& file, const FileOutcome& outcome, const QString& where);
    void writeToFolder(const QString& file, const FileOutcome& outcome);
    void writeToOut(const QString& file, const FileOutcome& outcome);

    const RecognitionCommand& m_command;
    // Held by value, since the constructor's argument is built from the settings at the call.
    const CueLimits m_cues;
    std::FILE* m_out;
    std::FILE* m_err;
    Progress& m_progress;
    const bool m_several;
    const bool m_outTerminal;
};

void OutcomeWriter::write(const QString& file, const FileOutcome& outcome)
{
    // The progress line is cleared before the file's messages, so they start on a fresh line.
    m_progress.clear();
    for (const QString& message : outcome.messageLines(m_several ? file : QString()))
        writeLine(m_err, message);
    using Kind = RecognitionOutcome::Kind;
    const Kind kind = outcome.result.outcome.kind;
    settingsProblem = settingsProblem || outcome.settingsProblem();
    // A settings problem counts toward kExitUsage instead of being a failure; Failed and NoWords
    // outcomes count as failures.
    anyFailed = anyFailed ||
                (!outcome.settingsProblem() && (kind == Kind::Failed || kind == Kind::NoWords));
    stopped = stopped || kind == Kind::Stopped;
    // An outcome without text (a settings problem, for one) writes only its messages.
    if (!outcome.result.holdsText())
        return;
    if (m_command.outputDir.isEmpty())
        writeToOut(file, outcome);
    else
        writeToFolder(file, outcome);
}

void OutcomeWriter::tellPartial(const QString& file, const FileOutcome& outcome,
                                const QString& where)
{
    const RecognitionResult& result = outcome.result;
    QString reached;
    // Pictures count pages and say "stopped" only for a Stopped outcome, since a failed page did
    // not stop the run; recordings count pieces and always say "stopped". A total of 0 means the
    // count is unknown. Example: done 3 of 10 pages gives "只识别了前 3/10 页".
    if (result.kind == RecognitionKind::Picture) {
        // A document's pages; a failed one stopped nothing the person asked.
        const QString stopped = result.outcome.kind == RecognitionOutcome::Kind::Stopped
                                    ? QStringLiteral("已停止，")
                                    : QString();
        reached =
            result.total == 0
                ? stopped + QStringLiteral("只识别了一部分")
                : stopped +
                      QStringLiteral("只识别了前 %1/%2 页").arg(result.done).arg(result.total);
    } else {
        reached =
            result.total == 0
                ? QStringLiteral("已停止，只识别了一部分")
                : QStringLiteral("已停止，只识别了前 %1/%2 段").arg(result.done).arg(result.total);
    }
    // With no place given (text went to standard output) the sentence just ends; otherwise it
    // names the partial file.
    writeLine(m_err, file + QStringLiteral(": ") + reached +
                         (where.isEmpty() ? QStringLiteral("。")
                                          : QStringLiteral("，部分文字在 ") + where));
}

void OutcomeWriter::writeToFolder(const QString& file, const FileOutcome& outcome)
{
    const QDir folder(m_command.outputDir);
    const QString partialPath = folder.filePath(outputName(file, kPartialSuffix));
    // The partial text counts as this file's when its mark names this file, or when
    // keepsPartialMarks is false for that path, in which case ownership cannot be told.
    const bool ownPartial = partialTextOwner(partialPath) == partialTextOwnerName(file) ||
                            !keepsPartialMarks(partialPath);
    // Only an unfinished text is refused; a finished one goes to its own name and removes the
    // partial text only when it is this file's.
    if (outcome.partial() && QFileInfo::exists(partialPath) && !ownPartial) {
        // Someone else's file by that name (the finished text of NAME.partial.EXT) stays.
        writeLine(m_err,
                  QStringLiteral("quillory: 无法写入“%1”：已有同名的文件，它不是“%2”的部分文字。")
                      .arg(partialPath, file));
        anyFailed = true;
        return;
    }
    // An unfinished text never takes the place of a finished one.
    QSaveFile target(outcome.partial()
                         ? partialPath
                         : folder.filePath(outputName(file, outputSuffix(m_command.format))));
    const QByteArray bytes = outputBytes(outcome, m_command.format, m_cues);
    const bool written = target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size();
    // Unmarked where the file system keeps no marks: then it stays for good.
    if (written && outcome.partial())
        markAsPartialText(target, file);
    // When the write already failed, commit is skipped and the temporary file is discarded with
    // target.
    if (!written || !target.commit()) {
        writeLine(m_err, QStringLiteral("quillory: 无法写入“%1”：%2")
                             .arg(target.fileName(), target.errorString()));
        anyFailed = true;
    } else if (outcome.partial()) {
        tellPartial(file, outcome, target.fileName());
    } else if (ownPartial) {
        // The file is finished now: the text an earlier run left unfinished goes.
        QFile::remove(partialPath);
    }
}

void OutcomeWriter::writeToOut(const QString& file, const FileOutcome& outcome)
{
    bool ok = true;
    // In a batch the header comes first, e.g. "==> a.wav <==", with the name made terminal-safe on
    // a terminal and given in native bytes otherwise.
    if (m_several)
        ok = writeBytes(m_out,
                        "==> " + (m_outTerminal ? terminalText(file).toUtf8() : nativePath(file)) +
                            " <==\n");
    const QByteArray bytes = outputBytes(outcome, m_command.format, m_cues);
    // Each write comes before "&& ok", so a failed header does not skip the text; any failure is
    // still remembered.
    ok = writeBytes(m_out,
                    m_outTerminal ? terminalText(QString::fromUtf8(bytes)).toUtf8() : bytes) &&
         ok;
    if (m_several)
        ok = writeBytes(m_out, "\n") && ok;
    // Flushed per file so each text appears as soon as its file is written; a failed flush counts
    // as a write failure.
    ok = std::fflush(m_out) == 0 && ok;
    writeFailed = writeFailed || !ok;
    if (outcome.partial())
        tellPartial(file, outcome, {});
}

} // namespace

int runRecognitionCommand(const RecognitionCommand& command, RecognitionSession& session,
                          std::stop_token stop, std::FILE* out, std::FILE* err)
{
    // A single file gets its recognition's status on the progress line; a batch gets a count of
    // finished files instead.
    const qsizetype count = command.files.size();
    const bool several = count > 1;
    Progress progress(err);
    const LogRedirect logs(err, &progress, several);
    // Keys the environment and the file lack come from the keyring, asked here
    // on the main thread, once.
    const Settings settings = session.settings(stop);

    OutcomeWriter writer(command, settings.speech().cueLimits(), out, err, progress);
    if (several)
        progress.show(QStringLiteral("0/%1 已完成").arg(count));
    runInOrder<FileOutcome>(
        count, concurrencyFor(command.kind, settings), stop,
        [&](qsizetype index) {
            RecognitionRequest request{command.kind, command.files[index]};
            // Subtitle cues are asked for only when the output is SRT or VTT.
            request.subtitleCues =
                command.format == OutputFormat::Srt || command.format == OutputFormat::Vtt;
            // The progress line is handed to the recognition only for a single file; in a batch
            // the line shows the count instead.
            return recognizeOne(request, session, settings, stop, several ? nullptr : &progress);
        },
        [&](qsizetype index, FileOutcome&& outcome) {
            writer.write(command.files[index], outcome);
            // Example: with five files, the third outcome written shows "3/5 已完成".
            if (several)
                progress.show(QStringLiteral("%1/%2 已完成").arg(index + 1).arg(count));
        });
    // Cleared before the final messages and exit, so nothing is left on the terminal line.
    progress.clear();

    // Precedence: a failed standard output first (exit 1), then a stop (-1), then a settings
    // problem (2), then any failure (1). A stopped run that also had a settings problem returns
    // -1.
    if (writer.writeFailed) {
        writeLine(err, QStringLiteral("quillory: 无法写入标准输出，识别的文字没有输出。"));
        return kExitFailed;
    }
    if (writer.stopped || stop.stop_requested())
        return -1; // the caller knows which signal
    if (writer.settingsProblem)
        return kExitUsage;
    return writer.anyFailed ? kExitFailed : kExitOk;
}

} // namespace quillory
