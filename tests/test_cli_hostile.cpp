// The command line against hostile input, signals and stand-ins that count
// requests: the real program is run, as a user's script would.

#include "support/audiofixtures.h"
#include "support/documentfixtures.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace quillory::test;

namespace {

// Exit code and both output streams of one run. exitCode stays -1 when the process did not end
// with a normal exit, for example when a signal killed it, or when a terminal run could not be set
// up.
struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Returns the whole file, or the marker "<absent>" when the file cannot be opened, so a missing
// file fails a comparison with expected bytes instead of passing as empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Decodes as UTF-8, which the Chinese messages and the names need; invalid byte sequences become
// replacement characters rather than being dropped.
QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// Writes four bytes, most significant first. The shifts run 24, 16, 8, 0 and char() keeps only the
// low byte of each, so 0x01020304 gives 01 02 03 04.
QByteArray bigEndian32(quint32 value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(value >> shift);
    return out;
}

// Writes the low `bytes` bytes of value, least significant first, and drops any higher bytes, so
// littleEndian(0x12345678, 2) gives 78 56. The BMP, WAV and TIFF fields below use it.
QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}

// An AU recording of 8-bit samples whose header states rate and data size.
QByteArray auRecording(quint32 rate, quint32 statedBytes, const QByteArray& samples)
{
    // The header is the magic ".snd" followed by five big-endian words. The data offset is 24,
    // exactly 4 + 5 × 4 header bytes, so the samples follow at once. Then come the stated size,
    // encoding 2, the rate and one channel. statedBytes need not equal samples.size(), which lets
    // a small file claim far more sound than it holds.
    return ".snd" + bigEndian32(24) + bigEndian32(statedBytes) + bigEndian32(2) +
           bigEndian32(rate) + bigEndian32(1) + samples;
}

// A 24-bit BMP header claiming width x height, with a few bytes of pixels.
QByteArray bmpHeader(quint32 width, quint32 height)
{
    // For 12000 × 12000 this is 432,000,000, still below 2^32, so neither it nor 54 + pixels wraps
    // in quint32. The file itself ends after 54 + 64 = 118 bytes.
    const quint32 pixels = width * 3 * height; // what it claims, not what it holds
    // The 14-byte file header and the 40-byte information header together give the pixel offset
    // 54. The 64 bytes of 0x7f after them are all the pixel data there is.
    return "BM" + littleEndian(54 + pixels, 4) + littleEndian(0, 4) + littleEndian(54, 4) +
           littleEndian(40, 4) + littleEndian(width, 4) + littleEndian(height, 4) +
           littleEndian(1, 2) + littleEndian(24, 2) + littleEndian(0, 4) + littleEndian(pixels, 4) +
           littleEndian(2835, 4) + littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4) +
           QByteArray(64, '\x7f');
}

// A PNG whose header claims width x height, with one tiny damaged data chunk.
QByteArray pngHeader(quint32 width, quint32 height)
{
    // Builds one chunk: the big-endian data length, the type, the data, then the complement of a
    // bitwise CRC-32 over type and data, as PNG chunks carry. The checksums are computed, so only
    // the stated size and the short data are wrong.
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray crcInput = type + data;
        quint32 crc = 0xffffffffu;
        for (const char byte : crcInput) {
            crc ^= quint8(byte);
            // Each bit step shifts right. When the low bit was 1 it also XORs the polynomial: 0u -
            // (crc & 1u) is all ones or zero, so the mask picks the polynomial without a branch.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        // The length field counts only the data, 13 bytes for IHDR and 0 for IEND, while the CRC
        // covers the type as well.
        return bigEndian32(quint32(data.size())) + crcInput + bigEndian32(~crc);
    };
    // IHDR is width, height, bit depth 8 and colour type 2, followed by three zero method bytes,
    // so the header describes an 8-bit RGB image of the claimed size.
    const QByteArray ihdr =
        bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    // The eight-byte PNG signature comes first. Then IHDR, a four-byte IDAT far too small for the
    // claimed pixels, and an empty IEND.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", QByteArray("\x78\x9c\x63\x00", 4)) + chunk("IEND", {});
}

// One grey page of a TIFF: bits per sample 8 (unsigned) or 32 (float, which
// Qt's reader cannot take).
struct TiffPage
{
    int width;
    int height;
    // True gives 4-byte samples with sample format 3 in the directory; false gives 1-byte samples
    // with format 1.
    bool floatSamples;
};

