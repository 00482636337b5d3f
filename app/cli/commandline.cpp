/*
 * Parses the command line from two tables: kCommands gives each command's action and whether it
 * takes files, kOptions each option's names, the commands it goes with, its checking store
 * function and its help. parseCommandLine lets QCommandLineParser read all options, answers help
 * and version at once, finds the command, rejects misplaced or repeated options and wrong file
 * counts, then calls the store functions, which fill CommandLine or return a problem. Stores run
 * in table order within two passes, a command's own options before shared ones, so a row's
 * position can matter. commandLineHelp builds the usage text from the same tables, so a new row
 * changes parsing and help together.
 */
#include "cli/commandline.h"

#include <QCommandLineParser>

#include <algorithm>
#include <vector>

namespace quillory {

namespace {

// Bits, so an option row can name several commands in one mask: Speech | Picture is 6.
enum Command : unsigned {
    Window = 1u << 0, // no command: the window
    Speech = 1u << 1,
    Picture = 1u << 2,
    Capture = 1u << 3,
    Listen = 1u << 4,
};
using Commands = unsigned;
// All five bits; a row with exactly this mask is a shared option, stored in the second pass and
// listed under "Options of every command".
constexpr Commands kEveryCommand = Window | Speech | Picture | Capture | Listen;

struct CommandRow
{
    Command command;
    const char* name; // as typed; the window has none
    CommandLine::Action action;
    bool takesFiles;       // one or more, else none
    // Appended to the "takes no FILE" problem: "'capture' takes no FILE (did you mean --region?)".
    const char* filesHint; // said after "'NAME' takes no FILE" when some are given
    const char* summary;
};

// clang-format off
const CommandRow kCommands[] = {
    {Window,  "",        CommandLine::Action::Window,    false, "",
     "open the window"},
    {Speech,  "speech",  CommandLine::Action::Recognize, true,  "",
     "recognise recordings"},
    {Picture, "picture", CommandLine::Action::Recognize, true,  "",
     "recognise pictures"},
    {Capture, "capture", CommandLine::Action::Capture,   false, " (did you mean --region?)",
     "recognise a region of the screen"},
    {Listen,  "listen",  CommandLine::Action::Listen,    false, "",
     "dictate from the microphone"},
};
// clang-format on

// Checks an option's value and puts it into the command line; a problem as
// text, or empty. A flag gets an empty value.
using Store = QString (*)(const QString& value, CommandLine& line);

struct OptionRow
{
    const char* shortName; // "" for none
    const char* longName;
    const char* valueName; // "" for a flag
    Commands commands;     // the commands it goes with
    // Given with another command: this text where the command is in
    // misplacedIn, else "--NAME goes with 'A', 'B' or 'C'".
    Commands misplacedIn;
    const char* misplaced;
    // Checked only for rows with once set; for the others QCommandLineParser's value is the last
    // one given.
    bool once; // given twice is a usage error, not the last one winning
    Store store;
    // Answers at once, whatever else is given (help, version); then store is null.
    std::optional<CommandLine::Action> answer;
    const char* help; // lines, joined by '\n'
};

QString storeConfig(const QString& value, CommandLine& line)
{
    line.config = value;
    return {};
}

QString storeLanguage(const QString& value, CommandLine& line)
{
    // The parsed result is stored even when it is empty; the problem then stops parsing, so the
    // empty value is not used.
    line.language = speechLanguageFromName(value);
    if (!line.language)
        return QStringLiteral("unknown language '%1' (mandarin, english, cantonese, sichuanese, "
                              "farfield)")
            .arg(value);
    return {};
}

QString storeEngine(const QString& value, CommandLine& line)
{
    // Checked against the engine names but stored as the trimmed lowercase name: " Cloud " is kept
    // as "cloud".
    if (!pictureEngineFromName(value))
        return QStringLiteral("unknown engine '%1' (auto, local, ppocr, tesseract, cloud)")
            .arg(value);
    line.engine = value.trimmed().toLower();
    return {};
}

QString storeLayout(const QString& value, CommandLine& line)
{
    if (!pictureLayoutFromName(value)) {
        QStringList names;
        // The names listed come from kLayoutChoices, so the message follows that table.
        for (const SettingChoice& choice : keys::kLayoutChoices)
            names << QLatin1String(choice.value);
        return QStringLiteral("unknown layout '%1' (%2)").arg(value, names.join(u", "));
    }
    line.layout = value.trimmed().toLower();
    return {};
}

QString storeOcr(const QString&, CommandLine& line)
{
    line.ocr = true;
    return {};
}

QString storeFormat(const QString& value, CommandLine& line)
{
    // The kind was set from the command before any store runs, so "srt" is accepted for 'speech'
    // and refused for 'picture' with "(text, json)".
    const RecognitionKind kind = line.recognition.kind;
    const auto chosen = outputFormatFromName(value, kind);
    if (!chosen)
        return QStringLiteral("unknown format '%1' for '%2' (%3)")
            .arg(value,
                 kind == RecognitionKind::Speech ? QStringLiteral("speech")
                                                 : QStringLiteral("picture"),
                 kind == RecognitionKind::Speech ? QStringLiteral("text, srt, vtt, json")
                                                 : QStringLiteral("text, json"));
    line.recognition.format = *chosen;
    return {};
}

// The format is stored before: its row comes first in the table.
QString storeOutputDir(const QString& value, CommandLine& line)
{
    // An empty value, as in "--output-dir=", is refused here.
    if (value.isEmpty())
        return QStringLiteral("--output-dir needs a folder");
    // capture writes only DIR/capture.txt, so none of the name checks below apply to it.
    if (line.action == CommandLine::Action::Capture) {
        line.capture.outputDir = value;
        return {};
    }
    line.recognition.outputDir = value;
    // Uses the format already stored: "--format srt" with a.wav and b.wav checks a.srt, b.srt and
    // their .partial.txt names.
    const QString suffix = outputSuffix(line.recognition.format);
    const QString clash = outputNameClash(line.recognition.files, suffix);
    if (!clash.isEmpty())
        return clash;
    return outputOverwritesInput(line.recognition.files, value, suffix);
}

QString storeRegion(const QString& value, CommandLine& line)
{
    // Checked against the desktop by the capture itself, before the screen is read.
    line.capture.region = value;
    return {};
}

QString storeDevice(const QString& value, CommandLine& line)
{
    line.listen.device = value;
    return {};
}

QString storeSeconds(const QString& value, CommandLine& line)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // !(seconds > 0) also refuses NaN along with 0 and negatives; accepted values lie in (0,
    // 86400], so "1e3" gives 1000.
    if (!ok || !(seconds > 0) || seconds > 86400)
        return QStringLiteral("--seconds takes a number of seconds, above 0 and at most 86400");
    line.listen.seconds = seconds;
    return {};
}

QString storeCaptureNow(const QString&, CommandLine& line)
{
    line.captureNow = true;
    return {};
}

// The help lists the options in this order, grouped by the commands they go
// with. The options of one command are checked before those of every command.
// clang-format off
const OptionRow kOptions[] = {
    {"", "config", "FILE", kEveryCommand, 0, "", false, storeConfig, {},
     "settings file (default: $QUILLORY_CONFIG, else\n"
     "~/.config/quillory/quillory.ini)"},
    {"", "language", "NAME", kEveryCommand, 0, "", false, storeLanguage, {},
     "speech model: mandarin, english, cantonese,\n"
     "sichuanese or farfield"},
    {"", "engine", "NAME", kEveryCommand, 0, "", false, storeEngine, {},
     "picture engine: auto, local (PP-OCR for Chinese and\n"
     "English, else Tesseract), ppocr, tesseract or cloud"},
    {"", "ocr", "", kEveryCommand, 0, "", false, storeOcr, {},
     "recognise every page of a PDF, its own text ignored"},
    {"", "format", "FORMAT", Speech | Picture, 0, "", false, storeFormat, {},
     "text (default), json; for speech also srt, vtt"},
    {"o", "output-dir", "DIR", Speech | Picture | Capture,
     Listen, "--output-dir goes with 'speech' or 'picture'", false, storeOutputDir, {},
     "write each text to DIR/NAME.txt (.srt, .vtt, .json);\n"
     "capture: its text to DIR/capture.txt"},
    {"", "layout", "NAME", Picture | Capture, 0, "", false, storeLayout, {},
     "the text's layout: auto, paragraphs, lines or\n"
     "joined (default: [picture] layout)"},
    {"", "region", "X,Y,W,H", Capture, 0, "", true, storeRegion, {},
     "that region, in device pixels of the whole desktop;\n"
     "without it, drag a rectangle (Esc cancels)"},
    {"", "device", "NAME", Listen,
     kEveryCommand, "--device and --seconds go with 'listen'", false, storeDevice, {},
     "the sound source (default: [listen] device;\n"
     "'system': what the computer plays)"},
    {"", "seconds", "N", Listen,
     kEveryCommand, "--device and --seconds go with 'listen'", false, storeSeconds, {},
     "stop after N seconds"},
    {"", "capture", "", Window,
     kEveryCommand, "--capture opens the window; it takes no command", false, storeCaptureNow, {},
     "the window's 截图识别 at once\n"
     "(a window already open takes it, if there is one)"},
    {"h", "help", "", kEveryCommand, 0, "", false, nullptr, CommandLine::Action::Help,
     "show this help"},
    {"v", "version", "", kEveryCommand, 0, "", false, nullptr, CommandLine::Action::Version,
     "show the version"},
};
// clang-format on

const char kAbout[] =
    "A recording may be any common audio file (WAV, MP3, M4A, OGG, Opus, FLAC, AMR,\n"
    "a video's sound...) or raw 16-bit mono PCM (*.pcm); a picture any common kind.\n"
    "One file: its text goes to standard output. Several: each text follows a line\n"
    "'==> FILE <==' and ends with a blank line. Messages go to standard error.\n"
    "Exit status: 0 every text produced, 1 a failure was reported, 2 usage or\n"
    "settings error, 130/143 interrupted (what was recognised so far is written).\n"
    "'listen' prints each phrase on a line as it is recognised, until N seconds are\n"
    "over or Ctrl+C (what was heard is still printed, exit 0; a second Ctrl+C exits\n"
    "at once); no sound server, no microphone or an unknown device: exit 2.\n";

// The short name first, e.g. "o" then "output-dir", so -o and --output-dir are one parser option.
QStringList optionNames(const OptionRow& row)
{
    QStringList names;
    if (*row.shortName)
        names << QLatin1String(row.shortName);
    names << QLatin1String(row.longName);
    return names;
}

// "'A'", "'A' or 'B'", "'A', 'B' or 'C'"; the window as "the window".
QString commandList(Commands commands, const QString& quote, const QString& last)
{
    // Names follow the order of kCommands, not of the mask's bits.
    QStringList names;
    for (const CommandRow& row : kCommands) {
        if (!(commands & row.command))
            continue;
        names << (row.command == Window ? QStringLiteral("the window")
                                        : quote + QLatin1String(row.name) + quote);
    }
    // Example: Speech | Picture | Capture with "'" and " or " gives "'speech', 'picture' or
    // 'capture'"; a single name has no tail.
    const QString tail = names.size() > 1 ? last + names.takeLast() : QString();
    return names.join(QStringLiteral(", ")) + tail;
}

QString misplacedText(const OptionRow& row, Command command)
{
    // --device with 'speech' gives its own text, since misplacedIn covers every command; --format
    // with 'capture' gives "--format goes with 'speech' or 'picture'".
    if (row.misplacedIn & command)
        return QLatin1String(row.misplaced);
    return QStringLiteral("--%1 goes with %2")
        .arg(QLatin1String(row.longName),
             commandList(row.commands, QStringLiteral("'"), QStringLiteral(" or ")));
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    // options is filled in table order, so index i names the parser option of kOptions[i] in every
    // later loop.
    std::vector<QCommandLineOption> options;
    for (const OptionRow& row : kOptions) {
        options.emplace_back(optionNames(row), QString(), QLatin1String(row.valueName));
        parser.addOption(options.back());
    }
    parser.addPositionalArgument(QStringLiteral("command"), {});
    parser.addPositionalArgument(QStringLiteral("file"), {});
    // Unknown options or a missing value end parsing with the parser's own message.
    if (!parser.parse(arguments)) {
        line.problem = parser.errorText();
        return line;
    }
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        // Help and version win before the command is looked up, so "quillory bogus --help" shows
        // the help; help comes first in the table and wins over version.
        if (kOptions[i].answer && parser.isSet(options[i])) {
            line.action = *kOptions[i].answer;
            return line;
        }
    }

