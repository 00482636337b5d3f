#include "cli/capturecommand.h"
#include "cli/command.h"
#include "cli/listencommand.h"
#include "error.h"
#include "nativepath.h"
#include "settings/settings.h"
#include "signalstop.h"
#include "window/singleinstance.h"
#include "window/windowapplication.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace quillory;

namespace {

const char kUsage[] =
    "Usage: quillory [--config FILE]                          open the window\n"
    "       quillory [OPTIONS] speech FILE...                 recognise recordings\n"
    "       quillory [OPTIONS] picture FILE...                recognise pictures\n"
    "       quillory listen [--config FILE] [--language NAME] [--device NAME]\n"
    "                       [--seconds N]                     dictate from the microphone\n"
    "       quillory [OPTIONS] capture [--region X,Y,W,H]     recognise a region of the screen\n"
    "       quillory --capture                                the window's 截图识别 at once\n"
    "\n"
    "A recording may be any common audio file (WAV, MP3, M4A, OGG, Opus, FLAC, AMR,\n"
    "a video's sound...) or raw 16-bit mono PCM (*.pcm); a picture any common kind.\n"
    "One file: its text goes to standard output. Several: each text follows a line\n"
    "'==> FILE <==' and ends with a blank line. Messages go to standard error.\n"
    "Exit status: 0 every text produced, 1 a failure was reported, 2 usage or\n"
    "settings error, 130/143 interrupted (what was recognised so far is written).\n"
    "'listen' prints each phrase on a line as it is recognised, until N seconds are\n"
    "over or Ctrl+C (what was heard is still printed, exit 0; a second Ctrl+C exits\n"
    "at once); no sound server, no microphone or an unknown device: exit 2.\n"
    "\n"
    "Options:\n"
    "  --config FILE          settings file (default: $QUILLORY_CONFIG, else\n"
    "                         ~/.config/quillory/quillory.ini)\n"
    "  --language NAME        speech model: mandarin, english, cantonese,\n"
    "                         sichuanese or farfield\n"
    "  --engine NAME          picture engine: auto, local (PP-OCR for Chinese and\n"
    "                         English, else Tesseract), ppocr, tesseract or cloud\n"
    "  --ocr                  recognise every page of a PDF, its own text ignored\n"
    "  --format FORMAT        text (default), json; for speech also srt, vtt\n"
    "  -o, --output-dir DIR   write each text to DIR/NAME.txt (.srt, .vtt, .json)\n"
    "  --device NAME          listen: the sound source (default: [listen] device)\n"
    "                         ('system': what the computer plays)\n"
    "  --seconds N            listen: stop after N seconds\n"
    "                         (capture: DIR/capture.txt)\n"
    "  --region X,Y,W,H       capture: that region, in device pixels of the whole\n"
    "                         desktop; without it, drag a rectangle (Esc cancels)\n"
    "  --capture              hand 截图识别 to the running window, or open one\n"
    "  -h, --help             show this help\n"
    "  -v, --version          show the version\n";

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

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("FILE"));
    const QCommandLineOption language(QStringLiteral("language"), {}, QStringLiteral("NAME"));
    const QCommandLineOption engine(QStringLiteral("engine"), {}, QStringLiteral("NAME"));
    const QCommandLineOption outputDir({QStringLiteral("o"), QStringLiteral("output-dir")}, {},
                                       QStringLiteral("DIR"));
    const QCommandLineOption device(QStringLiteral("device"), {}, QStringLiteral("NAME"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), {}, QStringLiteral("N"));
    const QCommandLineOption captureNow(QStringLiteral("capture"));
    const QCommandLineOption region(QStringLiteral("region"), {}, QStringLiteral("X,Y,W,H"));
    parser.addOptions(
        {help, version, config, language, engine, outputDir, device, seconds, captureNow, region});
    const QCommandLineOption ocr(QStringLiteral("ocr"), {});
    const QCommandLineOption format(QStringLiteral("format"), {}, QStringLiteral("FORMAT"));
    parser.addOptions({ocr, format});
    parser.addPositionalArgument(QStringLiteral("command"), {});
    parser.addPositionalArgument(QStringLiteral("file"), {});
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    if (parser.isSet(version)) {
        std::fputs("quillory " QUILLORY_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }

    const QStringList positional = parser.positionalArguments();
    const bool capture = !positional.isEmpty() && positional.first() == QLatin1String("capture");
    if (parser.isSet(region) && !capture)
        return usageError(QStringLiteral("--region goes with 'capture'"));
    if (parser.values(region).size() > 1)
        return usageError(QStringLiteral("--region may be given only once"));
    if (parser.isSet(captureNow) && !positional.isEmpty())
        return usageError(QStringLiteral("--capture opens the window; it takes no command"));
    CaptureCommand captureCommand;
    if (capture) {
        if (positional.size() > 1)
            return usageError(QStringLiteral("'capture' takes no FILE (did you mean --region?)"));
        if (parser.isSet(outputDir) && parser.value(outputDir).isEmpty())
            return usageError(QStringLiteral("--output-dir needs a folder"));
        captureCommand.outputDir = parser.value(outputDir);
        if (parser.isSet(region))
            captureCommand.region = parser.value(region);
    }
    RecognitionCommand command;
    const bool listening = positional.value(0) == QLatin1String("listen");
    ListenCommand listenCommand;
    if (listening) {
        if (positional.size() > 1)
            return usageError(QStringLiteral("'listen' takes no FILE"));
        if (parser.isSet(outputDir))
            return usageError(QStringLiteral("--output-dir goes with 'speech' or 'picture'"));
        if (parser.isSet(device))
            listenCommand.device = parser.value(device);
        if (parser.isSet(seconds)) {
            bool ok = false;
            const double value = parser.value(seconds).toDouble(&ok);
            if (!ok || !(value > 0) || value > 86400)
                return usageError(QStringLiteral("--seconds takes a number of seconds, above 0 "
                                                 "and at most 86400"));
            listenCommand.seconds = value;
        }
    } else if (parser.isSet(device) || parser.isSet(seconds)) {
        return usageError(QStringLiteral("--device and --seconds go with 'listen'"));
    }
    if (!positional.isEmpty() && !listening && !capture) {
        const QString name = positional.first();
        command.files = positional.mid(1);
        command.outputDir = parser.value(outputDir);
        if (name == QLatin1String("speech"))
            command.kind = RecognitionKind::Speech;
        else if (name == QLatin1String("picture"))
            command.kind = RecognitionKind::Picture;
        else
            return usageError(QStringLiteral("unknown command '%1'").arg(name));
        if (command.files.isEmpty())
            return usageError(QStringLiteral("'%1' takes one or more FILEs").arg(name));
        if (parser.isSet(format)) {
            const auto chosen = outputFormatFromName(parser.value(format), command.kind);
            if (!chosen)
                return usageError(QStringLiteral("unknown format '%1' for '%2' (%3)")
                                      .arg(parser.value(format), name,
                                           command.kind == RecognitionKind::Speech
                                               ? QStringLiteral("text, srt, vtt, json")
                                               : QStringLiteral("text, json")));
            command.format = *chosen;
        }
        if (parser.isSet(outputDir)) {
            if (command.outputDir.isEmpty())
                return usageError(QStringLiteral("--output-dir needs a folder"));
            const QString clash = outputNameClash(command.files, outputSuffix(command.format));
            if (!clash.isEmpty())
                return usageError(clash);
        }
    } else if (parser.isSet(outputDir) && !capture) {
        return usageError(
            QStringLiteral("--output-dir goes with 'speech', 'picture' or 'capture'"));
    } else if (parser.isSet(format)) {
        return usageError(QStringLiteral("--format goes with 'speech' or 'picture'"));
    }
    const auto languageChoice = speechLanguageFromName(parser.value(language));
    if (parser.isSet(language) && !languageChoice)
        return usageError(QStringLiteral("unknown language '%1' (mandarin, english, cantonese, "
                                         "sichuanese, farfield)")
                              .arg(parser.value(language)));
    const auto engineChoice = pictureEngineFromName(parser.value(engine));
    if (parser.isSet(engine) && !engineChoice)
        return usageError(
            QStringLiteral("unknown engine '%1' (auto, local, ppocr, tesseract, cloud)")
                .arg(parser.value(engine)));

    QCoreApplication::setApplicationName(QStringLiteral("quillory"));
    Settings settings;
    QString settingsProblem;
    try {
        settings = Settings::load(parser.value(config));
    } catch (const SettingsError& error) {
        settingsProblem = error.message();
    }
    if (languageChoice)
        settings.set(keys::speechLanguage, speechLanguageName(*languageChoice));
    if (engineChoice)
        settings.set(keys::pictureEngine, parser.value(engine).trimmed().toLower());
    if (parser.isSet(ocr))
        settings.set(keys::pdfText, QStringLiteral("false"));

    if (positional.isEmpty()) {
        // One window per user: a running one takes the capture, at once.
        if (parser.isSet(captureNow) && SingleInstance::handOverCapture())
            return kExitOk;
        return runWindow(argc, argv, settings, settingsProblem, parser.isSet(captureNow));
    }

    if (!settingsProblem.isEmpty()) {
        writeLine(stderr, errorReportText(settingsProblem));
        return kExitUsage;
    }
    if (capture)
        command.outputDir = captureCommand.outputDir;
    if (!command.outputDir.isEmpty() && !QDir().mkpath(command.outputDir))
        return usageError(QStringLiteral("无法创建文件夹“%1”。").arg(command.outputDir));
    if (!command.outputDir.isEmpty()) {
        // Before any request, so that no quota is spent on texts that cannot be kept.
        const QString problem = outputFolderProblem(command.outputDir);
        if (!problem.isEmpty())
            return usageError(problem);
    }
    // Before any other thread exists, so the signals come to it alone.
    SignalStop signals;
    if (capture) {
        const int status = runCaptureCommand(argc, argv, captureCommand, settings, signals.token());
        if (status >= 0)
            return status;
        return signals.signal() == SIGTERM ? kExitTerminated : kExitInterrupted;
    }
    QCoreApplication app(argc, argv);
    if (listening) {
        // The first signal ends listening and what was heard is still printed.
        signals.exitOnSecondSignal();
        return runListenCommand(listenCommand, settings, signals.token());
    }
    // A stop reaches every step of a recognition within moments; a step that
    // it does not reach (a damaged file's parsing) still ends at a second
    // signal, or soon after SIGTERM.
    signals.exitOnSecondSignal();
    signals.exitAfterTerminate(std::chrono::seconds(3));
    const int status = runRecognitionCommand(command, settings, signals.token());
    if (status >= 0)
        return status;
    return signals.signal() == SIGTERM ? kExitTerminated : kExitInterrupted;
}
