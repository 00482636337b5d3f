/*
 * Keeps the partial-text mark as a Linux extended attribute holding the input's absolute path in
 * native bytes. On other systems no mark is written or read, and marks count as unsupported.
 */
#include "cli/partialmark.h"

#include "nativepath.h"

#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/xattr.h>
#endif

namespace quillory {

namespace {

[[maybe_unused]] constexpr char kMarkName[] = "user.quillory.partial-of";

} // namespace

QString partialTextOwnerName(const QString& input)
{
    return QFileInfo(input).absoluteFilePath();
}

bool markAsPartialText(QFileDevice& file, const QString& input)
{
#ifdef Q_OS_LINUX
    const QByteArray owner = nativePath(partialTextOwnerName(input));
    return ::fsetxattr(file.handle(), kMarkName, owner.constData(), size_t(owner.size()), 0) == 0;
#else
    (void)file;
    (void)input;
    return false;
#endif
}

QString partialTextOwner(const QString& path)
{
#ifdef Q_OS_LINUX
    const QByteArray native = nativePath(path);
    // A first call with no buffer asks for the attribute's size; a missing attribute or file gives
    // -1, and so an empty owner.
    const ssize_t size = ::getxattr(native.constData(), kMarkName, nullptr, 0);
    if (size <= 0)
        return {};
    QByteArray owner(qsizetype(size), '\0');
    // The attribute can change between the two calls, so only the bytes actually read are kept.
    const ssize_t read = ::getxattr(native.constData(), kMarkName, owner.data(), size_t(size));
    if (read <= 0)
        return {};
    owner.truncate(qsizetype(read));
    return pathFromNative(owner);
#else
    (void)path;
    return {};
#endif
}

bool keepsPartialMarks(const QString& path)
{
#ifdef Q_OS_LINUX
    const QByteArray native = nativePath(path);
    // Any failure other than ENOTSUP, such as the file simply having no mark, still means the file
    // system keeps marks.
    return ::getxattr(native.constData(), kMarkName, nullptr, 0) >= 0 || errno != ENOTSUP;
#else
    (void)path;
    return false;
#endif
}

} // namespace quillory