// An uncompressed little-endian TIFF of pages, one strip each; an 8-bit page
// holds stripes, so that it is no blank page.
QByteArray tiffFile(const std::vector<TiffPage>& pages)
{
    // "II" marks little-endian byte order, followed by the magic. The first-IFD offset starts as
    // zero, and the first page patches it.
    QByteArray file = QByteArray("II*\0", 4) + littleEndian(0, 4);
    // After each page this moves to that page's trailing next-IFD field. Pages therefore chain in
    // order, and the last one keeps 0, which ends the chain.
    qsizetype link = 4; // where the next IFD's offset goes
    for (const TiffPage& page : pages) {
        const int bytesPerSample = page.floatSamples ? 4 : 1;
        // The page's single strip starts where the file ends now; this offset goes into the
        // directory below.
        const qsizetype dataAt = file.size();
        // Rows alternate in bands of four: rows 0–3 are 0xff, rows 4–7 are 0x00, and so on. A
        // 64×32 8-bit page adds 2048 bytes; a float page adds 64 × 4 × 32 = 8192.
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width * bytesPerSample; ++x)
                file += char((y / 4) % 2 ? 0x00 : 0xff);
        // A TIFF directory must start at an even offset, so an odd length gets one pad byte first.
        // With the 8-byte header and 2048 bytes of strip, the directory lands at 2056 without
        // padding.
        if (file.size() % 2)
            file += '\0';
        const qsizetype ifdAt = file.size();
        // Points the pending link, either the header's or the previous page's next-IFD field, at
        // this directory.
        file.replace(link, 4, littleEndian(quint32(ifdAt), 4));
        // Each entry holds one value of count 1: width, height, bits per sample, compression and
        // photometric fields set to 1, strip offset, one sample per pixel, all rows in one strip,
        // the strip's byte count, and the sample format.
        const struct
        {
            quint16 tag;
            quint16 type; // 3 SHORT, 4 LONG
            quint32 value;
        } entries[] = {
            {256, 4, quint32(page.width)},
            {257, 4, quint32(page.height)},
            {258, 3, quint32(bytesPerSample * 8)},
            {259, 3, 1},
            {262, 3, 1},
            {273, 4, quint32(dataAt)},
            {277, 3, 1},
            {278, 4, quint32(page.height)},
            {279, 4, quint32(page.width * page.height * bytesPerSample)},
            {339, 3, page.floatSamples ? 3u : 1u},
        };
        // The entry count, 10 here, goes in two bytes, then twelve bytes per entry. A SHORT value
        // is written as four little-endian bytes, so it sits in the first two bytes of the value
        // field, where a little-endian reader looks.
        file += littleEndian(std::size(entries), 2);
        for (const auto& entry : entries)
            file += littleEndian(entry.tag, 2) + littleEndian(entry.type, 2) + littleEndian(1, 4) +
                    littleEndian(entry.value, 4);
        // The next page, if any, patches this position; the zero written here ends the chain
        // otherwise.
        link = file.size();
        file += littleEndian(0, 4);
    }
    return file;
}

// Creates a file of the given size by resizing an empty one without writing data, so it takes
// almost no disk space. The check is an EXPECT, so the path is returned even when it failed, and
// the test then fails on its messages.
QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size)) << name.toStdString();
    return file.fileName();
}

// Each test gets a fresh temporary directory, m_dir. It holds the configs, the inputs and the XDG
// folders that environment() points at, and it is removed with the fixture.
class HostileInputTest : public ::testing::Test
{
protected:
    // The token endpoint goes to tokens, while speech and OCR both go to services, so
    // services.requests() counts every recognition request. extra is appended after [network], so
    // it can open its own sections such as [speech]. Each call rewrites the same quillory.ini.
    QString writeConfig(const LoopbackServer& tokens, const LoopbackServer& services,
                        const QByteArray& extra = {})
    {
        const QByteArray ini = "[endpoints]\nspeech_token = " + tokens.baseUrl().toUtf8() +
                               "\nspeech = " + services.baseUrl().toUtf8() +
                               "\nocr = " + services.baseUrl().toUtf8() +
                               "\n[network]\nidle_timeout = 10\n" + extra;
        return writeFile(m_dir, QStringLiteral("quillory.ini"), ini);
    }

    QProcessEnvironment environment() const
    {
        // Starts from the test's own environment and overrides what would otherwise reach the
        // user's configuration, session or credentials.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed, so that an inherited value cannot reach the program.
        env.remove(QStringLiteral("QUILLORY_CONFIG"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("xdg")));
        // A session bus address whose socket does not exist, so the program cannot reach any
        // session bus of the machine running the tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        // The four credentials come from the fixture constants and are the same for every run.
        env.insert(QStringLiteral("QUILLORY_SPEECH_API_KEY"), kSpeechApiKey);
        env.insert(QStringLiteral("QUILLORY_SPEECH_SECRET_KEY"), kSpeechSecretKey);
        env.insert(QStringLiteral("QUILLORY_CLOUD_ACCESS_KEY"), kCloudAccessKey);
        env.insert(QStringLiteral("QUILLORY_CLOUD_SECRET_KEY"), kCloudSecretKey);
        return env;
    }