    const QStringList positional = parser.positionalArguments();
    // value(0) is empty when nothing was given. No positional picks the first row, the window;
    // otherwise the search starts after it, so an empty command is unknown rather than the window.
    const QString name = positional.value(0);
    // No command is the window; an empty one is no command of the table.
    const auto command =
        positional.isEmpty()
            ? std::begin(kCommands)
            : std::find_if(std::begin(kCommands) + 1, std::end(kCommands),
                           [&](const CommandRow& row) { return name == row.name; });
    if (command == std::end(kCommands)) {
        line.problem = QStringLiteral("unknown command '%1'").arg(name);
        return line;
    }
    line.action = command->action;
    // Every command but 'picture', including the window, 'capture' and 'listen', gets the Speech
    // kind.
    line.recognition.kind =
        command->command == Picture ? RecognitionKind::Picture : RecognitionKind::Speech;

    for (size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionRow& row = kOptions[i];
        if (!parser.isSet(options[i]))
            continue;
        // Every given option is checked for its command and repetition before the files and before
        // any store runs.
        if (!(row.commands & command->command)) {
            line.problem = misplacedText(row, command->command);
            return line;
        }
        // values() lists each occurrence, so --region given twice is refused.
        if (row.once && parser.values(options[i]).size() > 1) {
            line.problem = QStringLiteral("--%1 may be given only once").arg(row.longName);
            return line;
        }
    }

