// The command line's arguments as the table reads them: each form parsed into
// what it asks for, each usage problem with its exact message (scripts rely on
// them), and the help made from the same table.

#include "cli/commandline.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace quillory;
using Action = CommandLine::Action;

namespace {

// parseCommandLine is given a whole argv, whose first entry QCommandLineParser takes as the
// program's name; without this prefix the first test argument would be taken as that name and each
// case would parse one word short.
QStringList argv(const QStringList& arguments)
{
    return QStringList{QStringLiteral("quillory")} + arguments;
}

// Each row is parsed alone and its problem must match the text exactly; the first group carries
// QCommandLineParser's wording, full stop included. With no command the line is the window, and
// options are still checked against it, so '--region 1,2,3,4' alone is reported as belonging to
// capture.
TEST(CommandLineParser, EveryUsageProblemHasItsMessage)
{
    // The rows probe each bound: --seconds fails at 0 and at 86401, one past the 86400 accepted in
    // the next test, and "ten" is no number. Name clashes compare output names by base name and
    // format, so x/a.png and y/a.jpg meet at a.txt, and a.partial.wav's text a.partial.txt meets
    // the partial text that a.wav takes.
    const struct
    {
        QStringList arguments;
        const char* problem;
    } cases[] = {
        // QCommandLineParser's own words.
        {{"--colour", "speech", "a"}, "Unknown option 'colour'."},
        {{"speech", "a", "--config"}, "Missing value after '--config'."},
        {{"-x"}, "Unknown option 'x'."},
        // The command and its files.
        {{"scan", "a"}, "unknown command 'scan'"},
        {{"", "a"}, "unknown command ''"},
        {{"speech"}, "'speech' takes one or more FILEs"},
        {{"picture", "--ocr"}, "'picture' takes one or more FILEs"},
        {{"capture", "a.png"}, "'capture' takes no FILE (did you mean --region?)"},
        {{"listen", "a"}, "'listen' takes no FILE"},
        // Options given with a command they do not go with.
        {{"--region", "1,2,3,4"}, "--region goes with 'capture'"},
        {{"picture", "a", "--region", "1,2,3,4"}, "--region goes with 'capture'"},
        {{"capture", "--region", "1,1,2,2", "--region", "1,1,3,3"},
         "--region may be given only once"},
        {{"--capture", "speech", "a"}, "--capture opens the window; it takes no command"},
        {{"--capture", "capture"}, "--capture opens the window; it takes no command"},
        {{"--device", "mic", "speech", "a"}, "--device and --seconds go with 'listen'"},
        {{"--seconds", "5"}, "--device and --seconds go with 'listen'"},
        {{"capture", "--seconds", "5"}, "--device and --seconds go with 'listen'"},
        {{"-o", "out"}, "--output-dir goes with 'speech', 'picture' or 'capture'"},
        {{"listen", "-o", "out"}, "--output-dir goes with 'speech' or 'picture'"},
        {{"--format", "json"}, "--format goes with 'speech' or 'picture'"},
        {{"capture", "--format", "json"}, "--format goes with 'speech' or 'picture'"},
        {{"listen", "--format", "text"}, "--format goes with 'speech' or 'picture'"},
        // Values.
        {{"speech", "a", "-o", ""}, "--output-dir needs a folder"},
        {{"capture", "--output-dir="}, "--output-dir needs a folder"},
        {{"listen", "--seconds", "0"},
         "--seconds takes a number of seconds, above 0 and at most 86400"},
        {{"listen", "--seconds", "ten"},
         "--seconds takes a number of seconds, above 0 and at most 86400"},
        {{"listen", "--seconds", "86401"},
         "--seconds takes a number of seconds, above 0 and at most 86400"},
        {{"--format", "docx", "speech", "a"},
         "unknown format 'docx' for 'speech' (text, srt, vtt, json)"},
        {{"--format", "srt", "picture", "a"}, "unknown format 'srt' for 'picture' (text, json)"},
        {{"--language", "klingon", "speech", "a"},
         "unknown language 'klingon' (mandarin, english, cantonese, sichuanese, farfield)"},
        {{"--language", "klingon"},
         "unknown language 'klingon' (mandarin, english, cantonese, sichuanese, farfield)"},
        {{"--engine", "paddle", "picture", "a"},
         "unknown engine 'paddle' (auto, local, ppocr, tesseract, cloud)"},
        {{"listen", "--engine", ""}, "unknown engine '' (auto, local, ppocr, tesseract, cloud)"},
        {{"picture", "a", "--layout", "columns"},
         "unknown layout 'columns' (auto, paragraphs, lines, joined)"},
        {{"capture", "--layout="}, "unknown layout '' (auto, paragraphs, lines, joined)"},
        {{"speech", "a", "--layout", "lines"}, "--layout goes with 'picture' or 'capture'"},
        {{"listen", "--layout", "lines"}, "--layout goes with 'picture' or 'capture'"},
        {{"--layout", "lines"}, "--layout goes with 'picture' or 'capture'"},
        // Two texts for one name.
        {{"-o", "out", "picture", "x/a.png", "y/a.jpg"},
         "'x/a.png' and 'y/a.jpg' would both be written to a.txt"},
        {{"-o", "out", "--format", "json", "speech", "a.mp3", "b.wav", "a.wav"},
         "'a.mp3' and 'a.wav' would both be written to a.json"},
        {{"-o", "out", "speech", "same.pcm", "same.pcm"},
         "'same.pcm' and 'same.pcm' would both be written to same.txt"},
        // A partial text's name is taken too.
        {{"-o", "out", "speech", "a.partial.wav", "b.mp3", "a.wav"},
         "'a.partial.wav' and 'a.wav' would both be written to a.partial.txt"},
        {{"-o", "out", "speech", "x/a.wav", "y/a.partial.mp3"},
         "'x/a.wav' and 'y/a.partial.mp3' would both be written to a.partial.txt"},
    };
    for (const auto& c : cases) {
        // The loop body is the same for every row, so the trace names the failing one by its
        // arguments.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(parseCommandLine(argv(c.arguments)).problem, QString::fromUtf8(c.problem));
    }
}

// Each form goes through the lambda below, which fails the test if any problem is reported, so
// every form here must parse cleanly.
TEST(CommandLineParser, EveryFormGivesWhatItAsks)
{
    // Returns the line even when a problem was reported, so the later checks still run and show
    // what else went wrong.
    const auto parse = [](const QStringList& arguments) {
        const CommandLine line = parseCommandLine(argv(arguments));
        EXPECT_EQ(line.problem, QString()) << arguments.join(u' ').toStdString();
        return line;
    };

    // No arguments at all is the window, without an immediate capture.
    const CommandLine window = parse({});
    EXPECT_EQ(window.action, Action::Window);
    EXPECT_FALSE(window.captureNow);
    // --capture only sets captureNow; with --config beside it the action stays the window and the
    // config path is kept as written.
    EXPECT_EQ(parse({"--capture", "--config", "q.ini"}).captureNow, true);
    EXPECT_EQ(parse({"--capture", "--config", "q.ini"}).config, QStringLiteral("q.ini"));
    // Every command takes the shared options, which only change the settings.
    const CommandLine shared =
        parse({"--language", " English", "--engine", " PPOCR ", "--ocr", "--config=x.ini"});
    // Values are trimmed and lower-cased before they are looked up: ' English' gives
    // SpeechLanguage::English and ' PPOCR ' is stored as 'ppocr'; --config=x.ini shows the
    // attached '=' form is read like a separate value. Given without a command, these options
    // still leave the action at Window.
    EXPECT_EQ(shared.action, Action::Window);
    EXPECT_EQ(shared.language, SpeechLanguage::English);
    EXPECT_EQ(shared.engine, QStringLiteral("ppocr"));
    EXPECT_TRUE(shared.ocr);
    EXPECT_EQ(shared.config, QStringLiteral("x.ini"));
    const CommandLine untouched = parse({"speech", "a"});
    // Left out, each shared option stays unset (nullopt, an empty string, false), so a parsed line
    // tells an option not given from one given.
    EXPECT_EQ(untouched.language, std::nullopt);
    EXPECT_EQ(untouched.engine, QString());
    EXPECT_FALSE(untouched.ocr);

    // Options before, between and after the files; the last of a repeated one.
    const CommandLine speech =
        parse({"-o", "first", "speech", "a.mp3", "--format", "SRT", "b.wav", "-oout"});
    // '-o first' is overridden by the later '-oout', the short option with its value attached; the
    // files keep their order though --format sits between them, and 'SRT' is matched whatever its
    // case.
    EXPECT_EQ(speech.action, Action::Recognize);
    EXPECT_EQ(speech.recognition.kind, RecognitionKind::Speech);
    EXPECT_EQ(speech.recognition.files, (QStringList{"a.mp3", "b.wav"}));
    EXPECT_EQ(speech.recognition.format, OutputFormat::Srt);
    EXPECT_EQ(speech.recognition.outputDir, QStringLiteral("out"));

    // After '--' every argument is a FILE, so '-a.png' is taken as a file and not as options.
    const CommandLine picture = parse({"picture", "--format", "json", "--", "-a.png", "b.png"});
    EXPECT_EQ(picture.recognition.kind, RecognitionKind::Picture);
    EXPECT_EQ(picture.recognition.files, (QStringList{"-a.png", "b.png"}));
    EXPECT_EQ(picture.recognition.format, OutputFormat::Json);
    // Without -o the output folder is empty, and without --format a picture's format is Text.
    EXPECT_EQ(picture.recognition.outputDir, QString());
    EXPECT_EQ(parse({"picture", "a"}).recognition.format, OutputFormat::Text);

    // Not a clash: a.partial.wav's JSON is no text, and a.wav's partial text is.
    EXPECT_EQ(parse({"-o", "out", "--format", "json", "speech", "a.partial.wav", "a.wav"})
                  .recognition.files.size(),
              2);
    // --layout is trimmed and lower-cased like the shared options, and stays empty when not given.
    EXPECT_EQ(parse({"picture", "a", "--layout", " Lines"}).layout, QStringLiteral("lines"));
    EXPECT_EQ(parse({"picture", "a"}).layout, QString());
    EXPECT_EQ(parse({"capture", "--layout", "joined"}).layout, QStringLiteral("joined"));

    const CommandLine capture = parse({"capture", "--region", "0,0,10,10", "--output-dir", "o"});
    EXPECT_EQ(capture.action, Action::Capture);
    // The region is kept as the written string; absent it is nullopt, which differs from the empty
    // string accepted just below.
    EXPECT_EQ(capture.capture.region, QStringLiteral("0,0,10,10"));
    EXPECT_EQ(capture.capture.outputDir, QStringLiteral("o"));
    EXPECT_EQ(parse({"capture"}).capture.region, std::nullopt);
    // The region's own check knows the desktop; the parser takes it as written.
    EXPECT_EQ(parse({"capture", "--region", ""}).capture.region, QString());

    const CommandLine listen = parse({"listen", "--device", "system", "--seconds", "2.5"});
    EXPECT_EQ(listen.action, Action::Listen);
    // --seconds accepts a fraction, here 2.5, and the bound 86400 itself; listen without options
    // leaves device and seconds unset.
    EXPECT_EQ(listen.listen.device, QStringLiteral("system"));
    EXPECT_EQ(listen.listen.seconds, 2.5);
    EXPECT_EQ(parse({"listen"}).listen.seconds, std::nullopt);
    EXPECT_EQ(parse({"listen"}).listen.device, std::nullopt);
    EXPECT_EQ(parse({"listen", "--seconds", "86400"}).listen.seconds, 86400);

    // Help and version answer whatever else is there, but not a bad option.
    for (const QStringList& arguments : {QStringList{"--help"},
                                         {"-h"},
                                         {"speech", "--help"},
                                         {"scan", "-h", "--region", "x"},
                                         {"-vh"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        // Help wins over an unknown command, over a misplaced --region, and, in '-vh', over
        // version given in the same bundle of short options.
        EXPECT_EQ(parse(arguments).action, Action::Help);
    }
    EXPECT_EQ(parse({"--version"}).action, Action::Version);
    // Version also wins over a value that would fail on its own: --seconds 0 is a usage problem
    // elsewhere.
    EXPECT_EQ(parse({"listen", "-v", "--seconds", "0"}).action, Action::Version);
    // An unknown option is still reported when --help is present, unlike the usage problems above.
    EXPECT_EQ(parseCommandLine(argv({"--help", "--colour"})).problem,
              QStringLiteral("Unknown option 'colour'."));
}

// Each usage form and option must appear verbatim in commandLineHelp(), with the blanks around it
// that mark where it sits in its line.
TEST(CommandLineParser, HelpListsEveryFormAndOptionWithItsCommands)
{
    const QString help = commandLineHelp();
    // The trailing blanks require each form to end where a gap follows, so 'capture ' is not
    // satisfied by a longer word or by a FILE written straight after it.
    for (const char* form :
         {"quillory [OPTIONS] speech FILE...", "quillory [OPTIONS] picture FILE...",
          "quillory [OPTIONS] capture ", "quillory [OPTIONS] listen ", "quillory --capture ",
          "quillory --help | --version", "Usage: quillory [OPTIONS]  "})
        EXPECT_TRUE(help.contains(QLatin1String(form))) << form;
    // Two leading blanks mark an option's own line in the list, and the blank after each keeps
    // '--ocr' from matching the start of a longer name.
    for (const char* option :
         {"  --config FILE ", "  --language NAME ", "  --engine NAME ", "  --ocr ",
          "  --format FORMAT ", "  -o, --output-dir DIR ", "  --region X,Y,W,H ",
          "  --layout NAME ", "  --device NAME ", "  --seconds N ", "  --capture ", "  -h, --help ",
          "  -v, --version "})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    // Each option's text sits with it: the lines from it to the next option.
    const auto entry = [&](const QString& option) {
        // Starts at the first place the option's text appears anywhere in the help.
        const qsizetype start = help.indexOf(option);
        // Ends at the next line that opens either with '  -', the next option, or with a
        // non-blank, a heading.
        const qsizetype end =
            help.indexOf(QRegularExpression(QStringLiteral("\n(  -|\\S)")), start + 1);
        return help.mid(start, end - start);
    };
    // The output-dir entry names the file a capture writes, and the --seconds entry, a listen
    // option, mentions capture nowhere.
    EXPECT_TRUE(
        entry(QStringLiteral("-o, --output-dir")).contains(QStringLiteral("DIR/capture.txt")));
    EXPECT_FALSE(entry(QStringLiteral("--seconds")).contains(QStringLiteral("capture")));
    // Each group heading is followed straight away by its first option's line.
    EXPECT_TRUE(help.contains(QStringLiteral("Options of listen:\n  --device NAME")));
    EXPECT_TRUE(help.contains(QStringLiteral("Options of capture:\n  --region X,Y,W,H")));
    EXPECT_TRUE(help.contains(QStringLiteral("Options of the window:\n  --capture")));
    // No line of help may pass 80 characters, counted in UTF-16 units by QString::size.
    for (const QString& line : help.split(u'\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();
}

} // namespace
