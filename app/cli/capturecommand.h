#pragma once

#include "settings/settings.h"

#include <QString>

#include <cstdio>
#include <optional>
#include <stop_token>

namespace quillory {

// `quillory capture`: what to read and where its text goes.
struct CaptureCommand
{
    // "X,Y,W,H" as given, in device pixels of the whole desktop; none: the
    // person chooses in the overlay.
    std::optional<QString> region;
    QString outputDir; // empty: the text on standard output; else DIR/capture.txt
};

// Makes the application the command needs (a QApplication when there is a
// display, else a QCoreApplication, enough for the portal with --region),
// grabs the desktop by the settings' method, takes the region and recognises
// it with the settings' picture engine from memory. The text and a newline go
// to out (or to DIR/capture.txt). Returns an ExitCode: 1 when the person
// cancelled ("已取消截图。" on err, nothing on out) or the recognition
// failed; 2 for a bad region (the message gives the desktop's size), a
// settings problem, or no graphical session. -1 when stop was requested.
int runCaptureCommand(int& argc, char** argv, const CaptureCommand& command,
                      const Settings& settings, std::stop_token stop, std::FILE* out = stdout,
                      std::FILE* err = stderr);

} // namespace quillory
