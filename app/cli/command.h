#pragma once

#include "recognitions.h"

#include <QString>
#include <QStringList>
#include <cstdio>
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

// What one command-line run recognises and where its texts go.
struct RecognitionCommand
{
    RecognitionKind kind;
    QStringList files; // one or more, in the order given
    QString outputDir; // empty: texts on standard output
};

// Runs the command without a window. One file: its text and a newline on out.
// Several: "==> FILE <==", the text and a blank line for each, in the order
// given. With an output folder each text goes to FOLDER/NAME.txt instead.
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

// The NAME.txt each file's text goes to in an output folder; a problem (two
// files with one name) as text, or empty.
QString outputNameClash(const QStringList& files);

// Writes text and a newline as UTF-8; false when the stream took less.
bool writeLine(std::FILE* stream, const QString& text);

// Turns SIGINT and SIGTERM into a stop request for as long as it lives. Built
// before any other thread starts, so that every thread leaves the signals to
// it.
class SignalStop
{
public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    std::stop_token token() const;
    // 0 while no signal came, else its number.
    int signal() const;

private:
    struct Impl;
    Impl* d;
};

} // namespace quillory