    // Runs program (the real one by default) on pipes; whileRunning gets its
    // process id once it started.
    Outcome run(const QStringList& arguments, const std::function<void(pid_t)>& whileRunning = {},
                const QString& program = QStringLiteral(QUILLORY_BINARY))
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(30000));
        // whileRunning runs on the test thread between start and wait. A callback that sends a
        // signal must first wait for the moment it targets, as the tests do with waitFor.
        if (whileRunning)
            whileRunning(pid_t(process.processId()));
        EXPECT_TRUE(process.waitForFinished(60000));
        // A crash or an uncaught signal gives -1. A signal the program handles and turns into an
        // exit arrives as that exit code, such as 130. Both pipes are read only after the end,
        // having been buffered while the process ran.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Runs the program with standard output and standard error on one
    // pseudo-terminal (raw, so its bytes come as written); all it wrote is out.
    Outcome runOnTerminal(const QStringList& arguments)
    {
        int master = -1;
        int slave = -1;
        // cfmakeraw turns off output processing, so "\n" is not turned into "\r\n" and the bytes
        // read back are exactly what the program wrote.
        termios raw{};
        cfmakeraw(&raw);
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            // With no terminal, the default Outcome has exitCode -1 and empty output.
            return {};
        }
        // argv and the environment are built as C strings before fork, so the child does only
        // open, dup2, close and execve. owned and envOwned keep the pointed-to bytes alive until
        // the exec.
        std::vector<QByteArray> owned;
        owned.push_back(QFile::encodeName(QStringLiteral(QUILLORY_BINARY)));
        for (const QString& argument : arguments)
            owned.push_back(QFile::encodeName(argument));
        std::vector<char*> argv;
        for (QByteArray& argument : owned)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<QByteArray> envOwned;
        for (const QString& entry : environment().toStringList())
            envOwned.push_back(entry.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& entry : envOwned)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const pid_t child = ::fork();
        if (child == 0) {
            // Standard input is /dev/null, not the terminal, so the program sees a terminal only
            // on its two outputs. If execve fails, the child leaves with 127 through _exit, which
            // skips the copied parent's destructors and buffers.
            const int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::close(master);
            ::close(slave);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(slave);
        // The parent closed its copy of the slave, so once the program and any children close
        // theirs, reading the master fails and ends the loop.
        Outcome outcome;
        // Until the program's end closes the terminal (EIO), at most a minute.
        for (int i = 0; i < 600; ++i) {
            // Each poll waits at most 100 ms. A timeout simply tries again; a read of 0 or -1
            // stops the loop; anything read is appended unchanged.
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            outcome.out.append(chunk, qsizetype(got));
        }
        ::close(master);
        // Reaps the child, polling every 100 ms for up to a minute. A program ended by a signal
        // gives -1 rather than its status.
        int status = 0;
        for (int i = 0; i < 600 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
            QThread::msleep(100);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    QTemporaryDir m_dir;
};

// A recording of four bursts, cut at 2 s: several pieces, sent one at a time.
struct PiecesCase
{
    const char* name;
    int signal;    // sent once the second piece arrived; 0: the piece fails
    bool toFolder; // -o DIR, else standard output
    // 130 and 143 are 128 plus SIGINT's 2 and SIGTERM's 15, the shell convention for a run ended
    // by a signal. A failed piece gives 1.
    int exitCode;
};

TEST_F(HostileInputTest, AnUnfinishedRecordingNeverReplacesAFinishedText)
{
    // Four times kPeriodSeconds of 16-bit mono sound at 8000 Hz. With max_piece_seconds = 2 below,
    // it is cut into several pieces.
    const QString recording =
        makeRecording(m_dir, QStringLiteral("long.pcm"), 4 * kPeriodSeconds,
                      {QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                       QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("8000")});
    ASSERT_FALSE(recording.isEmpty());
    const QString folder = m_dir.filePath(QStringLiteral("texts"));
    const QString finished = QDir(folder).filePath(QStringLiteral("long.txt"));
    const QString partial = QDir(folder).filePath(QStringLiteral("long.partial.txt"));
    const QByteArray finishedText = "the text of an earlier run that finished\n";

    // The first three cases write to the folder and the last two to standard output, so each kind
    // of stop is seen with and without a partial file.
    const PiecesCase cases[] = {
        {"SIGINT", SIGINT, true, 130},
        {"SIGTERM", SIGTERM, true, 143},
        {"failed piece", 0, true, 1},
        {"SIGINT to standard output", SIGINT, false, 130},
        {"failed piece to standard output", 0, false, 1},
    };
    for (const PiecesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a folder that holds only the finished long.txt; the folder is
        // removed at the end of the loop.
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(m_dir, QStringLiteral("texts/long.txt"), finishedText);
        LoopbackServer tokens;
        LoopbackServer services;
        // One token answer serves the run. services answers the first piece with text. The second
        // piece either never gets an answer (stalled, so the signal arrives while the program
        // waits) or gets HTTP 500.
        tokens.enqueue(CannedReply::http(200, R"({"access_token":"t","expires_in":2592000})"));
        services.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["第一段"]})"));
        services.enqueue(c.signal ? CannedReply::stalled() : CannedReply::http(500, "{}"));
        // parallel = 1 sends the second piece only after the first is answered, so two recorded
        // requests mean the first piece's text is in.
        const QString config =
            writeConfig(tokens, services, "[speech]\nmax_piece_seconds = 2\nparallel = 1\n");
        QStringList arguments{QStringLiteral("--config"), config};
        if (c.toFolder)
            arguments << QStringLiteral("-o") << folder;
        arguments << QStringLiteral("speech") << recording;

        const Outcome outcome = run(arguments, [&](pid_t pid) {
            if (!c.signal)
                return;
            // The signal is sent only after both pieces went out, so the first piece is done and
            // the second is pending.
            EXPECT_TRUE(waitFor([&] { return services.requests().size() >= 2; }));
            ::kill(pid, c.signal);
        });
        // Exactly two requests: nothing further is sent after the stop or the failure.
        EXPECT_EQ(services.requests().size(), 2u);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_EQ(readFile(finished), finishedText);
        // With -o, the last line ends by naming the partial file; on standard output it ends with
        // a full stop instead.
        const QString where =
            c.toFolder ? QStringLiteral("，部分文字在 ") + partial : QStringLiteral("。");
        // The line naming how far it got comes last.
        const QRegularExpression told(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(recording) +
            QStringLiteral(": 已停止，只识别了前 1/\\d+ 段") + QRegularExpression::escape(where)));
        // Empty lines are dropped, so last() is the final line that has text.
        const QStringList lines = text(outcome.err).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(told.match(lines.last()).hasMatch()) << outcome.err.toStdString();
        // Only for a failed piece must the first line be the upload problem; the signal cases do
        // not check their first line.
        if (!c.signal) {
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("提交音频到服务器出现问题")))
                << outcome.err.toStdString();
        }
        // With a folder, the first piece's text goes to long.partial.txt and nothing goes to
        // standard output. Without one, the text is printed and no partial file is created.
        if (c.toFolder) {
            EXPECT_EQ(outcome.out, QByteArray());
            EXPECT_EQ(readFile(partial), QStringLiteral("第一段\n").toUtf8());
        } else {
            EXPECT_EQ(text(outcome.out), QStringLiteral("第一段\n"));
            EXPECT_FALSE(QFile::exists(partial));
        }

        // A later run that finishes the file replaces the text and removes the partial one.
        LoopbackServer allTokens;
        LoopbackServer all;
        allTokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
        // Every request gets one 段, so the finished text holds one per piece sent; four requests
        // would give 段段段段 and a newline.
        all.setHandler([](const RecordedRequest&) {
            return CannedReply::http(200, R"({"err_no":0,"result":["段"]})");
        });
        // This config sets no parallel value, so the order of the pieces is not fixed. The handler
        // answers every piece alike, so the expected text does not depend on that order.
        const Outcome complete =
            run({QStringLiteral("--config"),
                 writeConfig(allTokens, all, "[speech]\nmax_piece_seconds = 2\n"),
                 QStringLiteral("-o"), folder, QStringLiteral("speech"), recording});
        EXPECT_EQ(complete.exitCode, 0) << complete.err.toStdString();
        // A run that finishes writes nothing at all to standard error.
        EXPECT_EQ(complete.err, QByteArray());
        EXPECT_EQ(readFile(finished), QString(all.requests().size(), u'段').toUtf8() + '\n');
        EXPECT_FALSE(QFile::exists(partial));
        QDir(folder).removeRecursively();
    }
}

