#pragma once

#include <QApplication>
#include <QString>

namespace quillory {

class Settings;

// The window's application object. Whatever an event handler leaves uncaught
// is shown as the default error report, and the program goes on.
class WindowApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// The default error report for message, in the main window when there is one.
void reportUncaught(const QString& message);

// The program's style sheet, applied to the application. When it cannot be
// read or is empty, the look stays as it was and a critical box says so.
// True when applied.
inline const QString kStyleSheetPath = QStringLiteral(":/style/metropolis-ui-green.qss");
bool applyStyleSheet(const QString& path = kStyleSheetPath);

// What start-up sets on the application before the window is built: the
// desktop entry, the window icon and Qt's own translations for the system's
// language.
void setUpApplication();
void installQtTranslations();

// Opens the main window and runs the event loop; returns the exit code. With
// no display it says so in one line on stderr and returns 2. A non-empty
// settingsProblem (the settings could not be read) is reported once the window
// is up; the window then works with the defaults. The window takes later
// `quillory --capture` requests (SingleInstance); with captureAtStart it
// captures at once and is shown once the capture is over.
int runWindow(int& argc, char** argv, const Settings& settings, const QString& settingsProblem = {},
              bool captureAtStart = false);

} // namespace quillory
