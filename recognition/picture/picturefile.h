#pragma once

#include <stop_token>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace quillory {

// A picture file is read whole; past this size it is refused before any work.
inline constexpr qint64 kPictureFileLimit = 256LL * 1024 * 1024;

// Decoding a picture larger than this is refused, so that a small file that
// claims enormous sides cannot exhaust memory. Room for a 100-megapixel photo.
inline constexpr int kPictureAllocationLimitMiB = 512;

// What an engine that takes encoded pictures accepts.
struct PictureLimits
{
    QList<QByteArray> formats; // as QImageReader names them: "png", "jpeg", "bmp"
    int minSide = 1;
    int maxSide = 1 << 30;
    qint64 maxBase64 = 1LL << 62; // bytes of the Base64 text
};

// The whole file, opened by its name's exact bytes. Throws Error naming it.
QByteArray readPictureFile(const QString& path, std::stop_token stop = {});

// The picture's bytes for an engine with limits: the file itself when it is of
// one of the formats, upright and within the limits; any other picture a reader
// can open turned upright, scaled to fit the sides, and written as PNG when
// that fits, else as JPEG at the best quality that fits; a file no reader can
// open as it is, for the engine to judge.
QByteArray fitPicture(const QByteArray& file, const PictureLimits& limits);

// The picture turned upright as its EXIF orientation says (a GIF: its first
// frame). Throws Error naming path when no reader can open it.
QImage readUpright(const QByteArray& file, const QString& path);

} // namespace quillory
