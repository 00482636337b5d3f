/*
 * Reads the screenshot file the portal names, but only when its real path lies in one of a few
 * known folders and it is a regular file no larger than a cap. picturePlaces lists the canonical
 * folders, and inPicturePlace matches a path's parent folder against them. readPortalPicture
 * resolves the path, checks its place, opens it without waiting and confirms the opened file is
 * the one checked before reading. openProblem and kindProblem turn errno values and file types
 * into the Chinese reasons its errors carry, and Descriptor closes the file on every way out.
 */
#include "capture/portalpicture.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory {

namespace {

const QString kPlacesText = QStringLiteral(
    "不在截图门户存放截图的位置（图片文件夹、主文件夹、XDG_RUNTIME_DIR 或临时文件夹）");

struct Place
{
    QString folder; // canonical
    // False admits only files directly in folder, not in any folder below it.
    bool subfolders;
};

QList<Place> picturePlaces()
{
    QList<Place> places;
    const auto add = [&](const QString& folder, bool subfolders) {
        // A folder that cannot be resolved, such as one that does not exist, yields an empty
        // string and is dropped, so every listed folder is canonical like the paths matched
        // against it.
        const QString real = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty())
            places.push_back({real, subfolders});
    };
    add(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), true);
    // GNOME's fallback when there is no pictures folder; its subfolders hold
    // the person's settings and keys, so only the folder itself.
    add(QDir::homePath(), false);
    add(qEnvironmentVariable("XDG_RUNTIME_DIR"), true);
    add(QDir::tempPath(), true);
    // wlroots and Hyprland write here whatever TMPDIR says.
    add(QStringLiteral("/tmp"), true);
    return places;
}

bool inPicturePlace(const QString& canonical)
{
    // Only the file's parent folder is compared, so the file name itself never affects the match.
    const QString folder = QFileInfo(canonical).path();
    for (const Place& place : picturePlaces()) {
        if (folder == place.folder)
            return true;
        // The trailing slash stops a sibling sharing a prefix from matching: for /tmp the prefix
        // is /tmp/, so /tmp/a/b matches but /tmpx does not.
        const QString prefix = place.folder.endsWith(QLatin1Char('/'))
                                   ? place.folder
                                   : place.folder + QLatin1Char('/');
        if (place.subfolders && folder.startsWith(prefix))
            return true;
    }
    return false;
}

QString openProblem(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件不存在");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有读取它的权限");
    // With O_NOFOLLOW, open fails this way when the path's last part is a symbolic link.
    case ELOOP:
        return QStringLiteral("它是符号链接，不跟随读取");
    default:
        return QStringLiteral("无法打开（%1）").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

QString kindProblem(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("它是管道（FIFO），不是普通文件");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("它是设备文件，不是普通文件");
    if (S_ISDIR(mode))
        return QStringLiteral("它是文件夹，不是文件");
    if (S_ISSOCK(mode))
        return QStringLiteral("它是套接字，不是普通文件");
    return QStringLiteral("它不是普通文件");
}

class Descriptor
{
public:
    // Owns fd from here on; a negative value means there is nothing to close.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QByteArray readPortalPicture(const QString& path, qint64 maxBytes)
{
    const QByteArray native = QFile::encodeName(path);
    // Given nullptr, realpath allocates the result itself; it is copied and freed at once.
    char* resolved = ::realpath(native.constData(), nullptr);
    if (!resolved)
        throw Error(openProblem(errno));
    const QByteArray canonical(resolved);
    std::free(resolved);
    // Checked before opening: a device elsewhere is never even opened.
    if (!inPicturePlace(QFile::decodeName(canonical)))
        throw Error(kPlacesText);

    // Without O_NONBLOCK a pipe nobody writes to would wait here for ever.
    const Descriptor fd(
        ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        throw Error(openProblem(errno));
    struct stat opened;
    struct stat checked;
    if (::fstat(fd.get(), &opened) != 0)
        throw Error(openProblem(errno));
    // The type is checked on the opened descriptor, not on the path, so it describes the file
    // actually held.
    if (!S_ISREG(opened.st_mode))
        throw Error(kindProblem(opened.st_mode));
    // What was opened is what was checked, not a file put in its place since.
    if (::stat(canonical.constData(), &checked) != 0 || checked.st_dev != opened.st_dev ||
        checked.st_ino != opened.st_ino)
        throw Error(kPlacesText);
    // The first size check uses fstat; the read below checks again in case the file has grown
    // since.
    if (opened.st_size > maxBytes)
        throw Error(QStringLiteral("文件过大"));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    // One byte past the cap tells a file that grew since fstat.
    QByteArray bytes(qsizetype(opened.st_size < maxBytes ? opened.st_size + 1 : maxBytes + 1),
                     Qt::Uninitialized);
    qsizetype filled = 0;
    // Example with a large maxBytes and a 1000-byte file: the buffer starts at 1001, one read
    // fills 1000 and the next returns 0. If the file grew instead, filled reaches the buffer's
    // size and the buffer grows, at most to maxBytes + 1; reaching that means too large.
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes)
                break;
            // Growth doubles plus 4096 bytes, capped at one byte past maxBytes so that being too
            // large can be told.
            bytes.resize(qMin<qint64>(maxBytes + 1, qint64(filled) * 2 + 4096));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error(
                QStringLiteral("读取失败（%1）").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxBytes)
        throw Error(QStringLiteral("文件过大"));
    // Zero bytes read is refused rather than returned as an empty picture.
    if (filled == 0)
        throw Error(QStringLiteral("文件是空的"));
    // The unused tail of the buffer is dropped.
    bytes.truncate(filled);
    return bytes;
}

} // namespace quillory
