/*
 * Runs the built command-line program end to end and checks its exit status, standard output and
 * standard error for speech, picture and document recognition. Loopback servers play the token,
 * speech/OCR and signing services. CommandLineTest writes a settings file per test that points at
 * those servers, then runs the binary with a cleaned environment and fixed keys, and after every
 * run checks that no key value leaked into either stream. Some tests queue server replies in order
 * with enqueue; others install a handler such as PictureEcho that answers from the request body.
 * The CommandLineBatch tests call runRecognitionCommand in process with a Session subclass that
 * holds recognitions until both are under way. Other tests inspect the binary's dynamic section or
 * the loader's own log to see which libraries a task pulls in.
 */
#include "assembly.h"
#include "cli/command.h"
#include "picture/ocrengine.h"
#include "session.h"
#include "support/audiofixtures.h"
#include "support/documentfixtures.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>

using namespace quillory::test;
using quillory::RecognitionCommand;
using quillory::runRecognitionCommand;
using quillory::test::RecordedRequest;

namespace {

// What one child process left behind: its exit status and both streams decoded as UTF-8. The -1 is
// only the initial value, because runProgram always fills exitCode from QProcess.
struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program with a settings file of its own and the keys in the
// environment, as a user's script would.
class CommandLineTest : public ::testing::Test
{
protected:
    // Only the token server is built with Tls::Trusted. m_services and m_signing use
    // LoopbackServer's default constructor, and writeConfig names the test CA file so the program
    // accepts all of them.
    CommandLineTest() : m_tokens(LoopbackServer::Tls::Trusted) {}

    // Rewrites quillory.ini in the test folder on each call and returns its path for --config.
    // Speech and OCR uploads both go to m_services and tokens go to m_tokens. The signing endpoint
    // is whatever base is passed: the failing-signing test passes m_signing's base, while the
    // other picture runs pass nothing and expect success.
    QString writeConfig(const QString& signingBase = {})
    {
        const QByteArray ini = "[endpoints]\nspeech_token = " + m_tokens.baseUrl().toUtf8() +
                               "\nspeech = " + m_services.baseUrl().toUtf8() +
                               "\nsigning = " + signingBase.toUtf8() +
                               "\nocr = " + m_services.baseUrl().toUtf8() +
                               "\n[network]\nca_file = " + LoopbackServer::testCaFile().toUtf8() +
                               "\nidle_timeout = 10\n";
        // The path writeFile returns is the one handed to --config.
        return writeFile(m_dir, QStringLiteral("quillory.ini"), ini);
    }

    // Runs the built binary, whose path comes from the QUILLORY_BINARY compile definition. Keys
    // are present unless withKeys is false; that case checks credential errors and the local
    // engines that need no keys.
    Outcome run(const QStringList& arguments, bool withKeys = true)
    {
        return runProgram(QStringLiteral(QUILLORY_BINARY), arguments, withKeys);
    }
    // Runs a shell line with $Q the program and $D the test folder: for
    // redirections and names QProcess cannot pass.
    Outcome runShell(const QString& script)
    {
        // With sh -c, the word after the script becomes $0 and the next one $1. The scripts
        // therefore reach the program as "$0" and the folder as "$1", and they also have $Q and $D
        // from the environment.
        return runProgram(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), script, QStringLiteral(QUILLORY_BINARY), m_dir.path()});
    }
    // Shared by run and runShell. It builds a controlled environment, starts the process, lets
    // m_onStarted act on it, waits up to a minute, and then checks both streams for leaked keys.
    Outcome runProgram(const QString& program, const QStringList& arguments, bool withKeys = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A run without --config must not pick up a settings path from the runner's environment or
        // from the user's home. Removing QUILLORY_CONFIG and moving XDG_CONFIG_HOME into the
        // temporary folder gives such runs no settings of their own.
        env.remove(QStringLiteral("QUILLORY_CONFIG"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("xdg")));
        // Never the user's own keyring.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        // The runtime folder also lives in the temporary folder, so nothing the program puts there
        // outlives the test.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        // A single table of variable names and values feeds both the setup below and the leak
        // check after the run, so the two cannot drift apart.
        const QPair<const char*, QString> keys[] = {
            {"QUILLORY_SPEECH_API_KEY", kSpeechApiKey},
            {"QUILLORY_SPEECH_SECRET_KEY", kSpeechSecretKey},
            {"QUILLORY_CLOUD_ACCESS_KEY", kCloudAccessKey},
            {"QUILLORY_CLOUD_SECRET_KEY", kCloudSecretKey},
        };
        // Each key is either set or removed explicitly. A key already present in the runner's own
        // environment therefore cannot reach a withKeys = false run.
        for (const auto& [name, value] : keys) {
            if (withKeys)
                env.insert(QLatin1String(name), value);
            else
                env.remove(QLatin1String(name));
        }
        // Only shell scripts read these two variables; the program itself ignores them as far as
        // these tests show.
        env.insert(QStringLiteral("Q"), QStringLiteral(QUILLORY_BINARY));
        env.insert(QStringLiteral("D"), m_dir.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        // Called right after start and before the wait, on the test thread. The interrupt tests
        // use it to send a signal once the server has seen a request. Because of this order, the
        // callback's own wait counts against nothing but the test's time.
        if (m_onStarted)
            m_onStarted(process);
        // EXPECT rather than ASSERT: a run that times out still has its streams read and checked
        // below.
        EXPECT_TRUE(process.waitForFinished(60000));
        // Both streams are read only after the process has finished. Output larger than the pipe
        // buffers would still be read, because QProcess drains the pipes while it waits.
        Outcome outcome{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                        QString::fromUtf8(process.readAllStandardError())};
        // Every run is checked, whether it failed or succeeded and whether or not keys were given.
        // The failure message names the variable whose value appeared.
        for (const auto& [name, value] : keys)
            EXPECT_FALSE(outcome.err.contains(value) || outcome.out.contains(value)) << name;
        return outcome;
    }

    // Two bytes under a .pcm name. The cloud speech runs that upload it succeed with the scripted
    // reply, so the tests rely on the bytes being sent without decoding. Each call rewrites the
    // same path.
    QString recording() { return writeFile(m_dir, QStringLiteral("a.pcm"), "\x01\x02"); }
    // Likewise a short file whose name and first bytes look like PNG; only cloud OCR runs use it,
    // and the reply decides the text.
    QString picture() { return writeFile(m_dir, QStringLiteral("a.png"), "\x89PNG"); }

    // Empty by default. Tests that set it clear it again after their run, so later runs in the
    // same test send no signal.
    std::function<void(QProcess&)> m_onStarted;
    // Holds every settings file, input and output of one test. Members are destroyed in reverse
    // order, so the servers go before this folder.
    QTemporaryDir m_dir;
    LoopbackServer m_tokens;
    // Answers both speech and OCR uploads, in the order replies were queued, unless a test
    // installs a handler.
    LoopbackServer m_services;
    LoopbackServer m_signing;
};

