#pragma once

#include "cli/capturecommand.h"
#include "cli/command.h"
#include "cli/listencommand.h"
#include "settings/settings.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillory {

// What the arguments of one run ask for, checked: a usage problem, or the
// action with everything it needs.
struct CommandLine
{
    enum class Action { Window, Help, Version, Recognize, Capture, Listen };

    // A usage error as the line after "quillory: " (exit 2); when set, nothing
    // else holds.
    QString problem;
    Action action = Action::Window;

    // The options every command takes, to apply to the settings.
    QString config; // empty: $QUILLORY_CONFIG, else the default file
    std::optional<SpeechLanguage> language;
    QString engine; // as [picture] engine takes it; empty: the settings' own
    QString layout; // as [picture] layout takes it; empty: the settings' own
    bool ocr = false;

    bool captureNow = false; // the window: --capture
    RecognitionCommand recognition{RecognitionKind::Speech, {}, {}};
    CaptureCommand capture;
    ListenCommand listen;
};

// Checks arguments (the program's name first) against the table of commands
// and options. The messages, and which one a run with several problems gets,
// are the command line's interface: scripts rely on them.
CommandLine parseCommandLine(const QStringList& arguments);

// `quillory --help`, made from the same table.
QString commandLineHelp();

} // namespace quillory
