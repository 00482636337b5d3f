/*
 * Runs the PDF text-layer helper as a child process and asks it for one page at a time over a Unix
 * socket. text() starts the helper on first use and sends the page index. It then polls the socket
 * in short slices, so that a stop request or the page deadline is noticed, reading a length line
 * and then exactly that many bytes. On any failure, end() kills and reaps the helper, or collect()
 * reaps it when it closed the socket; both clear m_pid and m_socket, so the next text() call
 * spawns a fresh helper. failAfterExit turns the exit status into the thrown message.
 */
#include "picture/pdf/textlayerreader.h"

#include "cancel.h"
#include "picture/document.h"
#include "picture/pdf/textlayerprotocol.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillory {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the helper looks at the stop request.
constexpr std::chrono::milliseconds kStopLatency(50);

// Whole megabytes, rounded down: 1,572,864 bytes gives "1".
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

} // namespace

TextLayerReader::TextLayerReader(QString helper, int descriptor, const Limits& limits)
    : m_helper(std::move(helper)), m_descriptor(descriptor), m_limits(limits)
{
}

TextLayerReader::~TextLayerReader()
{
    // m_pid is -1 before start() and after end() or collect(), so only a running helper is killed
    // here.
    if (m_pid > 0)
        end();
}

void TextLayerReader::start()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Error(QStringLiteral("无法启动读取 PDF 文字的程序：%1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // The helper gets the socket as its standard input and output, the PDF as
    // descriptor 3, nothing else of ours (every other descriptor is
    // close-on-exec), and no signal blocked: it is ended by us, not by Ctrl+C.
    // Both are first moved clear of 0 to 3, so that no copy lands on the
    // other (a program started with its standard input closed opens the PDF
    // as descriptor 0).
    const int channel = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    // The PDF is duplicated only if the socket end was; errno then belongs to whichever
    // duplication failed.
    const int pdf = channel < 0 ? -1 : ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 10);
    ::close(ends[1]);
    if (pdf < 0) {
        // errno is saved first because the close calls below may overwrite it.
        const int reason = errno;
        ::close(ends[0]);
        if (channel >= 0)
            ::close(channel);
        throw Error(QStringLiteral("无法启动读取 PDF 文字的程序：%1")
                        .arg(QString::fromLocal8Bit(std::strerror(reason))));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, channel, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pdf, kTextLayerPdfDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    const QByteArray program = QFile::encodeName(m_helper);
    QByteArray memory = QByteArray::number(m_limits.memoryBytes);
    QByteArray parent = QByteArray::number(qint64(::getpid()));
    // The arguments follow the protocol: the program, MEMORY_BYTES, then PARENT_PID.
    char* argv[] = {const_cast<char*>(program.constData()), memory.data(), parent.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno, hence strerror(failed)
    // below.
    const int failed =
        ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(channel);
    ::close(pdf);
    if (failed != 0) {
        ::close(ends[0]);
        throw Error(QStringLiteral("无法启动读取 PDF 文字的程序“%1”：%2，请重新安装本程序。")
                        .arg(m_helper, QString::fromLocal8Bit(std::strerror(failed))));
    }
    m_pid = pid;
    m_socket = ends[0];
}

int TextLayerReader::end()
{
    ::kill(m_pid, SIGKILL);
    return collect();
}

int TextLayerReader::collect()
{
    int status = 0;
    // waitpid is retried only when a signal interrupts it; any other failure leaves status at 0.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(m_socket);
    m_socket = -1;
    m_pid = -1;
    return status;
}

void TextLayerReader::failAfterExit(int status)
{
    // Only exit codes 3 and 2 get their own messages. Anything else, including the SIGKILL sent by
    // end(), reports a damaged page.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kTextLayerOutOfMemory)
        throw TextLayerFailure(QStringLiteral("读取页面的文字层需要超过 %1 MB 内存。")
                                   .arg(megabytes(m_limits.memoryBytes)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kTextLayerUnreadable)
        throw TextLayerFailure(QStringLiteral("文件已损坏，无法读取页面的文字层。"));
    throw TextLayerFailure(QStringLiteral("页面已损坏，无法读取它的文字层。"));
}

QString TextLayerReader::text(int index, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    if (m_pid <= 0)
        start();
    const QByteArray request = QByteArray::number(index) + '\n';
    // MSG_NOSIGNAL: a helper that has gone is a status to read, not a SIGPIPE.
    if (::send(m_socket, request.constData(), size_t(request.size()), MSG_NOSIGNAL) !=
        request.size())
        failAfterExit(end());

    // The deadline covers the whole reply, header and text, not each read.
    const Clock::time_point deadline = Clock::now() + m_limits.pageTime;
    QByteArray header;
    QByteArray text;
    qint64 length = -1;
    for (;;) {
        if (stop.stop_requested()) {
            end();
            throw Cancelled();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            end();
            throw TextLayerFailure(
                QStringLiteral("页面的文字层过于复杂，%1 秒内没有读完。")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_limits.pageTime)
                             .count()));
        }
        pollfd ready{m_socket, POLLIN, 0};
        // The wait is the shorter of the time left and kStopLatency. With 120 ms left, it waits
        // 50, 50 and then 20 ms.
        const int waited = ::poll(&ready, 1, int(std::min(left, kStopLatency).count()));
        if (waited < 0 && errno != EINTR)
            failAfterExit(end());
        // A timeout or an interrupted poll goes back to check the stop request and the deadline.
        if (waited <= 0)
            continue;
        char chunk[64 * 1024];
        // Once the length is known, no more than the remaining text is read. This keeps reads
        // within this page's reply.
        const qint64 wanted = length < 0 ? qint64(sizeof chunk) : length - text.size();
        const ssize_t got = ::read(m_socket, chunk, size_t(std::min<qint64>(wanted, sizeof chunk)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            failAfterExit(got == 0 ? collect() : end());
        qsizetype used = 0;
        if (length < 0) {
            const qsizetype newline = QByteArrayView(chunk, got).indexOf('\n');
            header.append(chunk, newline < 0 ? got : newline);
            // A 64-bit count has at most 19 digits plus a sign. A longer header means the helper
            // is not following the protocol.
            if (header.size() > 20)
                failAfterExit(end());
            if (newline < 0)
                continue;
            bool number = false;
            length = header.toLongLong(&number);
            if (!number)
                failAfterExit(end());
            // "-1" is the helper's answer for a page it cannot have. The helper keeps running, so
            // the next page reuses it.
            if (length < 0)
                throw TextLayerFailure(QStringLiteral("页面已损坏。"));
            if (length > m_limits.textBytes) {
                end();
                throw TextLimitReached(
                    QStringLiteral("页面的文字超过 %1 MB。").arg(megabytes(m_limits.textBytes)));
            }
            text.reserve(length);
            // The bytes after the newline in this chunk already belong to the page text.
            used = newline + 1;
        }
        text.append(chunk + used, got - used);
        // A length of 0 returns an empty string as soon as the header line is complete.
        if (text.size() >= length)
            return QString::fromUtf8(text);
    }
}

} // namespace quillory