// Two runs, each using the replies queued just before it. The second puts --config after the
// command and its file, which shows the option may follow them.
TEST_F(CommandLineTest, PrintsTheRecognisedTextAndExitsZero)
{
    // Speech needs a token reply first and then one service reply; the picture run below queues
    // only a service reply.
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    m_services.enqueue(CannedReply::http(200, R"({"result":["北京科技馆，"]})"));
    const Outcome speech =
        run({QStringLiteral("--config"), writeConfig(), QStringLiteral("speech"), recording()});
    EXPECT_EQ(speech.exitCode, 0);
    // The single string in "result" is printed followed by one newline, with nothing on standard
    // error.
    EXPECT_EQ(speech.out, QStringLiteral("北京科技馆，\n"));
    EXPECT_EQ(speech.err, QString());

    m_services.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})"));
    const Outcome pic =
        run({QStringLiteral("picture"), picture(), QStringLiteral("--config"), writeConfig()});
    EXPECT_EQ(pic.exitCode, 0);
    // The two "words" entries are joined by one space: "A" and "B" give "A B\n".
    EXPECT_EQ(pic.out, QStringLiteral("A B\n"));
    EXPECT_EQ(pic.err, QString());
}

TEST_F(CommandLineTest, ReportsFailuresOnStandardErrorAndExitsOne)
{
    // One settings file serves the first two runs, which differ only in the replies queued.
    const QString config = writeConfig();
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    // The token succeeds but the upload gets 500. The message then has a speech-upload prefix
    // followed by the server's status line, and nothing is printed on standard output.
    m_services.enqueue(CannedReply::http(500, "{}"));
    const Outcome upload =
        run({QStringLiteral("--config"), config, QStringLiteral("speech"), recording()});
    EXPECT_EQ(upload.exitCode, 1);
    EXPECT_EQ(upload.out, QString());
    EXPECT_EQ(upload.err,
              QStringLiteral("提交音频到服务器出现问题: HTTP/1.1 500 Internal Server Error\n"));

    // The default error report's text: a full stop after a last character above ".".
    m_tokens.enqueue(CannedReply::http(401, "{}"));
    // Only a 401 from the token server is queued, so the run stops at the token step without
    // reaching m_services.
    const Outcome token =
        run({QStringLiteral("--config"), config, QStringLiteral("speech"), recording()});
    EXPECT_EQ(token.exitCode, 1);
    EXPECT_EQ(token.err, QStringLiteral("HTTP/1.1 401 Unauthorized.\n"));

    // A failed signing request: its box, then the default report, one line each.
    m_signing.enqueue(CannedReply::http(503, "", "text/plain"));
    // The only run given a signing base, so the picture request goes through m_signing first, and
    // its 503 with an empty text/plain body ends the run.
    const Outcome signing = run({QStringLiteral("--config"), writeConfig(m_signing.baseUrl()),
                                 QStringLiteral("picture"), picture()});
    EXPECT_EQ(signing.exitCode, 1);
    // SkipEmptyParts drops the piece after the final newline, so a report of exactly two lines
    // gives size 2.
    const QStringList lines = signing.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << signing.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("认证失败: HTTP/1.1 503 Service Unavailable"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("签名服务的回复"))) << lines[1].toStdString();
}

TEST_F(CommandLineTest, EngineChoiceReachesTheLocalEngines)
{
    // A picture with real rendered text, so the local engines have something to read.
    const QString picture = writeFile(m_dir, QStringLiteral("p.png"),
                                      renderedText({QStringLiteral("Quillory reads pictures")}));
    // An empty folder used as models_dir. With it, ppocr finds no model files while Tesseract
    // still runs with the languages given.
    QTemporaryDir noModels;
    const QString config = writeFile(m_dir, QStringLiteral("models.ini"),
                                     "[local]\nmodels_dir = " + noModels.path().toUtf8() +
                                         "\nlanguages = chi_sim+eng\n");
    // The model path the ppocr failure is expected to name, built inside the empty folder.
    const QString missing = QDir(noModels.path()).filePath(QStringLiteral("det.onnx"));
    // Cases with an empty config use no --config, so the engines rely on their own default models;
    // those cases expect the text and a silent standard error.
    const struct
    {
        const char* engine;
        QString config;
        int exitCode;
        QString out;
        QStringList errParts; // empty: nothing on standard error
    } cases[] = {
        {"ppocr", {}, 0, QStringLiteral("Quillory reads pictures\n"), {}},
        {"local", {}, 0, QStringLiteral("Quillory reads pictures\n"), {}},
        {"tesseract", config, 0, QStringLiteral("Quillory reads pictures\n"), {}},
        {"ppocr",
         config,
         1,
         {},
         {QStringLiteral("本地识别失败: "), missing,
          QStringLiteral("bash scripts/install-deps.sh")}},
        // Told once, on its own line, and the picture is still read.
        {"local",
         config,
         0,
         QStringLiteral("==> %1 <==\nQuillory reads pictures\n\n").repeated(2).arg(picture),
         {QStringLiteral("Tesseract"), missing}},
    };
    for (const auto& c : cases) {
        // The trace label says "without models" for the cases that point at the empty folder.
        SCOPED_TRACE(std::string(c.engine) + (c.config.isEmpty() ? "" : " without models"));
        QStringList arguments = {QStringLiteral("--engine"), QLatin1String(c.engine)};
        if (!c.config.isEmpty())
            arguments << QStringLiteral("--config") << c.config;
        arguments << QStringLiteral("picture") << picture;
        // The local fallback case expects per-file headers, so it passes the picture twice; two
        // files turn on the "==> name <==" form. This also shows the fallback notice appears once
        // per run, not once per file.
        if (c.out.startsWith(QStringLiteral("==>")))
            arguments << picture;
        // No keys for any case, so the run also shows that local engines never ask for cloud
        // credentials.
        const Outcome outcome = run(arguments, false);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, c.out);
        // A case with expected error parts must still produce exactly one line on standard error.
        if (c.errParts.isEmpty())
            EXPECT_EQ(outcome.err, QString());
        else
            EXPECT_EQ(outcome.err.count(u'\n'), 1) << outcome.err.toStdString();
        for (const QString& part : c.errParts)
            EXPECT_TRUE(outcome.err.contains(part)) << outcome.err.toStdString();
    }
}

