#pragma once

#include "recognitions.h"

#include <QString>
#include <cstdio>
#include <optional>
#include <stop_token>

namespace quillory {

// What `quillory listen` was asked.
struct ListenCommand
{
    std::optional<QString> device; // else [listen] device
    std::optional<double> seconds; // listening ends this long after the command starts
};

// Listens until stop is requested (or the seconds are over) and writes each
// phrase's text to out on a line of its own as soon as it arrives, in spoken
// order, flushed line by line; what was heard before the end is still
// recognised and written. A failed phrase's message goes to err and listening
// goes on, as does a notice (a source that gives no sound). Returns kExitOk,
// kExitFailed when a phrase failed (or three in a row ended it) or the source
// was lost (after the texts of what was heard, its message), kExitUsage for a
// settings problem or a source that cannot be opened (no server, no
// microphone, an unknown device: the message names it and the sources there
// are).
int runListenCommand(const ListenCommand& command, const Settings& settings, std::stop_token stop,
                     std::FILE* out = stdout, std::FILE* err = stderr);
// The same in a session of the caller's.
int runListenCommand(const ListenCommand& command, RecognitionSession& session,
                     std::stop_token stop, std::FILE* out, std::FILE* err);

} // namespace quillory
