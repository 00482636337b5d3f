#pragma once

#include <QString>

namespace quillory {

class Settings;

// Loads the named style sheet from the resources (":/style/<name in lower
// case, spaces as dashes>.qss") and applies it to the application. False when
// there is no such style or it is empty; the look is then left as it was.
bool TrySetStyle(const QString& name);

// The text of the box shown when a style cannot be applied.
QString styleNotFoundText(const QString& name);

// TrySetStyle, and on failure a critical box with one "Close" button.
void applyStyle(const QString& name);

// Opens the main window and runs the event loop; returns the exit code. With
// no display it says so in one line on stderr and returns 2. A non-empty
// settingsProblem (the settings could not be read) is reported once the window
// is up; the window then works with the defaults.
int runWindow(int& argc, char** argv, const Settings& settings,
              const QString& settingsProblem = {});

} // namespace quillory