// Each case must exit with 2 and print nothing on standard output. After all of them, neither
// server may have seen a request, which shows these errors are found before any network work.
TEST_F(CommandLineTest, UsageAndSettingsErrorsExitTwo)
{
    // Shared by the cases that need a valid file; the others run without --config, and the
    // missing-key cases run with no keys.
    const QString config = writeConfig();
    const struct
    {
        const char* name;
        QStringList arguments;
        bool withKeys;
        const char* err;
    } cases[] = {
        {"no file", {QStringLiteral("speech")}, true, "one or more FILEs"},
        {"output name clash",
         {QStringLiteral("-o"), m_dir.filePath(QStringLiteral("out")), QStringLiteral("picture"),
          QStringLiteral("x/a.png"), QStringLiteral("y/a.jpg")},
         true,
         "a.txt"},
        {"unknown language",
         {QStringLiteral("--language"), QStringLiteral("klingon"), QStringLiteral("speech"),
          QStringLiteral("a")},
         true,
         "klingon"},
        {"unknown engine",
         {QStringLiteral("--engine"), QStringLiteral("paddle"), QStringLiteral("picture"),
          QStringLiteral("a")},
         true,
         "paddle"},
        {"unknown command", {QStringLiteral("scan"), QStringLiteral("a")}, true, "unknown command"},
        {"subtitles of a picture",
         {QStringLiteral("--format"), QStringLiteral("srt"), QStringLiteral("picture"),
          QStringLiteral("a")},
         true,
         "text, json"},
        {"unknown format",
         {QStringLiteral("--format"), QStringLiteral("docx"), QStringLiteral("speech"),
          QStringLiteral("a")},
         true,
         "docx"},
        {"unknown option",
         {QStringLiteral("--colour"), QStringLiteral("speech"), QStringLiteral("a")},
         true,
         "colour"},
        {"missing key",
         {QStringLiteral("--config"), config, QStringLiteral("speech"), QStringLiteral("a")},
         false,
         "QUILLORY_SPEECH_API_KEY"},
        {"bad settings",
         {QStringLiteral("--config"),
          writeFile(m_dir, QStringLiteral("bad.ini"), "[endpoints]\nocr=ftp://x\n"),
          QStringLiteral("picture"), QStringLiteral("a")},
         true,
         "[endpoints] ocr"},
        {"listen with a file", {QStringLiteral("listen"), QStringLiteral("a")}, true, "no FILE"},
        {"listen for no time",
         {QStringLiteral("listen"), QStringLiteral("--seconds"), QStringLiteral("0")},
         true,
         "--seconds"},
        {"listen for words",
         {QStringLiteral("listen"), QStringLiteral("--seconds"), QStringLiteral("ten")},
         true,
         "--seconds"},
        {"a device without listen",
         {QStringLiteral("--device"), QStringLiteral("mic"), QStringLiteral("speech"),
          QStringLiteral("a")},
         true,
         "'listen'"},
        {"listen without a key",
         {QStringLiteral("--config"), config, QStringLiteral("listen")},
         false,
         "QUILLORY_SPEECH_API_KEY"},
    };
    // Only a substring of standard error is checked, so each case pins the word that names the bad
    // input, such as "klingon", "colour" or a clashing "a.txt".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.arguments, c.withKeys);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.out, QString());
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.err))) << outcome.err.toStdString();
    }
    // Covers all fifteen cases at once; the signing server is never configured here.
    EXPECT_TRUE(m_tokens.requests().empty());
    EXPECT_TRUE(m_services.requests().empty());
}

// A missing key ends the run with the settings' exit status, before any request.
TEST_F(CommandLineTest, AMissingKeyIsASettingsErrorNamingTheFile)
{
    // Without keys, only the cloud chosen outright asks for them.
    const QString config = writeConfig();
    // Appending [picture] engine = cloud makes the picture case choose the cloud outright, which
    // is what makes its missing key an error.
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[picture]\nengine = cloud\n");
    file.close();
    // For each command, the [credentials] key name the error must cite.
    const struct
    {
        QStringList arguments;
        const char* key;
    } cases[] = {
        {{QStringLiteral("speech"), recording()}, "speech_api_key"},
        {{QStringLiteral("picture"), picture()}, "cloud_access_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Outcome outcome =
            run(QStringList{QStringLiteral("--config"), config} + c.arguments, false);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.out, QString());
        // The settings file's path must appear between curly double quotes in the message.
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("“") + config + QStringLiteral("”")))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("[credentials] ") + QLatin1String(c.key)));
        // The message must end with a full-width full stop and one newline.
        EXPECT_TRUE(outcome.err.endsWith(QStringLiteral("。\n"))) << outcome.err.toStdString();
    }
    EXPECT_TRUE(m_tokens.requests().empty());
    EXPECT_TRUE(m_services.requests().empty());
}

TEST_F(CommandLineTest, DocumentsGiveTheirPagesAndBadOnesExitOne)
{
    // A text page followed by a scanned page carrying the given word.
    const QString pdf = writePdf(m_dir, QStringLiteral("doc.pdf"),
                                 {textPage(kSmallPrint), scannedPage(QStringLiteral("hidden"))});
    // No engine option: the first page comes from its text layer, pages are separated by a form
    // feed, and the second page yields the word given to scannedPage.
    const Outcome layers = run({QStringLiteral("picture"), pdf});
    EXPECT_EQ(layers.exitCode, 0) << layers.err.toStdString();
    EXPECT_EQ(layers.out, kSmallPrint + QStringLiteral("\fhidden\n"));

    // With --ocr and Tesseract, the scanned page is recognised and must give kScanned joined by
    // single spaces.
    const Outcome ocr = run({QStringLiteral("--engine"), QStringLiteral("tesseract"),
                             QStringLiteral("--ocr"), QStringLiteral("picture"), pdf});
    EXPECT_EQ(ocr.exitCode, 0) << ocr.err.toStdString();
    // chopped(1) drops the final newline before splitting on form feeds, so two pages give exactly
    // two parts.
    const QStringList pages = ocr.out.chopped(1).split(u'\f');
    ASSERT_EQ(pages.size(), 2) << ocr.out.toStdString();
    EXPECT_EQ(pages[1], kScanned.join(u' '));

    const QString locked = m_dir.filePath(QStringLiteral("locked.pdf"));
    // Uses qpdf's --encrypt form with user password, owner password and key length, then the input
    // and output files.
    ASSERT_TRUE(runTool(QStringLiteral("qpdf"),
                        {QStringLiteral("--encrypt"), QStringLiteral("u"), QStringLiteral("o"),
                         QStringLiteral("256"), QStringLiteral("--"), pdf, locked}));
    // A valid header and trailer around filler bytes, so the file looks like a PDF by its ends but
    // cannot be read.
    const QString damaged = writeFile(m_dir, QStringLiteral("damaged.pdf"),
                                      "%PDF-1.7\n" + QByteArray(4000, '\x9c') + "\n%%EOF\n");
    // Each bad file must exit with 1, print nothing on standard output, and have standard error
    // name its path together with the expected reason word.
    for (const auto& [path, reason] :
         {std::pair{locked, QStringLiteral("密码")}, std::pair{damaged, QStringLiteral("损坏")}}) {
        SCOPED_TRACE(path.toStdString());
        const Outcome bad = run({QStringLiteral("picture"), path});
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_EQ(bad.out, QString());
        EXPECT_TRUE(bad.err.contains(path) && bad.err.contains(reason)) << bad.err.toStdString();
    }
    // None of these document runs reached the cloud service.
    EXPECT_TRUE(m_services.requests().empty());
}

