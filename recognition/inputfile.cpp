#include "inputfile.h"

#include "cancel.h"
#include "error.h"

#include <QBuffer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

InputFile InputFile::open(const QString& path, qint64 limit, const QString& what,
                          std::stop_token stop)
{
    const QByteArray name = nativePath(path);
    // Non-blocking, so that a FIFO without a writer does not hold us here.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Error(QStringLiteral("无法打开%1“%2”：%3").arg(what, path, systemError(errno)));
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        throw Error(QStringLiteral("无法打开%1“%2”：%3").arg(what, path, systemError(code)));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw Error(QStringLiteral("无法打开%1“%2”：这是一个文件夹。").arg(what, path));
    }

    InputFile input;
    input.m_path = path;
    input.m_what = what;
    if (S_ISREG(info.st_mode)) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto file = std::make_unique<QFile>();
        if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw Error(QStringLiteral("无法打开%1“%2”：%3").arg(what, path, file->errorString()));
        }
        input.m_regular = true;
        input.m_size = info.st_size;
        input.m_device = std::move(file);
        return input;
    }

    // A stream: read it to its end, or fail past the limit. A writer that
    // holds it open without writing must not hold a stop request up.
    QByteArray bytes;
    char chunk[64 * 1024];
    // Read without blocking: a FIFO that never had a writer reads as ended,
    // one whose writer is silent waits here, a stop request at most 0.1 s away.
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop.stop_requested()) {
                ::close(fd);
                throw Cancelled();
            }
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            throw Error(QStringLiteral("无法读取%1“%2”：%3").arg(what, path, systemError(code)));
        }
        if (got == 0)
            break;
        if (bytes.size() + got > limit) {
            ::close(fd);
            throw Error(QStringLiteral("%1“%2”超过 %3 MB，无法读取。")
                            .arg(what, path)
                            .arg(limit / (1024 * 1024)));
        }
        bytes.append(chunk, qsizetype(got));
    }
    ::close(fd);
    input.m_bytes = std::move(bytes);
    input.m_size = input.m_bytes.size();
    // The buffer holds its own (shared) copy: the InputFile may move.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(input.m_bytes);
    buffer->open(QIODevice::ReadOnly);
    input.m_device = std::move(buffer);
    return input;
}

InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;
InputFile::~InputFile() = default;

QByteArray InputFile::readAll()
{
    if (!m_regular)
        return m_bytes;
    m_device->seek(0);
    QByteArray bytes = m_device->read(m_size);
    if (bytes.size() != m_size)
        throw Error(QStringLiteral("读取%1“%2”时出错：文件在读取期间变短了。").arg(m_what, m_path));
    return bytes;
}

} // namespace quillory
