#include "picture/tiffmessages.h"

#include <QByteArray>
#include <QImageReader>
#include <QLibrary>
#include <QLoggingCategory>

#include <cstdarg>
#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcTiff, "quillory.libtiff", QtCriticalMsg)

namespace quillory {

namespace {

// libtiff's TIFFErrorHandler and TIFFSetErrorHandler (the warning ones alike),
// as its tiffio.h declares them.
using TiffHandler = void (*)(const char* module, const char* format, va_list arguments);
using SetTiffHandler = TiffHandler (*)(TiffHandler handler);

QString formatted(const char* format, va_list arguments)
{
    va_list counting;
    va_copy(counting, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (size <= 0)
        return {};
    QByteArray text(size, '\0');
    std::vsnprintf(text.data(), size_t(size) + 1, format, arguments);
    return QString::fromLocal8Bit(text);
}

// The module is a libtiff function's name or the name Qt gave the file
// ("foo"), neither of them the person's: the message alone goes on. The page's
// own message says that it could not be read.
void logTiffMessage(const char*, const char* format, va_list arguments)
{
    if (!lcTiff().isWarningEnabled())
        return;
    qCWarning(lcTiff).noquote() << formatted(format, arguments);
}

} // namespace

void routeTiffMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The libtiff Qt's TIFF reader links (Debian 12's); it stays loaded,
        // as the handlers live in it.
        QLibrary tiff(QStringLiteral("tiff"), 6);
        const auto setWarning =
            reinterpret_cast<SetTiffHandler>(tiff.resolve("TIFFSetWarningHandler"));
        const auto setError = reinterpret_cast<SetTiffHandler>(tiff.resolve("TIFFSetErrorHandler"));
        if (!setWarning || !setError)
            return;
        setWarning(logTiffMessage);
        setError(logTiffMessage);
    });
}

QString pictureReadReason(const QImageReader& reader)
{
    const QString said = reader.errorString();
    switch (reader.error()) {
    case QImageReader::InvalidDataError:
        return QStringLiteral("图片数据不完整或已损坏（%1）").arg(said);
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("不是支持的图片格式（%1）").arg(said);
    case QImageReader::DeviceError:
        return QStringLiteral("读取出错（%1）").arg(said);
    case QImageReader::FileNotFoundError:
        return QStringLiteral("文件不存在（%1）").arg(said);
    case QImageReader::UnknownError:
        break;
    }
    return QStringLiteral("无法解码图片（%1）").arg(said);
}

} // namespace quillory