// Cue times as ffmpeg reads them back from a subtitle file (it rewrites
// the file as SRT on its standard output).
QList<QPair<double, double>> cueTimesByFfmpeg(const QString& path)
{
    // Reads back what the program wrote, through an independent parser, so times are checked as
    // another tool understands them.
    QProcess ffmpeg;
    // -v error keeps standard error to real errors, and "-f srt -" makes ffmpeg write the cues as
    // SRT on standard output whatever the input format.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    // Matches an SRT timing line: hours, minutes, seconds and milliseconds for the start and for
    // the end.
    static const QRegularExpression line(
        QStringLiteral(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))"));
    // Turns four captures starting at first into seconds. For example, 00:01:02,500 gives 0*3600 +
    // 1*60 + 2 + 500/1000.0 = 62.5.
    auto seconds = [](const QRegularExpressionMatch& m, int first) {
        return m.captured(first).toInt() * 3600 + m.captured(first + 1).toInt() * 60 +
               m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
    };
    QList<QPair<double, double>> times;
    // Takes every timing line in order, so times[i] is the i-th cue as ffmpeg parsed it.
    for (auto it = line.globalMatch(QString::fromUtf8(ffmpeg.readAllStandardOutput()));
         it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        times.append({seconds(m, 1), seconds(m, 5)});
    }
    return times;
}

TEST_F(CommandLineTest, TimedTextAndJsonInEveryFormat)
{
    // Three sounds: 0–1.4 s, 2–3.4 s and 4–5.4 s; one exchange at a time, so
    // that the replies come in the order of the cues.
    const QString talk = makeRecording(m_dir, QStringLiteral("talk.wav"), 3 * kPeriodSeconds,
                                       {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
    // An empty path means the recording could not be made, and nothing after this would mean
    // anything.
    ASSERT_FALSE(talk.isEmpty());
    // Copies the usual settings and adds parallel = 1, so that the replies, queued in order, reach
    // the cues in order.
    QFile base(writeConfig());
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    const QString config =
        writeFile(m_dir, QStringLiteral("timed.ini"), base.readAll() + "[speech]\nparallel = 1\n");
    const QString out = m_dir.filePath(QStringLiteral("out"));
    // The second line holds & and angle brackets; the subtitle files must still parse into three
    // cues.
    const QStringList said = {QStringLiteral("第一句"), QStringLiteral("second & <third>"),
                              QStringLiteral("第三句")};
    const struct
    {
        const char* format;
        bool toFolder;
    } subtitles[] = {{"srt", false}, {"vtt", true}};
    for (const auto& c : subtitles) {
        SCOPED_TRACE(c.format);
        // Each run needs a new token and one reply per cue, queued in the order of the cues.
        m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
        for (const QString& words : said)
            m_services.enqueue(CannedReply::http(
                200, QStringLiteral(R"({"err_no":0,"result":["%1"]})").arg(words).toUtf8()));
        QStringList arguments = {QStringLiteral("--config"), config,
                                 QStringLiteral("--format"), QLatin1String(c.format),
                                 QStringLiteral("speech"),   talk};
        if (c.toFolder)
            arguments << QStringLiteral("-o") << out;
        const Outcome outcome = run(arguments);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        // SRT printed on standard output is saved to talk.srt so ffmpeg can read it; VTT is read
        // from the folder, named after the input with the format's extension.
        const QString file =
            c.toFolder ? out + QStringLiteral("/talk.") + QLatin1String(c.format)
                       : writeFile(m_dir, QStringLiteral("talk.srt"), outcome.out.toUtf8());
        // Standard output must be empty exactly when the text went to a folder.
        EXPECT_EQ(outcome.out.isEmpty(), c.toFolder);
        const QList<QPair<double, double>> times = cueTimesByFfmpeg(file);
        ASSERT_EQ(times.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Cue i must start near i*kPeriodSeconds and end kBurstSeconds later, within 0.1 s.
            // With the times in the comment above, cue 1 lies near 2 s to 3.4 s.
            EXPECT_NEAR(times[i].first, i * kPeriodSeconds, 0.1) << i;
            EXPECT_NEAR(times[i].second, i * kPeriodSeconds + kBurstSeconds, 0.1) << i;
        }
    }

    // For JSON only one reply is queued, and one piece spanning the whole recording is expected,
    // unlike the three cues of the subtitle runs.
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    m_services.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["全部的话"]})"));
    const Outcome json =
        run({QStringLiteral("--config"), config, QStringLiteral("-o"), out,
             QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("speech"), talk});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    QFile written(out + QStringLiteral("/talk.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // The written file ends with the closing brace and one newline.
    EXPECT_TRUE(bytes.endsWith("}\n"));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    // "file" holds the input path exactly as it was given on the command line.
    EXPECT_EQ(object.value(QStringLiteral("file")).toString(), talk);
    EXPECT_NEAR(object.value(QStringLiteral("duration")).toDouble(), 3 * kPeriodSeconds, 0.1);
    const QJsonArray pieces = object.value(QStringLiteral("pieces")).toArray();
    ASSERT_EQ(pieces.size(), 1);
    // The single piece starts at exactly 0, and both its text and the top-level text equal the one
    // reply.
    EXPECT_EQ(pieces[0].toObject().value(QStringLiteral("start")).toDouble(), 0.0);
    EXPECT_NEAR(pieces[0].toObject().value(QStringLiteral("end")).toDouble(), 3 * kPeriodSeconds,
                0.1);
    EXPECT_EQ(pieces[0].toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("全部的话"));
    EXPECT_EQ(object.value(QStringLiteral("text")).toString(), QStringLiteral("全部的话"));
}

TEST_F(CommandLineTest, PictureJsonGivesPagesWithTheirLinesOnePerFile)
{
    const QString pdf =
        writePdf(m_dir, QStringLiteral("doc.pdf"), {textPage(kSmallPrint), scannedPage()});
    const QString png = writeFile(m_dir, QStringLiteral("pic.png"), renderedText(kScanned));
    const Outcome outcome =
        run({QStringLiteral("--engine"), QStringLiteral("tesseract"), QStringLiteral("--format"),
             QStringLiteral("json"), QStringLiteral("picture"), pdf, png});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    // Splitting on the header lines leaves just the JSON bodies, one per input file, in argument
    // order.
    const QStringList parts =
        outcome.out.split(QRegularExpression(QStringLiteral("==> .* <==\n")), Qt::SkipEmptyParts);
    ASSERT_EQ(parts.size(), 2) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("==> ") + pdf + QStringLiteral(" <==\n")));
    QList<QJsonObject> objects;
    for (const QString& part : parts) {
        // Each body is the JSON followed by a newline and then a blank separator line.
        EXPECT_TRUE(part.endsWith(QStringLiteral("}\n\n"))) << part.toStdString();
        QJsonParseError error;
        objects << QJsonDocument::fromJson(part.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << part.toStdString();
    }
    const QJsonObject doc = objects[0];
    EXPECT_EQ(doc.value(QStringLiteral("file")).toString(), pdf);
    EXPECT_EQ(doc.value(QStringLiteral("engine")).toString(), QStringLiteral("tesseract"));
    // The document's text joins page texts with a form feed, the same separator as the plain-text
    // output.
    EXPECT_EQ(doc.value(QStringLiteral("text")).toString(),
              kSmallPrint + u'\f' + kScanned.join(u' '));
    const QJsonArray pages = doc.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(pages.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject page = pages[i].toObject();
        EXPECT_EQ(page.value(QStringLiteral("page")).toInt(), i + 1);
        EXPECT_NEAR(page.value(QStringLiteral("width")).toInt(), 2480, 1);
        EXPECT_NEAR(page.value(QStringLiteral("height")).toInt(), 3508, 1);
    }
    // A line taken from the text layer has null box and null confidence. The OCR lines below each
    // carry a four-element box and a confidence above 0.5.
    const QJsonObject layerLine =
        pages[0].toObject().value(QStringLiteral("lines")).toArray()[0].toObject();
    EXPECT_EQ(layerLine.value(QStringLiteral("text")).toString(), kSmallPrint);
    EXPECT_TRUE(layerLine.value(QStringLiteral("box")).isNull());
    EXPECT_TRUE(layerLine.value(QStringLiteral("confidence")).isNull());
    const QJsonArray scanned = pages[1].toObject().value(QStringLiteral("lines")).toArray();
    ASSERT_EQ(scanned.size(), 2);
    for (const QJsonValue& value : scanned) {
        const QJsonObject line = value.toObject();
        EXPECT_EQ(line.value(QStringLiteral("box")).toArray().size(), 4);
        EXPECT_GT(line.value(QStringLiteral("confidence")).toDouble(), 0.5);
    }

    const QJsonArray picturePages = objects[1].value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(picturePages.size(), 1);
    // A plain picture's single page reports the width of the image as rendered.
    const QImage picture = QImage::fromData(renderedText(kScanned));
    EXPECT_EQ(picturePages[0].toObject().value(QStringLiteral("width")).toInt(), picture.width());
    EXPECT_EQ(objects[1].value(QStringLiteral("text")).toString(), kScanned.join(u' '));
}

TEST_F(CommandLineTest, HelpAndVersion)
{
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // The help text must contain the speech usage line; the version text must start with the
    // program name and a space.
    EXPECT_TRUE(help.out.contains(QStringLiteral("quillory [OPTIONS] speech FILE...")));
    const Outcome version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("quillory ")));
}