// --layout shapes the text for this run; a name it does not know is a usage error.
TEST_F(HostileInputTest, LayoutChosenOnTheCommandLine)
{
    // The words compared come from the handler, which answers A and B to any request. The layout
    // alone decides how they are joined.
    const QString picture =
        writeFile(m_dir, QStringLiteral("words.png"), renderedText({QStringLiteral("A B")}));
    const struct
    {
        const char* layout;
        int exitCode;
        QByteArray out;
        QByteArray err;
    } cases[] = {
        {"joined", 0, "A B\n", ""},
        {"lines", 0, "A\nB\n", ""},
        {"columns", 2, "",
         "quillory: unknown layout 'columns' (auto, paragraphs, lines, joined)\n"
         "Try 'quillory --help'.\n"},
    };
    // An unknown layout is a usage error: exit 2, nothing on standard output, and the message
    // listing the known layouts followed by the help hint.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        LoopbackServer tokens;
        LoopbackServer services;
        services.setHandler([](const RecordedRequest&) {
            return CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})");
        });
        const Outcome outcome =
            run({QStringLiteral("--config"), writeConfig(tokens, services),
                 QStringLiteral("--engine"), QStringLiteral("cloud"), QStringLiteral("--layout"),
                 QLatin1String(c.layout), QStringLiteral("picture"), picture});
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// -o names that would lose a file: an input replaced by its own text, and a
// finished NAME.partial.txt taken for the unfinished text of NAME.EXT.
TEST_F(HostileInputTest, AnOutputNeverReplacesAnInputOrAnotherFilesText)
{
    // Every input holds these four bytes, and after each refused run every input must still hold
    // them.
    const QByteArray sound("\x01\x02\x03\x04", 4);
    const QString folder = m_dir.filePath(QStringLiteral("texts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString ownName = writeFile(m_dir, QStringLiteral("rec.txt"), sound);
    const QString json = writeFile(m_dir, QStringLiteral("talk.json"), sound);
    // clip.txt in the folder becomes a second name for clip.pcm through a hard link. Comparing
    // names alone would not show that writing clip.txt replaces the recording.
    const QString linked = writeFile(m_dir, QStringLiteral("clip.pcm"), sound);
    const QString link = QDir(folder).filePath(QStringLiteral("clip.txt"));
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(link).constData()),
              0);
    // The text of a.partial.pcm would be a.partial.txt, which is also the name of a.pcm's
    // unfinished text.
    const QString partialNamed = writeFile(m_dir, QStringLiteral("a.partial.pcm"), sound);
    const QString plain = writeFile(m_dir, QStringLiteral("a.pcm"), sound);

    // The json case adds a trailing slash to -o, so a refusal must not rest on the folder being
    // spelled the same way as the input's.
    const struct
    {
        const char* name;
        QStringList arguments;
        QString problem;
    } refused[] = {
        {"a recording named like its text, -o its own folder",
         {QStringLiteral("-o"), m_dir.path(), QStringLiteral("speech"), ownName},
         QStringLiteral("'%1' would be replaced by its own text (%2)")
             .arg(ownName, m_dir.filePath(QStringLiteral("rec.txt")))},
        {"likewise with --format json",
         {QStringLiteral("-o"), m_dir.path() + u'/', QStringLiteral("--format"),
          QStringLiteral("json"), QStringLiteral("speech"), json},
         QStringLiteral("'%1' would be replaced by its own text (%2)")
             .arg(json, m_dir.filePath(QStringLiteral("talk.json")))},
        {"the text's name a hard link to the recording",
         {QStringLiteral("-o"), folder, QStringLiteral("speech"), linked},
         QStringLiteral("'%1' would be replaced by its own text (%2)").arg(linked, link)},
        {"a.partial.pcm's text is a.pcm's partial name",
         {QStringLiteral("-o"), folder, QStringLiteral("speech"), partialNamed, plain},
         QStringLiteral("'%1' and '%2' would both be written to a.partial.txt")
             .arg(partialNamed, plain)},
    };
    // Each refusal is a usage error, exit 2 with the help hint, made before any token request. The
    // inputs are rechecked after every case.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        LoopbackServer tokens;
        LoopbackServer services;
        const Outcome outcome = run(
            QStringList{QStringLiteral("--config"), writeConfig(tokens, services)} + c.arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(text(outcome.err),
                  QStringLiteral("quillory: ") + c.problem + "\nTry 'quillory --help'.\n");
        EXPECT_TRUE(tokens.requests().empty());
        for (const QString& input : {ownName, json, linked, partialNamed, plain})
            EXPECT_EQ(readFile(input), sound) << input.toStdString();
    }

    // Across two runs: the finished text of a.partial.pcm stays when a.pcm
    // finishes, and when a.pcm does not, its partial text does not replace it.
    const QString finished = QDir(folder).filePath(QStringLiteral("a.partial.txt"));
    // A finished text for a.partial.pcm is put exactly where a.pcm's partial text would go.
    const QByteArray finishedText = "the text of a.partial.pcm\n";
    writeFile(m_dir, QStringLiteral("texts/a.partial.txt"), finishedText);
    {
        // The four-byte a.pcm is one piece, so one answer finishes it: a.txt is written and
        // a.partial.txt keeps its text.
        LoopbackServer tokens;
        LoopbackServer services;
        tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
        services.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["文字"]})"));
        const Outcome outcome =
            run({QStringLiteral("--config"), writeConfig(tokens, services), QStringLiteral("-o"),
                 folder, QStringLiteral("speech"), plain});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("a.txt"))),
                  QStringLiteral("文字\n").toUtf8());
        EXPECT_EQ(readFile(finished), finishedText);
    }
    // a.pcm is rewritten at the same path as a long recording, so the next run has several pieces
    // and can stop halfway.
    const QString recording =
        makeRecording(m_dir, QStringLiteral("a.pcm"), 4 * kPeriodSeconds,
                      {QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                       QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("8000")});
    ASSERT_EQ(recording, plain);
    {
        // The second piece fails, so a.pcm is left unfinished. Its partial text would go to
        // a.partial.txt, which holds another file's finished text. The run exits 1, leaves that
        // file as it was, and names the clash on its last line.
        LoopbackServer tokens;
        LoopbackServer services;
        tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
        services.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["第一段"]})"));
        services.enqueue(CannedReply::http(500, "{}"));
        const Outcome outcome =
            run({QStringLiteral("--config"),
                 writeConfig(tokens, services, "[speech]\nmax_piece_seconds = 2\nparallel = 1\n"),
                 QStringLiteral("-o"), folder, QStringLiteral("speech"), plain});
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
        EXPECT_EQ(readFile(finished), finishedText);
        const QStringList lines = text(outcome.err).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(),
                  QStringLiteral("quillory: 无法写入“%1”：已有同名的文件，它不是“%2”的"
                                 "部分文字。")
                      .arg(finished, plain));
    }
}

