#pragma once

#include <stop_token>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include "picture/ocrengine.h"

namespace quillory {

// A picture file is read whole; past this size it is refused before any work.
inline constexpr qint64 kPictureFileLimit = 256LL * 1024 * 1024;

// Decoding a picture larger than this is refused, so that a small file that
// claims enormous sides cannot exhaust memory. Room for a 100-megapixel photo.
inline constexpr int kPictureAllocationLimitMiB = 512;

// What messages call the file at path: a PDF past the limits is no document
// and is named as what it is; any other, a picture file.
QString pictureFileName(const QString& path);

// The whole file, opened by its name's exact bytes. Throws Error naming it.
QByteArray readPictureFile(const QString& path, std::stop_token stop = {});

// The picture's bytes for an engine with limits: the file itself when it is of
// one of the formats, upright and within the limits; any other picture a reader
// can open turned upright, scaled to fit the sides, and written as PNG when
// that fits, else as JPEG at the best quality that fits; a file no reader can
// open as it is, for the engine to judge.
QByteArray fitPicture(const QByteArray& file, const PictureLimits& limits);

// fitPicture for an engine that takes pictures as files: throws Error naming
// path when the picture cannot be fitted, or when it is a file no reader can
// open that is over the engine's limit (it would be refused after the whole
// upload).
QByteArray fitForEngine(const QByteArray& file, const QString& path, const PictureLimits& limits);

// The picture file (read from path), or a picture already decoded and
// upright (a document's page), in the form engine takes it.
OcrInput prepareInput(const OcrEngine& engine, const QByteArray& file, const QString& path);
OcrInput prepareInput(const OcrEngine& engine, QImage image);

// The picture turned upright as its EXIF orientation says (a GIF: its first
// frame). Throws Error naming path when no reader can open it.
QImage readUpright(const QByteArray& file, const QString& path);

} // namespace quillory