// Answers each OCR request with the words its picture file holds as text
// ("bad" gets a 500), holding the first request until a second one is under
// way, so that pictures recognised side by side can be told from a sequence.
struct PictureEcho
{
    // Guards inFlight and overlapped, which the server's request threads share.
    std::mutex mutex;
    std::condition_variable arrived;
    int inFlight = 0;
    // Set once two requests have been in the handler at the same time, and never cleared
    // afterwards.
    bool overlapped = false;

    // Called on a server thread for each request. The first block waits until requests overlap, or
    // for at most 5 s. For example, request 1 raises inFlight to 1 and waits; request 2 raises it
    // to 2, sets overlapped, wakes request 1, and both go on.
    CannedReply operator()(const RecordedRequest& request)
    {
        {
            std::unique_lock lock(mutex);
            ++inFlight;
            overlapped = overlapped || inFlight > 1;
            arrived.notify_all();
            // A batch read one file at a time makes each request wait the full 5 s here and then
            // leave overlapped false.
            arrived.wait_for(lock, std::chrono::seconds(5), [&] { return overlapped; });
        }
        // Skips the first six bytes of the form body, percent-decodes the field value, then
        // base64-decodes it back to the picture file's bytes.
        const QByteArray encoded = QByteArray::fromPercentEncoding(request.body.mid(6));
        const QByteArray text = QByteArray::fromBase64(encoded);
        // The count is lowered under the same lock that the overlap check reads.
        std::lock_guard lock(mutex);
        --inFlight;
        if (text == "bad")
            return CannedReply::http(500, "{}");
        // The file's bytes become the single recognised line, so a file holding "alpha" prints
        // alpha.
        return CannedReply::http(200, R"({"words_result":[{"words":")" + text + R"("}]})");
    }
};