// What standard error says of pictures that cannot be read: Chinese reasons
// ending in "。", libtiff's own lines kept off it, and a failed page named by
// its number, not called a stop (the document's other pages are all read).
TEST_F(HostileInputTest, MessagesAreChineseAndSayWhatHappened)
{
    // Both files use 64×32 pages. float.tif has one float page; two.tif has an 8-bit page followed
    // by a float one, so only page 2 fails.
    const QString floatTiff =
        writeFile(m_dir, QStringLiteral("float.tif"), tiffFile({{64, 32, true}}));
    const QString secondPageFails =
        writeFile(m_dir, QStringLiteral("two.tif"), tiffFile({{64, 32, false}, {64, 32, true}}));
    // 300LL << 20 is 314,572,800 bytes of sparse file, so only its size stands in the way.
    const QString hugePdf = sparseFile(m_dir, QStringLiteral("huge.pdf"), 300LL << 20);
    const QString absent = m_dir.filePath(QStringLiteral("absent.png"));
    const struct
    {
        const char* name;
        QString file;
        QString err;
    } cases[] = {
        {"32-bit float samples", floatTiff,
         QStringLiteral("无法读取图片文件“%1”：图片数据不完整或已损坏（Unable to read image "
                        "data）。\n")
             .arg(floatTiff)},
        {"a page that cannot be read", secondPageFails,
         QStringLiteral("无法读取图片文件“%1”的第 2 页：图片数据不完整或已损坏（Unable to read "
                        "image data）。\n")
             .arg(secondPageFails)},
        {"a PDF past the size limit", hugePdf,
         QStringLiteral("PDF 文件“%1”超过 256 MB，无法读取。\n").arg(hugePdf)},
        {"no such file", absent,
         QStringLiteral("无法打开图片文件“%1”：文件不存在（No such file or directory）。\n")
             .arg(absent)},
    };
    // Standard error is compared whole, so any extra line, such as one libtiff prints itself,
    // fails the case. Every case exits 1 with the tesseract engine.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer tokens;
        LoopbackServer services;
        const Outcome outcome = run({QStringLiteral("--config"), writeConfig(tokens, services),
                                     QStringLiteral("--engine"), QStringLiteral("tesseract"),
                                     QStringLiteral("picture"), c.file});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(text(outcome.err).toStdString(), c.err.toStdString());
    }
}

// Each refused file: the message names it and the reason, and no request is made.
struct Refusal
{
    QString file;
    const char* reason;
};

// Checks a run that refused one input. It must exit 1 with no standard output, and its last line
// must name the file between “ and ” and contain the reason.
void expectRefusedAlone(const Outcome& outcome, const Refusal& c)
{
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out, QByteArray());
    const QStringList lines = text(outcome.err).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("“") + c.file + QStringLiteral("”")))
        << outcome.err.toStdString();
    EXPECT_TRUE(lines.last().contains(QString::fromUtf8(c.reason))) << outcome.err.toStdString();
    // The libraries' own lines are the program's too, never bare.
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        // libpng's default error printer, which Qt's PNG reader leaves in place,
        // writes to the descriptor itself: no message handler sees it.
        if (line.startsWith(QStringLiteral("libpng error: ")))
            continue;
        EXPECT_TRUE(line.startsWith(QStringLiteral("quillory: "))) << line.toStdString();
    }
}

