/*
 * Tests for opening input files and for converting native file names.
 * `nativePath(pathFromNative(bytes))` must give back the same bytes for any name, including names
 * that are not valid UTF-8. `InputFile::open` reads regular files as they lie, and reads pipes and
 * FIFOs whole into memory, up to a byte limit. Folders, devices, missing files and inputs over the
 * limit are refused with an `Error` whose message carries the label passed as the third argument.
 * A stop token passed to `open` ends a wait on a silent FIFO with `Cancelled`.
 */
#include "cancel.h"
#include "error.h"
#include "inputfile.h"

#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quillory;

namespace {

TEST(NativePath, EveryNameSurvivesTheRoundTrip)
{
    const QByteArray names[] = {
        "plain.pcm",          "北京.png",
        "caf\xe9.png",        // Latin-1, not UTF-8
        "\xff\xfe\x80",       // no UTF-8 at all
        "\xc0\xaf",           // an overlong "/"
        "\xed\xa0\x80",       // an encoded surrogate
        "a\xf0\x9f\x98\x80z", // outside the basic plane
        "\xf0\x9f\x98",       // cut short
    };
    for (const QByteArray& name : names) {
        // Hex keeps unprintable or invalid bytes readable in a failure message.
        SCOPED_TRACE(name.toHex().toStdString());
        // Compared as bytes, so a name that decoded lossily would fail here, not just look
        // different.
        EXPECT_EQ(nativePath(pathFromNative(name)), name);
    }
    // Valid UTF-8 reads as itself.
    EXPECT_EQ(pathFromNative("北京.png"), QStringLiteral("北京.png"));
}

class InputFileTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // `resize` gives the file its length without writing data. The name is returned so the call
    // can sit inside an initializer list. `EXPECT_TRUE` is used because `ASSERT` needs a void
    // function.
    static QString sparse(const QString& name, qint64 size)
    {
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return name;
    }
    QTemporaryDir m_dir;
};

TEST_F(InputFileTest, RegularFilesAreReadWhereTheyLieAndStreamsWhole)
{
    QFile file(path("a.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abcdef");
    file.close();
    // The limit of 3 is below the file's 6 bytes, yet all 6 are read: with `Limit::StreamsOnly` a
    // regular file is not held to the limit.
    InputFile regular = InputFile::open(file.fileName(), 3, QStringLiteral("音频文件"), {},
                                        InputFile::Limit::StreamsOnly);
    EXPECT_TRUE(regular.isRegular());
    EXPECT_EQ(regular.size(), 6);
    EXPECT_EQ(regular.readAll(), "abcdef");

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], "xyz", 3), 3);
    ::close(pipe[1]);
    // Opening the pipe through `/proc/self/fd` gives `open` a path for a stream. The write end is
    // already closed, so reading ends after the 3 bytes.
    const QString fromPipe = QStringLiteral("/proc/self/fd/%1").arg(pipe[0]);
    InputFile stream = InputFile::open(fromPipe, 10, QStringLiteral("音频文件"));
    ::close(pipe[0]);
    EXPECT_FALSE(stream.isRegular());
    EXPECT_EQ(stream.readAll(), "xyz");
    // Both calls return the whole stream, so reading it once does not use it up.
    EXPECT_EQ(stream.device().readAll(), "xyz");
}

TEST_F(InputFileTest, RefusesWhatCannotBeReadNamingTheFile)
{
    const struct
    {
        QString path;
        const char* says;
    } cases[] = {
        {path("absent.pcm"), "absent.pcm"},
        {m_dir.path(), "文件夹"},
        // Devices are refused before a byte is read.
        {QStringLiteral("/dev/zero"), "设备"},
        {QStringLiteral("/dev/urandom"), "设备"},
        // A regular file past the limit too (sparse: nothing is really there).
        {sparse(path("huge.png"), 300LL << 20), "超过 1 MB"},
        {sparse(path("just-over.png"), (1 << 20) + 1), "超过 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            // With a limit of 1 MiB, `just-over.png` has 1048577 bytes, one past it, and is still
            // refused.
            InputFile::open(c.path, 1024 * 1024, QStringLiteral("图片文件"));
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.says)))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("图片文件")));
        }
    }
}

TEST_F(InputFileTest, AStreamIsReadUpToTheLimitAndNoFurther)
{
    const struct
    {
        qint64 bytes;
        bool fits;
    } cases[] = {{0, true}, {1 << 20, true}, {(1 << 20) + 1, false}, {8 << 20, false}};
    // Without this, a write after the reader closes its end would kill the test process instead of
    // failing.
    std::signal(SIGPIPE, SIG_IGN); // the writer learns of a refusal from EPIPE
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // A pipe holds far less than 1 MiB, so the bytes come from another thread; writing them
        // here would block before `open` ran.
        std::thread writer([&] {
            const QByteArray block(64 * 1024, 'x');
            for (qint64 left = c.bytes; left > 0;) {
                const ssize_t put =
                    ::write(ends[1], block.constData(), size_t(qMin<qint64>(left, block.size())));
                if (put <= 0)
                    break; // the reader gave up
                left -= put;
            }
            ::close(ends[1]);
        });
        const QString name = QStringLiteral("/proc/self/fd/%1").arg(ends[0]);
        try {
            InputFile input = InputFile::open(name, 1 << 20, QStringLiteral("音频文件"));
            EXPECT_TRUE(c.fits);
            EXPECT_EQ(input.size(), c.bytes);
            EXPECT_EQ(input.readAll(), QByteArray(qsizetype(c.bytes), 'x'));
        } catch (const Error& error) {
            EXPECT_FALSE(c.fits) << qPrintable(error.message());
            EXPECT_TRUE(error.message().contains(QStringLiteral("超过 1 MB")));
        }
        ::close(ends[0]);
        // The read end is closed first, so a writer still blocked on a refused stream gets `EPIPE`
        // and ends, and `join` returns.
        writer.join();
    }
}

TEST_F(InputFileTest, AFifoNeverHoldsTheCallerUp)
{
    const QByteArray fifo = QFile::encodeName(path("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    // No writer at all: empty, at once.
    EXPECT_EQ(InputFile::open(path("fifo"), 1024, QStringLiteral("音频文件")).size(), 0);

    // A writer that holds it open and writes nothing: a stop ends the wait.
    const int writer = ::open(fifo.constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    // Opening with `O_RDWR` keeps a writer on the FIFO without blocking, so reads see no end of
    // file and `open` waits until the stop.
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(InputFile::open(path("fifo"), 1024, QStringLiteral("音频文件"), stop.get_token()),
                 Cancelled);
    // Bounded far above the poll interval, far below a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    stopper.join();
    ::close(writer);
}

} // namespace