TEST_F(CommandLineTest, BatchesKeepTheOrderAndReportEachFailureByName)
{
    PictureEcho echo;
    // The handler answers every OCR request from its body, so no replies are queued.
    m_services.setHandler([&](const RecordedRequest& request) { return echo(request); });
    // Files that hold plain words, not image data: the cloud upload sends the bytes as they are,
    // and PictureEcho gives them back as text.
    const QString one = writeFile(m_dir, QStringLiteral("one.png"), "alpha");
    const QString two = writeFile(m_dir, QStringLiteral("two.png"), "bad");
    const QString three = writeFile(m_dir, QStringLiteral("three.png"), "gamma");
    const QString config = writeConfig();

    const Outcome outcome =
        run({QStringLiteral("--config"), config, QStringLiteral("--engine"),
             QStringLiteral("cloud"), QStringLiteral("picture"), one, two, three});
    // One failed file makes the exit status 1, while the other files still print, in argument
    // order.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out,
              QStringLiteral("==> %1 <==\nalpha\n\n==> %2 <==\ngamma\n\n").arg(one, three));
    // The failure is reported on its own line, prefixed by the failing file's path.
    EXPECT_EQ(outcome.err,
              two +
                  QStringLiteral(
                      ": 提交图片到服务器进行OCR时出现问题: HTTP/1.1 500 Internal Server Error\n"));
    // parallel = 2 by default: two pictures were in the service at once.
    EXPECT_TRUE(echo.overlapped);
    // Each of the three files led to exactly one request.
    EXPECT_EQ(m_services.requests().size(), 3u);

    // One file alone: exactly its text.
    const Outcome single =
        run({QStringLiteral("--config"), config, QStringLiteral("picture"), three});
    EXPECT_EQ(single.exitCode, 0);
    EXPECT_EQ(single.out, QStringLiteral("gamma\n"));
}

TEST_F(CommandLineTest, OutputFolderGetsOneWholeFileEachAndNothingOnStandardOutput)
{
    PictureEcho echo;
    // A test with two pictures does not need overlap; presetting it lets each request skip the 5 s
    // wait.
    echo.overlapped = true; // no need to wait here
    m_services.setHandler([&](const RecordedRequest& request) { return echo(request); });
    const QString out = m_dir.filePath(QStringLiteral("texts"));
    ASSERT_TRUE(QDir().mkpath(out));
    // An older, longer one.txt is already in the folder. Reading back exactly "alpha\n" shows the
    // new file replaced it whole rather than writing over its start.
    writeFile(m_dir, QStringLiteral("texts/one.txt"),
              "an older text that is much longer than the new one\n");
    const QStringList pictures = {writeFile(m_dir, QStringLiteral("one.png"), "alpha"),
                                  writeFile(m_dir, QStringLiteral("two.page.png"), "beta")};

    const Outcome outcome =
        run(QStringList{QStringLiteral("--config"), writeConfig(), QStringLiteral("--output-dir"),
                        out, QStringLiteral("picture")} +
            pictures);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out, QString());
    // Hidden files are listed too, so no leftover file may remain beside the two outputs.
    // two.page.png becomes two.page.txt: only the last extension is replaced.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.page.txt")}));
    QFile one(QDir(out).filePath(QStringLiteral("one.txt")));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), "alpha\n");
}

TEST_F(CommandLineTest, InterruptEndsAStalledExchangeAtOnce)
{
    const struct
    {
        int signal;
        int exitCode;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // A fresh server per signal whose only reply never answers, so the program waits until it
        // is signalled.
        LoopbackServer stalled;
        stalled.enqueue(CannedReply::stalled());
        // Settings that name only the OCR endpoint, with an idle timeout of 60 s, long enough that
        // only the signal can end the run early.
        const QByteArray ini =
            "[endpoints]\nocr = " + stalled.baseUrl().toUtf8() + "\n[network]\nidle_timeout = 60\n";
        QElapsedTimer sinceSignal;
        // Polls for up to 1000 times 10 ms for the request to arrive, then starts the timer and
        // sends the signal.
        m_onStarted = [&](QProcess& process) {
            // Bounded: the request arrives within moments, or the test fails below.
            for (int i = 0; i < 1000 && stalled.requests().empty(); ++i)
                QThread::msleep(10);
            sinceSignal.start();
            ::kill(pid_t(process.processId()), c.signal);
        };
        const Outcome outcome =
            run({QStringLiteral("--config"), writeFile(m_dir, QStringLiteral("s.ini"), ini),
                 QStringLiteral("picture"), picture()});
        // Cleared so that later runs in this test send no signal.
        m_onStarted = {};
        // Exactly one request reached the stalled server, so the signal came while that exchange
        // was open.
        ASSERT_EQ(stalled.requests().size(), 1u);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, QString());
        // Far from the 60 s idle time-out: the signal ended the exchange.
        EXPECT_LT(sinceSignal.elapsed(), 30000);
    }
}

TEST_F(CommandLineTest, InterruptWritesTheTextOfThePiecesAlreadyRecognised)
{
    // Raw audio of four periods, cut at 2 s: several pieces, one at a time.
    const QString recording =
        makeRecording(m_dir, QStringLiteral("long.pcm"), 4 * kPeriodSeconds,
                      {QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                       QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("8000")});
    // An empty path means the raw recording could not be made.
    ASSERT_FALSE(recording.isEmpty());
    QFile base(writeConfig());
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    // Pieces of at most 2 s, one at a time, so the second request starts only after the first
    // piece's text has come back.
    const QString config =
        writeFile(m_dir, QStringLiteral("pieces.ini"),
                  base.readAll() + "[speech]\nmax_piece_seconds = 2\nparallel = 1\n");
    // The token reply carries expires_in, unlike the other token replies.
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t","expires_in":2592000})"));
    m_services.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["第一段"]})"));
    // The first piece gets its text and the second request never gets an answer.
    m_services.enqueue(CannedReply::stalled());
    // Waits for the second request, so the first piece has certainly been answered before SIGINT.
    m_onStarted = [&](QProcess& process) {
        for (int i = 0; i < 1000 && m_services.requests().size() < 2; ++i)
            QThread::msleep(10);
        ::kill(pid_t(process.processId()), SIGINT);
    };
    const Outcome outcome =
        run({QStringLiteral("--config"), config, QStringLiteral("speech"), recording});
    m_onStarted = {};
    ASSERT_EQ(m_services.requests().size(), 2u);
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err.toStdString();
    // The interrupted run still prints the first piece's text and exits with 130.
    EXPECT_EQ(outcome.out, QStringLiteral("第一段\n"));
}

// A session whose recognitions, once they are under way with an engine in
// hand (their first status), wait for one another: a batch whose pictures are
// not read side by side never gets past it.
class SideBySideSession : public quillory::Session
{
public:
    using quillory::Session::Session;

