#include "inputfile.h"

#include "cancel.h"
#include "error.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory {

namespace {

// The system's reason in Chinese, its own words in parentheses.
QString systemError(int code)
{
    static const struct
    {
        int code;
        const char16_t* chinese;
    } kReasons[] = {
        {ENOENT, u"文件不存在"},
        {EACCES, u"没有权限"},
        {EPERM, u"没有权限"},
        {EISDIR, u"这是一个文件夹"},
        {ENOTDIR, u"路径中有不是文件夹的一段"},
        {ELOOP, u"符号链接层数太多"},
        {ENAMETOOLONG, u"名称太长"},
        {EIO, u"读写出错"},
        {ENOMEM, u"内存不足"},
        {EMFILE, u"打开的文件太多"},
        {ENFILE, u"打开的文件太多"},
        {ENXIO, u"设备不存在"},
        {ENODEV, u"设备不存在"},
    };
    const QString own = QString::fromLocal8Bit(std::strerror(code));
    for (const auto& reason : kReasons)
        if (reason.code == code)
            return QString::fromUtf16(reason.chinese) + u'（' + own + u'）';
    return QStringLiteral("系统错误（%1）").arg(own);
}

} // namespace

InputFile InputFile::open(const QString& path, qint64 limit, const QString& what,
                          std::stop_token stop, Limit scope)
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

    const auto tooLarge = [&] {
        return Error(QStringLiteral("%1“%2”超过 %3 MB，无法读取。")
                         .arg(what, path)
                         .arg(limit / (1024 * 1024)));
    };
    if (S_ISREG(info.st_mode) && scope == Limit::Everything && info.st_size > limit) {
        ::close(fd);
        throw tooLarge();
    }
    // An endless or odd source (/dev/zero, /dev/urandom, a disk) is no file to
    // recognise; a terminal is someone typing or pasting.
    if (S_ISCHR(info.st_mode) && !::isatty(fd)) {
        ::close(fd);
        throw Error(QStringLiteral("无法读取%1“%2”：这是一个设备，不是文件。").arg(what, path));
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

    // A stream: copied to its end, or failing past the limit. A writer that
    // holds it open without writing must not hold a stop request up.
    auto copy = std::make_unique<QTemporaryFile>();
    if (!copy->open()) {
        ::close(fd);
        throw Error(QStringLiteral("无法读取%1“%2”：无法创建临时文件：%3")
                        .arg(what, path, copy->errorString()));
    }
    qint64 total = 0;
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
        if (total + got > limit) {
            ::close(fd);
            throw tooLarge();
        }
        if (copy->write(chunk, got) != got) {
            ::close(fd);
            throw Error(QStringLiteral("无法读取%1“%2”：无法写入临时文件：%3")
                            .arg(what, path, copy->errorString()));
        }
        total += got;
        if (total % (4 * 1024 * 1024) < qint64(sizeof chunk))
            throwIfCancelled(stop);
    }
    ::close(fd);
    if (!copy->flush() || !copy->seek(0))
        throw Error(QStringLiteral("无法读取%1“%2”：无法写入临时文件：%3")
                        .arg(what, path, copy->errorString()));
    input.m_size = total;
    input.m_device = std::move(copy);
    return input;
}

InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;
InputFile::~InputFile() = default;

QByteArray InputFile::readAll()
{
    m_device->seek(0);
    QByteArray bytes = m_device->read(m_size);
    m_device->seek(0);
    if (bytes.size() != m_size)
        throw Error(QStringLiteral("读取%1“%2”时出错：文件在读取期间变短了。").arg(m_what, m_path));
    return bytes;
}

} // namespace quillory