TEST_F(HostileInputTest, RecordingsThatCannotBeTrueAreRefusedBeforeAnyRequest)
{
    // A whole MP3 of three seconds; its first 100 bytes become cut.mp3.
    const QString mp3 = makeRecording(m_dir, QStringLiteral("whole.mp3"), 3,
                                      {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ASSERT_FALSE(mp3.isEmpty());
    // 1 MiB of identical samples is shared by the AU and WAV cases. What their headers state, not
    // the samples, is what gets refused.
    const QByteArray samples(1 << 20, '\x10');
    const Refusal cases[] = {
        // Cut inside its first frame.
        {writeFile(m_dir, QStringLiteral("cut.mp3"), readFile(mp3).left(100)),
         "文件不完整或已损坏（Invalid argument）"},
        {writeFile(m_dir, QStringLiteral("one-hertz.au"), auRecording(1, 1 << 20, samples)),
         "采样率 1 Hz 低于 1000 Hz"},
        {writeFile(m_dir, QStringLiteral("hundred-hertz.wav"),
                   "RIFF" + littleEndian(36 + (1 << 20), 4) + "WAVEfmt " + littleEndian(16, 4) +
                       littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(100, 4) +
                       littleEndian(200, 4) + littleEndian(2, 2) + littleEndian(16, 2) + "data" +
                       littleEndian(1 << 20, 4) + samples),
         "采样率 100 Hz 低于 1000 Hz"},
        // 1 MB stating almost 2^31 bytes of 8-bit samples at 2000 Hz: 298 hours.
        {writeFile(m_dir, QStringLiteral("long-story.au"), auRecording(2000, 0x7ffffff0, samples)),
         "1.0 MB 的文件不可能有超过 100 小时的声音"},
        {QStringLiteral("/dev/zero"), "这是一个设备，不是文件"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        LoopbackServer tokens;
        LoopbackServer services;
        const Outcome outcome = run({QStringLiteral("--config"), writeConfig(tokens, services),
                                     QStringLiteral("speech"), c.file});
        expectRefusedAlone(outcome, c);
        // No request at all, not even for a token, so each refusal happens while the file is read.
        EXPECT_TRUE(tokens.requests().empty());
        EXPECT_TRUE(services.requests().empty());
    }
}

TEST_F(HostileInputTest, PicturesThatCannotBeReadAreRefusedBeforeAnyRequest)
{
    // 5 << 20 is 5,242,880 bytes computed from each byte's index, above the 4 MB limit the message
    // names.
    QByteArray unreadable(5 << 20, '\0');
    for (qsizetype i = 0; i < unreadable.size(); ++i)
        unreadable[i] = char((i * 2654435761u) >> 13);
    const struct
    {
        Refusal refusal;
        // local runs with --engine local; otherwise --engine cloud.
        bool local;
    } cases[] = {
        // Sparse: nothing is really there, so only a size check can refuse it at once.
        {{sparseFile(m_dir, QStringLiteral("huge-local.png"), 300LL << 20), "超过 256 MB"}, true},
        {{sparseFile(m_dir, QStringLiteral("huge-cloud.png"), 300LL << 20), "超过 256 MB"}, false},
        {{QStringLiteral("/dev/zero"), "这是一个设备，不是文件"}, true},
        {{QStringLiteral("/dev/zero"), "这是一个设备，不是文件"}, false},
        // Headers claiming 144 megapixels, in a file of a few bytes.
        {{writeFile(m_dir, QStringLiteral("wide-local.bmp"), bmpHeader(12000, 12000)),
          "图片太大（12000×12000 像素），超过解码时 512 MB 的内存上限（Unable to read image "
          "data）"},
         true},
        {{writeFile(m_dir, QStringLiteral("wide-cloud.bmp"), bmpHeader(12000, 12000)),
          "图片太大（12000×12000 像素）"},
         false},
        {{writeFile(m_dir, QStringLiteral("wide-local.png"), pngHeader(12000, 12000)),
          "图片太大（12000×12000 像素）"},
         true},
        {{writeFile(m_dir, QStringLiteral("wide-cloud.png"), pngHeader(12000, 12000)),
          "图片太大（12000×12000 像素）"},
         false},
        // No reader opens it, and the service would refuse its size after the upload.
        {{writeFile(m_dir, QStringLiteral("noise.png"), unreadable), "超过 OCR 服务 4 MB 的上限"},
         false},
    };
    for (const auto& c : cases) {
        const QString engine = c.local ? QStringLiteral("local") : QStringLiteral("cloud");
        SCOPED_TRACE((c.refusal.file + u' ' + engine).toStdString());
        LoopbackServer tokens;
        LoopbackServer services;
        const Outcome outcome =
            run({QStringLiteral("--config"), writeConfig(tokens, services),
                 QStringLiteral("--engine"), engine, QStringLiteral("picture"), c.refusal.file});
        expectRefusedAlone(outcome, c.refusal);
        // Only services is checked for requests here; tokens is not.
        EXPECT_TRUE(services.requests().empty());
    }
}

TEST_F(HostileInputTest, InABatchEveryLineOnStandardErrorNamesItsFile)
{
    // tall.bmp states 9000 × 16000, also 144,000,000 pixels and 432,000,000 pixel bytes, so both
    // files are refused for their size.
    const QStringList files = {
        writeFile(m_dir, QStringLiteral("wide.bmp"), bmpHeader(12000, 12000)),
        writeFile(m_dir, QStringLiteral("tall.bmp"), bmpHeader(9000, 16000)),
    };
    // Both files go in one run for each engine. Lines from both must appear, so the run goes on
    // past the first refusal.
    for (const char* engine : {"local", "cloud"}) {
        SCOPED_TRACE(engine);
        LoopbackServer tokens;
        LoopbackServer services;
        const Outcome outcome =
            run(QStringList{QStringLiteral("--config"), writeConfig(tokens, services),
                            QStringLiteral("--engine"), engine, QStringLiteral("picture")} +
                files);
        EXPECT_EQ(outcome.exitCode, 1);
        const QStringList lines = text(outcome.err).split(u'\n', Qt::SkipEmptyParts);
        // Each file's reason, and the decoder's own line about it.
        EXPECT_GE(lines.size(), 4) << outcome.err.toStdString();
        // Every line, including Qt's own imageio warnings, must begin with one of the two paths
        // and ": ".
        for (const QString& line : lines)
            EXPECT_TRUE(line.startsWith(files[0] + QStringLiteral(": ")) ||
                        line.startsWith(files[1] + QStringLiteral(": ")))
                << line.toStdString();
        for (const QString& file : files)
            EXPECT_TRUE(lines.filter(file + QStringLiteral(": qt.gui.imageio: ")).size() >= 1)
                << outcome.err.toStdString();
    }
}

TEST_F(HostileInputTest, AnOutputFolderThatCannotBeWrittenIsAUsageErrorBeforeAnyRequest)
{
    // A two-byte recording; it is never sent, because the folder is refused first.
    const QString regular = writeFile(m_dir, QStringLiteral("regular"), "not a folder\n");
    const QString recording = writeFile(m_dir, QStringLiteral("a.pcm"), "\x01\x02");
    const QString readOnly = m_dir.filePath(QStringLiteral("read-only"));
    // The folder itself stays writable. It is read-only only inside the mount namespace that
    // unshare creates, both for the probe below and for the program's run.
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // A read-only bind mount, where a private mount namespace can be had.
    const bool canBind =
        QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount --bind -o ro \"$0\" \"$0\""), readOnly}) == 0;
    const struct
    {
        const char* name;
        QString folder;
        bool bindReadOnly;
    } cases[] = {
        {"/proc", QStringLiteral("/proc"), false},
        {"a regular file", regular, false},
        {"under a regular file", regular + QStringLiteral("/texts"), false},
        {"read-only bind mount", readOnly, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the probe failed, the case is skipped with a note on standard output instead of
        // failing.
        if (c.bindReadOnly && !canBind) {
            std::cout << "no private mount namespace here: " << c.name << " not tried\n";
            continue;
        }
        LoopbackServer tokens;
        LoopbackServer services;
        // Both servers would answer successfully. Empty request lists therefore show the folder
        // was refused before any work, not that a request failed.
        tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
        services.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["文字"]})"));
        const QStringList arguments{QStringLiteral("--config"), writeConfig(tokens, services),
                                    QStringLiteral("-o"),       c.folder,
                                    QStringLiteral("speech"),   recording};
        // In the bind case, unshare runs sh, which makes the read-only mount with the folder as $0
        // and then execs the program and its arguments from $@. The exit code seen is the
        // program's own.
        const Outcome outcome =
            c.bindReadOnly
                ? run(QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount --bind -o ro \"$0\" \"$0\" && exec \"$@\""),
                                  c.folder, QStringLiteral(QUILLORY_BINARY)} +
                          arguments,
                      {}, QStringLiteral("unshare"))
                : run(arguments);
        // A usage error, exit 2, whose message names the folder.
        EXPECT_EQ(outcome.exitCode, 2) << outcome.err.toStdString();
        EXPECT_TRUE(text(outcome.err).contains(c.folder)) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_TRUE(tokens.requests().empty());
        EXPECT_TRUE(services.requests().empty());
    }
}