    // Wraps the caller's effects in a Gate so that each recognition reports its arrival on its
    // first status, then runs the real recognition.
    quillory::RecognitionResult recognize(const quillory::RecognitionRequest& request,
                                          const quillory::Settings& settings,
                                          quillory::RecognitionEffects& effects,
                                          std::stop_token stop) override
    {
        Gate gate(*this, effects);
        return quillory::Session::recognize(request, settings, gate, std::move(stop));
    }
    // Read after the run; it is locked because recognitions set the value from their own threads.
    bool metSideBySide() const
    {
        std::lock_guard lock(m_mutex);
        return m_met;
    }

private:
    // Passes every status on to the real effects. The first status of one recognition is held in
    // arrive until a second recognition has also reached its first status.
    class Gate : public quillory::RecognitionEffects
    {
    public:
        Gate(SideBySideSession& session, quillory::RecognitionEffects& effects)
            : m_session(session), m_effects(effects)
        {
        }
        void setStatusText(const QString& text) override
        {
            // std::exchange returns the old flag, so only the first status of each Gate calls
            // arrive.
            if (!std::exchange(m_arrived, true))
                m_session.arrive();
            m_effects.setStatusText(text);
        }

    private:
        SideBySideSession& m_session;
        quillory::RecognitionEffects& m_effects;
        bool m_arrived = false;
    };

    // Counts arrivals across the whole session and waits up to 60 s for the count to reach 2. The
    // first arrival waits; the second returns at once and wakes it, so both set m_met to true. A
    // batch that runs one picture at a time holds the first for 60 s and leaves m_met false.
    void arrive()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_met = m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_arrived >= 2; });
    }

    // Mutable so the const metSideBySide can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Never reset, so arrivals after the second pass at once.
    int m_arrived = 0;
    bool m_met = false;
};

// Runs in process without the program binary, once per local engine.
TEST(CommandLineBatch, LocalPicturesRunOnEveryCore)
{
    // With one core there is no side-by-side reading to wait for, and the gate would hold each
    // picture for 60 s.
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "one core";
    QTemporaryDir dir;
    const QStringList texts = {QStringLiteral("图片识别测试"),
                               QStringLiteral("Quillory reads pictures")};
    // Two pictures with different rendered texts, so the output also shows the order.
    RecognitionCommand command{quillory::RecognitionKind::Picture,
                               {writeFile(dir, QStringLiteral("a.png"), renderedText({texts[0]})),
                                writeFile(dir, QStringLiteral("b.png"), renderedText({texts[1]}))},
                               {}};
    for (const char* engine : {"tesseract", "ppocr"}) {
        SCOPED_TRACE(engine);
        quillory::Settings settings;
        settings.set(quillory::keys::pictureEngine, QLatin1String(engine));
        SideBySideSession session(settings);
        // No credential lookup is given; the local engines run without keys.
        session.setCredentialLookup({});
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        // Expects status 0. On failure, the message rewinds the error file and shows up to 4096
        // bytes of what was written there.
        EXPECT_EQ(runRecognitionCommand(command, session, {}, out, err), 0) << [&] {
            std::rewind(err);
            QByteArray said(4096, '\0');
            said.truncate(qsizetype(std::fread(said.data(), 1, size_t(said.size()), err)));
            return said.toStdString();
        }();

        // Both pictures were in an engine at once: the session made one for each.
        EXPECT_TRUE(session.metSideBySide()) << "the pictures were read one after the other";
        // Two engines of the chosen kind were made, one per picture running side by side.
        EXPECT_EQ(session.enginesMade<quillory::OcrEngine>(QLatin1String(engine)), 2);
        std::rewind(out);
        QByteArray written(4096, '\0');
        written.truncate(qsizetype(std::fread(written.data(), 1, size_t(written.size()), out)));
        // Headers and texts in argument order, even though the two pictures were read at the same
        // time.
        EXPECT_EQ(QString::fromUtf8(written),
                  QStringLiteral("==> %1 <==\n%2\n\n==> %3 <==\n%4\n\n")
                      .arg(command.files[0], texts[0], command.files[1], texts[1]))
            << written.toStdString();
        std::fclose(out);
        std::fclose(err);
    }
}

TEST(CommandLineBatch, AStopBeforeAnythingRunsEndsAtOnce)
{
    // As when Ctrl+C comes while the keys are still being looked up.
    std::stop_source stop;
    // Stop is requested before the command starts.
    stop.request_stop();
    quillory::Session session{quillory::Settings()};
    session.setCredentialLookup({});
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    const RecognitionCommand command{
        quillory::RecognitionKind::Picture, {QStringLiteral("a.png"), QStringLiteral("b.png")}, {}};
    // A run stopped before it starts returns -1 and writes nothing to standard output; the file
    // names are never opened.
    EXPECT_EQ(runRecognitionCommand(command, session, stop.get_token(), out, err), -1);
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
    std::fclose(err);
}

// The recognitions' libraries load with the module on first use, not with the
// program: the window opens without waiting for them.
TEST(CommandLineModule, ProgramLinksNoneOfTheRecognitionsLibraries)
{
    // readelf -d prints the dynamic section, whose NEEDED entries name the libraries loaded with
    // the program.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QStringLiteral(QUILLORY_BINARY)});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    ASSERT_EQ(readelf.exitCode(), 0);
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    // Checks that the output really lists libraries, so the absence checks below do not pass on
    // empty output.
    ASSERT_TRUE(dynamic.contains(QStringLiteral("libQt6Widgets"))) << dynamic.toStdString();
    for (const char* library : {"libcurl", "libssl", "libcrypto", "libqt6keychain", "libQt6DBus",
                                "libtesseract", "liblept", "libpng16", "libavformat", "libavcodec",
                                "libswresample", "libavutil", "libopencv"})
        EXPECT_FALSE(dynamic.contains(QLatin1String(library))) << library;
}

TEST(CommandLineModule, RecognisesThroughTheModuleAndSaysSoWhenItIsMissing)
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("Quillory reads pictures");
    const QString picture = writeFile(dir, QStringLiteral("a.png"), renderedText({text}));
    // A copy of the program without the module beside it (nor one installed).
    const QString alone = dir.filePath(QStringLiteral("quillory"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLORY_BINARY), alone));
    // A copy beside a plugin built against other core headers.
    QTemporaryDir staleDir;
    const QString stale = staleDir.filePath(QStringLiteral("quillory"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLORY_BINARY), stale));
    // The plugin built from the QUILLORY_STALE_PLUGIN definition, placed beside the copy under the
    // module's file name.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLORY_STALE_PLUGIN),
                            staleDir.filePath(QStringLiteral("quillory_backend.so"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty settings file for all three programs.
    env.insert(QStringLiteral("QUILLORY_CONFIG"),
               writeFile(dir, QStringLiteral("quillory.ini"), {}));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));

    struct Case
    {
        QString program;
        int exitCode;
        QString out;
        QString errPart;
    };
    // The built program reads the text; the lone copy fails naming the module file; the copy with
    // the stale plugin fails with the version-mismatch message.
    const Case cases[] = {
        {QStringLiteral(QUILLORY_BINARY), 0, text + u'\n', QString()},
        {alone, 1, QString(), QStringLiteral("quillory_backend.so")},
        {stale, 1, QString(), QStringLiteral("与本程序的版本不符")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(c.program, {QStringLiteral("picture"), picture, QStringLiteral("--engine"),
                                  QStringLiteral("local")});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), c.out);
        // Failures must fit in one line of standard error. For the success case, the contains
        // check below always passes, because it searches for an empty string.
        if (c.errPart.isEmpty())
            EXPECT_EQ(err, QString());
        else
            EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(c.errPart)) << err.toStdString();
    }
}

