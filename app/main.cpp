#include "cli.h"
#include "error.h"
#include "settings.h"
#include "startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

using namespace quillory;

namespace {

const char kUsage[] =
    "Usage: quillory [--config FILE]                 open the window\n"
    "       quillory [--config FILE] speech FILE     recognise a raw PCM recording (8000 Hz)\n"
    "       quillory [--config FILE] picture FILE    recognise a PNG, JPEG or BMP picture\n"
    "\n"
    "The recognised text goes to standard output; messages go to standard error.\n"
    "Exit status: 0 text produced, 1 a failure was reported, 2 usage or settings error.\n"
    "\n"
    "Options:\n"
    "  --config FILE  settings file (default: $QUILLORY_CONFIG, else\n"
    "                 ~/.config/quillory/quillory.ini)\n"
    "  -h, --help     show this help\n"
    "  -v, --version  show the version\n";

int usageError(const QString& problem)
{
    writeLine(stderr, QStringLiteral("quillory: ") + problem);
    writeLine(stderr, QStringLiteral("Try 'quillory --help'."));
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("FILE"));
    parser.addOptions({help, version, config});
    parser.addPositionalArgument(QStringLiteral("command"), {});
    parser.addPositionalArgument(QStringLiteral("file"), {});
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (parser.isSet(version)) {
        std::fputs("quillory " QUILLORY_VERSION "\n", stdout);
        return kExitOk;
    }

    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        const QString& command = positional.first();
        if (command != QLatin1String("speech") && command != QLatin1String("picture"))
            return usageError(QStringLiteral("unknown command '%1'").arg(command));
        if (positional.size() != 2)
            return usageError(QStringLiteral("'%1' takes exactly one FILE").arg(command));
    }

    QCoreApplication::setApplicationName(QStringLiteral("quillory"));
    Settings settings;
    QString settingsProblem;
    try {
        settings = Settings::load(parser.value(config));
    } catch (const SettingsError& error) {
        settingsProblem = error.message();
    }

    if (positional.isEmpty())
        return runWindow(argc, argv, settings, settingsProblem);

    if (!settingsProblem.isEmpty()) {
        writeLine(stderr, errorReportText(settingsProblem));
        return kExitUsage;
    }
    QCoreApplication app(argc, argv);
    return runRecognitionCommand(positional[0], positional[1], settings);
}