// Words a service might answer: a clipboard write and a title for the
// terminal, a C1 control sequence introducer and DEL, between kept tab.
const char kHostileWords[] =
    R"(A\u001b]52;c;SGVsbG8=\u0007B\u001b]0;pwned\u0007C\u009b31mD\u007fE\tF)";
// What the JSON escapes in kHostileWords decode to, written as C escapes. The program passes this
// text through unchanged on a pipe.
const QString kHostileText = QStringLiteral("A\x1b]52;c;SGVsbG8=\aB\x1b]0;pwned\aC\u009b31mD\x7f"
                                            "E\tF");
// The same text as a terminal shows it: each ESC, BEL, the C1 character and DEL become U+FFFD, and
// the tab stays.
const QString kHostileShown = QStringLiteral("A\uFFFD]52;c;SGVsbG8=\uFFFDB\uFFFD]0;pwned\uFFFDC"
                                             "\uFFFD31mD\uFFFDE\tF");

TEST_F(HostileInputTest, ATerminalGetsTextAndAPipeTheBytes)
{
    // One picture whose name sets a title and whose text is hostile, one whose
    // name holds a C1 character and whose recognition fails.
    const QString titled = writeFile(m_dir, QStringLiteral("t\x1b]0;T\a.png"), "ok");
    const QString failing = writeFile(m_dir, QStringLiteral("f\u009b2J.png"), "bad");
    LoopbackServer tokens;
    LoopbackServer services;
    // mid(6) skips the body's first six bytes. The rest, percent-decoded and then base64-decoded,
    // is the picture's bytes, so the file holding "bad" gets HTTP 500 and the other gets the
    // hostile words.
    services.setHandler([](const RecordedRequest& request) {
        const QByteArray picture =
            QByteArray::fromBase64(QByteArray::fromPercentEncoding(request.body.mid(6)));
        if (picture == "bad")
            return CannedReply::http(500, "{}");
        return CannedReply::http(200, QByteArray(R"({"words_result":[{"words":")") + kHostileWords +
                                          R"("}]})");
    });
    const QStringList arguments{QStringLiteral("--config"),
                                writeConfig(tokens, services),
                                QStringLiteral("--engine"),
                                QStringLiteral("cloud"),
                                QStringLiteral("picture"),
                                titled,
                                failing};
    // A failure line is the picture's name followed by this reason.
    const QString failure =
        QStringLiteral(": 提交图片到服务器进行OCR时出现问题: HTTP/1.1 500 Internal Server Error");

    // On pipes nothing is filtered. Standard output holds the header line and the hostile text
    // byte for byte, followed by a blank line. Standard error holds only the failing file's line
    // with its raw name.
    const Outcome piped = run(arguments);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.out, (QStringLiteral("==> ") + titled + QStringLiteral(" <==\n") +
                          kHostileText + QStringLiteral("\n\n"))
                             .toUtf8());
    EXPECT_EQ(piped.err, (failing + failure + u'\n').toUtf8());

    // On a terminal both streams share the pseudo-terminal, so out holds everything in the order
    // written.
    const Outcome shown = runOnTerminal(arguments);
    EXPECT_EQ(shown.exitCode, 1);
    // The progress line's own "erase the line" is the only command sent.
    QByteArray bytes = shown.out;
    // Carriage return followed by ESC [ K, the progress line's erase, is removed before checking;
    // any other control character left fails the test.
    bytes.replace("\r\x1b[K", "");
    // Matches C0 controls except tab, newline and form feed, plus DEL and the C1 range. It is
    // applied to the decoded text.
    static const QRegularExpression control(
        QStringLiteral("[\\x{0}-\\x{8}\\x{b}\\x{d}-\\x{1f}\\x{7f}-\\x{9f}]"));
    const QString all = text(bytes);
    EXPECT_FALSE(control.match(all).hasMatch()) << bytes.toStdString();
    // Builds the form the names take on a terminal: ESC, BEL and the C1 character in the two file
    // names become U+FFFD.
    const auto shownName = [](QString name) {
        return name.replace(QChar(0x1b), QChar::ReplacementCharacter)
            .replace(QChar(0x07), QChar::ReplacementCharacter)
            .replace(QChar(0x9b), QChar::ReplacementCharacter);
    };
    EXPECT_TRUE(all.contains(QStringLiteral("==> ") + shownName(titled) + QStringLiteral(" <==\n") +
                             kHostileShown + u'\n'))
        << bytes.toStdString();
    EXPECT_TRUE(all.contains(shownName(failing) + failure + u'\n')) << bytes.toStdString();
}