// The files the dynamic loader opened for a run of the program, as it tells
// them itself (LD_DEBUG=files): "libavcodec.so.59", ...
QStringList librariesLoaded(const QString& logPrefix)
{
    // Base names only, such as "libavcodec.so.59", so callers can match by prefix.
    QStringList libraries;
    const QFileInfo prefix(logPrefix);
    // With LD_DEBUG_OUTPUT set, glibc appends the process ID to the prefix, so every file starting
    // with the prefix is read, one per process.
    for (const QFileInfo& log : QDir(prefix.path()).entryInfoList({prefix.fileName() + u'*'})) {
        QFile file(log.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Matches the loader's line for each object it maps in the default namespace; "[0]"
        // restricts the match to that namespace.
        static const QRegularExpression opened(
            QStringLiteral(R"(file=(\S+) \[0\];  generating link map)"));
        for (auto match = opened.globalMatch(QString::fromUtf8(file.readAll())); match.hasNext();)
            libraries << QFileInfo(match.next().captured(1)).fileName();
    }
    return libraries;
}

TEST_F(CommandLineTest, ATaskLoadsOnlyTheLibrariesItUses)
{
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    m_services.enqueue(CannedReply::http(200, R"({"result":["好"]})"));
    // An MP3 recording, so that reading it needs a decoder library.
    const QString recording = makeRecording(m_dir, QStringLiteral("talk.mp3"), 1.0, {});
    const QString png = writeFile(m_dir, QStringLiteral("text.png"),
                                  renderedText({QStringLiteral("Quillory reads pictures")}));
    const QString pdf = writePdf(m_dir, QStringLiteral("scan.pdf"), {scannedPage()});
    const QString config = writeConfig();
    const struct
    {
        const char* name;
        QStringList arguments;
        QStringList loaded; // one of each at least
        QStringList never;
    } cases[] = {
        {"a recording",
         {QStringLiteral("speech"), recording},
         {QStringLiteral("libavcodec")},
         {QStringLiteral("libopencv"), QStringLiteral("libtesseract"),
          QStringLiteral("libpoppler")}},
        {"a picture, Tesseract",
         {QStringLiteral("--engine"), QStringLiteral("tesseract"), QStringLiteral("picture"), png},
         {QStringLiteral("libtesseract")},
         {QStringLiteral("libav"), QStringLiteral("libopencv"), QStringLiteral("libpoppler")}},
        {"a picture, PP-OCR",
         {QStringLiteral("--engine"), QStringLiteral("ppocr"), QStringLiteral("picture"), png},
         {QStringLiteral("libopencv_dnn")},
         {QStringLiteral("libav"), QStringLiteral("libtesseract"), QStringLiteral("libpoppler")}},
        {"a PDF, PP-OCR",
         {QStringLiteral("--engine"), QStringLiteral("ppocr"), QStringLiteral("picture"), pdf},
         {QStringLiteral("libpoppler"), QStringLiteral("libopencv_dnn")},
         {QStringLiteral("libav"), QStringLiteral("libtesseract")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log prefix carries the case's index, found by subtracting the array start from the
        // case's address, so cases never read each other's logs.
        const QString log = m_dir.filePath(QStringLiteral("loader-%1").arg(&c - cases));
        // Set in the test process itself; runProgram copies the current environment, so the child
        // inherits these two and they are removed again right after.
        qputenv("LD_DEBUG", "files");
        qputenv("LD_DEBUG_OUTPUT", QFile::encodeName(log));
        const Outcome outcome = run(QStringList{QStringLiteral("--config"), config} + c.arguments);
        qunsetenv("LD_DEBUG");
        qunsetenv("LD_DEBUG_OUTPUT");
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        const QStringList libraries = librariesLoaded(log);
        // Matches a prefix at the start of the file name, so libopencv_dnn matches any version
        // suffix.
        for (const QString& wanted : c.loaded)
            EXPECT_FALSE(libraries.filter(QRegularExpression(u'^' + wanted)).isEmpty())
                << wanted.toStdString() << " was not loaded: the check sees nothing";
        for (const QString& unwanted : c.never)
            EXPECT_EQ(libraries.filter(QRegularExpression(u'^' + unwanted)), QStringList())
                << unwanted.toStdString();
    }
}

TEST_F(CommandLineTest, UnwritableOutputIsAFailure)
{
    const QString config = writeConfig();
    // /dev/full makes every write fail for lack of space; ">&-" closes standard output entirely.
    for (const char* redirect : {"> /dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        m_services.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})"));
        // exec replaces the shell, so the status seen is the program's own; "$0" is the program
        // path.
        const Outcome outcome = runShell(QStringLiteral("exec \"$0\" --config '%1' picture '%2' %3")
                                             .arg(config, picture(), QLatin1String(redirect)));
        EXPECT_EQ(outcome.exitCode, 1);
        // The error must name standard output, using the program's word for it.
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("标准输出"))) << outcome.err.toStdString();
    }
}

TEST_F(CommandLineTest, OpensFileNamesThatAreNotUtf8)
{
    m_services.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})"));
    const QString config = writeConfig();
    const Outcome outcome =
        runShell(QStringLiteral("n=\"$1/$(printf 'caf\\351.png')\"; printf '\\211PNG' > \"$n\"; "
                                "\"$0\" --config '%1' picture \"$n\"; s=$?; rm -f \"$n\"; exit $s")
                     .arg(config));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out, QStringLiteral("A\n"));
}

TEST(CommandLineWindow, WithoutADisplaySaysSoInOneLine)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing all three variables leaves Qt no display and no platform chosen in the environment.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLORY_BINARY), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The windowed start without a display exits with 2 and explains itself in a single line that
    // mentions the display.
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("display"), Qt::CaseInsensitive)) << err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures with text are rendered in some cases; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the tests run because renderedText draws with Qt's GUI classes;
    // InitGoogleTest then reads the remaining arguments.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