    const QStringList files = positional.mid(1);
    if (command->takesFiles && files.isEmpty())
        line.problem = QStringLiteral("'%1' takes one or more FILEs").arg(name);
    else if (!command->takesFiles && !files.isEmpty())
        line.problem = QStringLiteral("'%1' takes no FILE%2").arg(name, command->filesHint);
    if (!line.problem.isEmpty())
        return line;
    // Files are stored before the stores run, because storeOutputDir checks their output names.
    line.recognition.files = files;

    // A command's own options first, then those of every command.
    for (const bool shared : {false, true}) {
        for (size_t i = 0; i < std::size(kOptions); ++i) {
            const OptionRow& row = kOptions[i];
            // Rows without a store (help, version) were answered earlier and are skipped.
            if (!row.store || (row.commands == kEveryCommand) != shared ||
                !parser.isSet(options[i]))
                continue;
            line.problem = row.store(parser.value(options[i]), line);
            if (!line.problem.isEmpty())
                return line;
        }
    }
    return line;
}

QString commandLineHelp()
{
    const QString program = QStringLiteral("quillory [OPTIONS]");
    QStringList forms;
    QStringList summaries;
    // One usage form per command: "quillory [OPTIONS] speech FILE...", the window's without a
    // name.
    for (const CommandRow& row : kCommands) {
        QString form = program;
        if (*row.name)
            form += u' ' + QLatin1String(row.name);
        if (row.takesFiles)
            form += QStringLiteral(" FILE...");
        forms << form;
        summaries << QLatin1String(row.summary);
    }
    QStringList answers;
    for (const OptionRow& row : kOptions) {
        if (row.answer)
            answers << QStringLiteral("--") + QLatin1String(row.longName);
        // An option of the window alone is a form of its own.
        if (row.commands == Window) {
            forms << QStringLiteral("quillory --") + QLatin1String(row.longName);
            // Such an option's first help line serves as the summary of its form.
            summaries << QString::fromUtf8(row.help).section(u'\n', 0, 0);
        }
    }
    // Help and version share one form, "quillory --help | --version", with no summary.
    forms << QStringLiteral("quillory ") + answers.join(QStringLiteral(" | "));
    summaries << QString();

    qsizetype width = 0;
    // Summaries start two columns after the longest form; a form without a summary is not padded.
    for (const QString& form : forms)
        width = std::max(width, form.size());
    QString help;
    for (qsizetype i = 0; i < forms.size(); ++i) {
        help += (i == 0 ? QStringLiteral("Usage: ") : QStringLiteral("       "));
        help +=
            summaries[i].isEmpty() ? forms[i] : forms[i].leftJustified(width + 2) + summaries[i];
        help += u'\n';
    }
    help += u'\n' + QLatin1String(kAbout);

    // Option names are padded to 24 columns and a space, and further help lines are indented by
    // 25; leftJustified does not cut, so a longer name would push its text right.
    constexpr qsizetype kTextColumn = 25;
    // Groups follow the order of each mask's first row in kOptions, so the headings keep the
    // table's order.
    std::vector<Commands> groups;
    for (const OptionRow& row : kOptions)
        if (std::find(groups.begin(), groups.end(), row.commands) == groups.end())
            groups.push_back(row.commands);
    for (const Commands group : groups) {
        help += u'\n';
        // Without quotes the heading reads e.g. "Options of speech, picture and capture:"; the
        // window's group reads "Options of the window:".
        help += group == kEveryCommand
                    ? QStringLiteral("Options of every command:\n")
                    : QStringLiteral("Options of %1:\n")
                          .arg(commandList(group, QString(), QStringLiteral(" and ")));
        for (const OptionRow& row : kOptions) {
            if (row.commands != group)
                continue;
            QString names = QStringLiteral("  ");
            if (*row.shortName)
                names += u'-' + QLatin1String(row.shortName) + QStringLiteral(", ");
            names += QStringLiteral("--") + QLatin1String(row.longName);
            if (*row.valueName)
                names += u' ' + QLatin1String(row.valueName);
            const QStringList lines = QString::fromUtf8(row.help).split(u'\n');
            help += names.leftJustified(kTextColumn - 1) + u' ' + lines.first() + u'\n';
            for (const QString& more : lines.mid(1))
                help += QString(kTextColumn, u' ') + more + u'\n';
        }
    }
    return help;
}

} // namespace quillory
