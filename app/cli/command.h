#pragma once

#include "formats.h"
#include "recognitions.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillory {

// Exit statuses of the command line.
enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitInterrupted = 130, // SIGINT
    kExitTerminated = 143,  // SIGTERM
};

// The format named on the command line, if the kind of file takes it.
std::optional<OutputFormat> outputFormatFromName(const QString& name, RecognitionKind kind);
// ".txt", ".srt", ".vtt" or ".json".
QString outputSuffix(OutputFormat format);

// What one command-line run recognises and where its texts go.
struct RecognitionCommand
{
    RecognitionKind kind;
    QStringList files; // one or more, in the order given
    QString outputDir; // empty: texts on standard output
    OutputFormat format = OutputFormat::Text;
};

// Runs the command without a window. One file: its text and a newline on out.
// Several: "==> FILE <==", the text and a blank line for each, in the order
// given. With an output folder each text goes to FOLDER/NAME.txt instead.
// A file whose recognition did not finish (stopped, or a piece failed) keeps
// the text it has in FOLDER/NAME.partial.txt, never NAME.txt, and a line on
// err says how far it got; a file that finishes removes its NAME.partial.txt,
// if that is provably the one written for it (see cli/partialmark.h).
// On a terminal, control characters of texts and names become U+FFFD.
// Every message the window would show goes to err, one per line (prefixed
// with the file's name when there are several). A stop request ends the run:
// what was recognised so far is still written, and the result is -1 (the
// caller knows which signal asked). Otherwise the result is an ExitCode.
int runRecognitionCommand(const RecognitionCommand& command, const Settings& settings,
                          std::stop_token stop = {}, std::FILE* out = stdout,
                          std::FILE* err = stderr);
// The same in a session of the caller's.
int runRecognitionCommand(const RecognitionCommand& command, RecognitionSession& session,
                          std::stop_token stop, std::FILE* out, std::FILE* err);

// The NAME.txt (or the format's suffix) each file's text goes to in an output
// folder; a problem (two files with one name) as text, or empty.
QString outputNameClash(const QStringList& files, const QString& suffix = QStringLiteral(".txt"));

// The input that an output in folder (a file's text, or its partial text)
// would replace: the same path, or the same file by another name; a problem
// as text, or empty.
QString outputOverwritesInput(const QStringList& files, const QString& folder,
                              const QString& suffix = QStringLiteral(".txt"));

// Why no text could be written to the output folder (a file is made and
// removed there to find out), or empty when it can.
QString outputFolderProblem(const QString& folder);

// What became of one file on the command line: its result, a setting that
// kept it from starting among them (see RecognitionOutcome::settingsProblem).
struct FileOutcome
{
    RecognitionResult result;

    bool settingsProblem() const { return result.outcome.settingsProblem; }
    // Text that some of the file's recognition did not reach.
    bool partial() const
    {
        // A document read to its last page is whole even when pages of it
        // failed: they are there, each with its error.
        const bool readToEnd = result.kind == RecognitionKind::Picture && result.total > 0 &&
                               result.done == result.total;
        return result.holdsText() &&
               ((result.outcome.kind == RecognitionOutcome::Kind::Failed && !readToEnd) ||
                result.outcome.kind == RecognitionOutcome::Kind::Stopped);
    }
    // Each message as the line standard error gets, after who, when given,
    // tells it (a file's name in a batch); a note is always told by someone
    // ("quillory" when no one is given).
    QStringList messageLines(const QString& who = {}) const;
};

class Progress;

// Sends the log lines of Qt and the libraries to err for as long as it lives,
// each after "quillory: " (in a batch of several files, the name of the file
// being recognised), never bare; progress, if given, is cleared first.
class LogRedirect
{
public:
    LogRedirect(std::FILE* err, Progress* progress = nullptr, bool several = false);
    ~LogRedirect();
    LogRedirect(const LogRedirect&) = delete;
    LogRedirect& operator=(const LogRedirect&) = delete;

private:
    QtMessageHandler m_previous = nullptr;
};

// Recognises request in session with settings (keys looked up already). A
// status line, if given, shows the window's status text while it runs.
FileOutcome recognizeOne(const RecognitionRequest& request, RecognitionSession& session,
                         const Settings& settings, const std::stop_token& stop,
                         Progress* status = nullptr);

// A session of the recognitions plugin, loaded now; null, with the reason on
// err, when the plugin cannot be had.
std::unique_ptr<RecognitionSession> openSession(const Settings& settings, std::FILE* err);

// Writes text and a newline as UTF-8, through terminalText on a terminal;
// false when the stream took less.
bool writeLine(std::FILE* stream, const QString& text);

} // namespace quillory
