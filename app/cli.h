#pragma once

#include <QString>
#include <cstdio>

namespace quillory {

class Settings;

// Exit statuses of the command line.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// Runs "speech" or "picture" on file without a window: the recognised text goes
// to out followed by a newline; every message the window would show goes to
// err, one per line.
int runRecognitionCommand(const QString& command, const QString& file, const Settings& settings,
                          std::FILE* out = stdout, std::FILE* err = stderr);

// Writes text and a newline as UTF-8.
void writeLine(std::FILE* stream, const QString& text);

} // namespace quillory
