#include "cli/commandline.h"
#include "error.h"
#include "nativepath.h"
#include "settings/settings.h"
#include "signalstop.h"
#include "window/singleinstance.h"
#include "window/windowapplication.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace quillory;

namespace {

int usageError(const QString& problem)
{
    writeLine(stderr, QStringLiteral("quillory: ") + problem);
    writeLine(stderr, QStringLiteral("Try 'quillory --help'."));
    return kExitUsage;
}

// A closed standard stream would hand its number to the next file or socket
// opened, and output would land there. /dev/null opened read-only takes the
// place, so a write to it still fails and is reported.
void guardStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    guardStandardStreams();

    // Names are taken as the bytes given, whatever their encoding.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << pathFromNative(QByteArray(argv[i]));

    const CommandLine line = parseCommandLine(arguments);
    if (!line.problem.isEmpty())
        return usageError(line.problem);
    if (line.action == CommandLine::Action::Help) {
        std::fputs(commandLineHelp().toUtf8().constData(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    if (line.action == CommandLine::Action::Version) {
        std::fputs("quillory " QUILLORY_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }

    QCoreApplication::setApplicationName(QStringLiteral("quillory"));
    Settings settings;
    QString settingsProblem;
    try {
        settings = Settings::load(line.config);
    } catch (const SettingsError& error) {
        settingsProblem = error.message();
    }
    if (line.language)
        settings.set(keys::speechLanguage, speechLanguageName(*line.language));
    if (!line.engine.isEmpty())
        settings.set(keys::pictureEngine, line.engine);
    if (!line.layout.isEmpty())
        settings.set(keys::pictureLayout, line.layout);
    if (line.ocr)
        settings.set(keys::pdfText, QStringLiteral("false"));

    if (line.action == CommandLine::Action::Window) {
        // One window per user: a running one takes the capture, at once.
        if (line.captureNow && SingleInstance::handOverCapture())
            return kExitOk;
        return runWindow(argc, argv, settings, settingsProblem, line.captureNow);
    }

    if (!settingsProblem.isEmpty()) {
        writeLine(stderr, errorReportText(settingsProblem));
        return kExitUsage;
    }
    const bool capture = line.action == CommandLine::Action::Capture;
    const QString outputDir = capture ? line.capture.outputDir : line.recognition.outputDir;
    if (!outputDir.isEmpty()) {
        // Before any request, so that no quota is spent on texts that cannot be kept.
        if (!QDir().mkpath(outputDir))
            return usageError(QStringLiteral("无法创建文件夹“%1”。").arg(outputDir));
        const QString problem = outputFolderProblem(outputDir);
        if (!problem.isEmpty())
            return usageError(problem);
    }
    // Before any other thread exists, so the signals come to it alone.
    SignalStop signals;
    if (capture) {
        const int status = runCaptureCommand(argc, argv, line.capture, settings, signals.token());
        if (status >= 0)
            return status;
        return signals.signal() == SIGTERM ? kExitTerminated : kExitInterrupted;
    }
    QCoreApplication app(argc, argv);
    if (line.action == CommandLine::Action::Listen) {
        // The first signal ends listening and what was heard is still printed.
        signals.exitOnSecondSignal();
        return runListenCommand(line.listen, settings, signals.token());
    }
    // A stop reaches every step of a recognition within moments; a step that
    // it does not reach (a damaged file's parsing) still ends at a second
    // signal, or soon after SIGTERM.
    signals.exitOnSecondSignal();
    signals.exitAfterTerminate(std::chrono::seconds(3));
    const int status = runRecognitionCommand(line.recognition, settings, signals.token());
    if (status >= 0)
        return status;
    return signals.signal() == SIGTERM ? kExitTerminated : kExitInterrupted;
}