TEST_F(HostileInputTest, DocumentsWithHostilePagesEndWithTheirOtherPages)
{
    // A page whose reading would take gigabytes, between two text layers:
    // the output is still JSON, the failed page an entry with its error.
    const QString hostile = writeFile(
        m_dir, QStringLiteral("saves.pdf"),
        handPdf({{textStream("first page"), stateSaves(), textStream("last page")}, {0, 1, 2}}));
    LoopbackServer tokens;
    LoopbackServer services;
    const QString config = writeConfig(tokens, services);
    // Runs with tesseract and --format json. The failed page makes the exit code 1, yet standard
    // output must parse as one JSON object with three pages.
    const Outcome json = run({QStringLiteral("--config"), config, QStringLiteral("--engine"),
                              QStringLiteral("tesseract"), QStringLiteral("--format"),
                              QStringLiteral("json"), QStringLiteral("picture"), hostile});
    EXPECT_EQ(json.exitCode, 1) << json.err.constData();
    QJsonParseError problem{};
    const QJsonObject read = QJsonDocument::fromJson(json.out, &problem).object();
    // If it does not parse, only the first 300 bytes of standard output are shown.
    ASSERT_EQ(problem.error, QJsonParseError::NoError) << json.out.left(300).constData();
    const QJsonArray pages = read.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(pages.size(), 3);
    // The second page's entry carries an error naming page 2, and the document's text still
    // reaches the last page.
    EXPECT_TRUE(pages[1]
                    .toObject()
                    .value(QStringLiteral("error"))
                    .toString()
                    .contains(QStringLiteral("第 2 页")));
    EXPECT_TRUE(
        read.value(QStringLiteral("text")).toString().contains(QStringLiteral("last page")));

    // Many pages for the cloud, where nobody can be asked: refused, naming the setting.
    const QString inked =
        writeFile(m_dir, QStringLiteral("inked.pdf"), handPdf({{kInk}, QList<int>(60, 0)}));
    // Sixty pages with the cloud engine are a usage error, exit 2, naming max_cloud_pages. Nothing
    // is printed and no upload is made; services has stayed empty through this test's runs.
    const Outcome refused = run({QStringLiteral("--config"), config, QStringLiteral("--engine"),
                                 QStringLiteral("cloud"), QStringLiteral("picture"), inked});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(text(refused.err).contains(QStringLiteral("max_cloud_pages")))
        << refused.err.constData();
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(services.requests().empty());

    // A text extraction that would run for many minutes ends at Ctrl+C.
    const QString pile = writeFile(m_dir, QStringLiteral("pile.pdf"), glyphPilePdf({}, 0));
    // SIGINT is sent only once a child process named quillory_pdftext is seen running, so it lands
    // during the extraction; 130 is 128 plus SIGINT's 2.
    const Outcome interrupted =
        run({QStringLiteral("--config"), config, QStringLiteral("picture"), pile}, [](pid_t pid) {
            EXPECT_TRUE(
                waitFor([pid] { return childRuns(pid, QStringLiteral("quillory_pdftext")); }));
            ::kill(pid, SIGINT);
        });
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err.constData();
}

} // namespace

int main(int argc, char** argv)
{
    // QGuiApplication needs a platform plugin; offscreen lets it start without a display, unless
    // the caller already chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object is created before the tests and lives until RUN_ALL_TESTS returns.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
