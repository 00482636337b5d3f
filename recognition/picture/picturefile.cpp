#include "picture/picturefile.h"

#include "error.h"
#include "inputfile.h"
#include "picture/tiffmessages.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <png.h>

namespace quillory {

namespace {

// Collects an encoder's output and refuses every write past the cap, so that
// an encoding that cannot fit ends early instead of running to its end.
class CappedBuffer : public QIODevice
{
public:
    explicit CappedBuffer(qint64 cap) : m_cap(cap) { open(QIODevice::WriteOnly); }
    QByteArray bytes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (bytes.size() + size > m_cap)
            return -1;
        bytes.append(data, qsizetype(size));
        return size;
    }

private:
    qint64 m_cap;
};

bool isUpright(QImageIOHandler::Transformations transformation)
{
    return transformation == QImageIOHandler::TransformationNone;
}

QSize uprightSize(QSize stored, QImageIOHandler::Transformations transformation)
{
    return transformation.testFlag(QImageIOHandler::TransformationRotate90) ? stored.transposed()
                                                                            : stored;
}

// The sides the picture is brought to: down to fit the longest side, up where
// a side is too short, keeping the shape where the limits allow.
QSize fittedSize(QSize size, const PictureLimits& limits)
{
    const int longSide = std::max(size.width(), size.height());
    const int shortSide = std::min(size.width(), size.height());
    double scale = 1.0;
    if (longSide > limits.maxSide)
        scale = double(limits.maxSide) / longSide;
    else if (shortSide < limits.minSide)
        scale = std::min(double(limits.minSide) / std::max(shortSide, 1),
                         double(limits.maxSide) / longSide);
    auto side = [&](int value) {
        return std::clamp(int(std::lround(value * scale)), limits.minSide, limits.maxSide);
    };
    return {side(size.width()), side(size.height())};
}

bool withinSides(QSize size, const PictureLimits& limits)
{
    return std::min(size.width(), size.height()) >= limits.minSide &&
           std::max(size.width(), size.height()) <= limits.maxSide;
}

qint64 base64Size(qint64 bytes)
{
    return (bytes + 2) / 3 * 4;
}

// The encoded picture, or an empty array when it does not fit in cap bytes.
QByteArray encode(const QImage& image, const char* format, int quality, qint64 cap)
{
    CappedBuffer out(cap);
    QImageWriter writer(&out, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return out.bytes;
}

// PNG is written here rather than through Qt, whose writer lets libpng print
// an error for the full buffer that ends an encoding that cannot fit.
struct PngSink
{
    QByteArray bytes;
    qint64 cap;
};

void pngWrite(png_structp png, png_bytep data, size_t size)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (sink->bytes.size() + qint64(size) > sink->cap)
        png_error(png, "full");
    sink->bytes.append(reinterpret_cast<const char*>(data), qsizetype(size));
}

void pngFlush(png_structp) {}

[[noreturn]] void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

QByteArray encodePng(const QImage& picture, qint64 cap)
{
    const bool alpha = picture.hasAlphaChannel();
    const bool grey = !alpha && picture.allGray();
    const QImage image = picture.convertToFormat(alpha  ? QImage::Format_RGBA8888
                                                 : grey ? QImage::Format_Grayscale8
                                                        : QImage::Format_RGB888);
    const auto sink = std::make_unique<PngSink>(PngSink{{}, cap});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, sink.get(), pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 alpha  ? PNG_COLOR_TYPE_RGB_ALPHA
                 : grey ? PNG_COLOR_TYPE_GRAY
                        : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(sink->bytes);
}

void prepareReader(QImageReader& reader)
{
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kPictureAllocationLimitMiB);
}

// A reader over picture bytes in memory, with the orientation applied.
struct MemoryReader
{
    explicit MemoryReader(const QByteArray& file)
    {
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        prepareReader(reader);
    }
    QBuffer buffer;
    QImageReader reader;
};

// Why a reader that knew the format could not decode: a picture past the
// allocation limit is said to be too large, with its sides; Qt's reason is
// kept in parentheses.
QString undecodedReason(const QImageReader& reader, QSize stored)
{
    const QString said = reader.errorString();
    if (stored.isValid() &&
        qint64(stored.width()) * stored.height() * 4 > qint64(kPictureAllocationLimitMiB) << 20)
        return QStringLiteral("图片太大（%1×%2 像素），超过解码时 %3 MB 的内存上限（%4）")
            .arg(stored.width())
            .arg(stored.height())
            .arg(kPictureAllocationLimitMiB)
            .arg(said);
    return pictureReadReason(reader);
}

} // namespace

QString pictureFileName(const QString& path)
{
    const bool pdf = QFileInfo(path).suffix().compare(u"pdf", Qt::CaseInsensitive) == 0;
    return pdf ? QStringLiteral("PDF 文件") : QStringLiteral("图片文件");
}

QByteArray readPictureFile(const QString& path, std::stop_token stop)
{
    return InputFile::open(path, kPictureFileLimit, pictureFileName(path), std::move(stop))
        .readAll();
}

QByteArray fitPicture(const QByteArray& file, const PictureLimits& limits)
{
    MemoryReader memory(file);
    QImageReader& reader = memory.reader;
    if (!reader.canRead())
        return file;
    const QSize stored = reader.size();
    const QImageIOHandler::Transformations transformation = reader.transformation();
    if (limits.formats.contains(reader.format()) && isUpright(transformation) && stored.isValid() &&
        withinSides(stored, limits) && base64Size(file.size()) <= limits.maxBase64)
        return file;

    if (stored.isValid()) {
        const QSize target = fittedSize(uprightSize(stored, transformation), limits);
        // Decoding straight to the smaller size spares a full-size copy where
        // the format can do it (JPEG); the reader scales before it turns.
        if (target != uprightSize(stored, transformation))
            reader.setScaledSize(uprightSize(target, transformation));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        if (stored.isValid() &&
            qint64(stored.width()) * stored.height() * 4 > qint64(kPictureAllocationLimitMiB) << 20)
            throw Error(undecodedReason(reader, stored) + u'。');
        return file; // a picture only its header could read: the service judges it
    }
    if (!withinSides(image.size(), limits))
        image = image.scaled(fittedSize(image.size(), limits), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);

    const qint64 cap = limits.maxBase64 / 4 * 3;
    if (QByteArray png = encodePng(image, cap); !png.isEmpty())
        return png;
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: what shows through is white.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, image);
        image = std::move(opaque);
    }
    QByteArray jpeg;
    for (int quality = 90; quality > 0 && jpeg.isEmpty(); quality -= 10)
        jpeg = encode(image, "jpeg", quality, cap);
    if (jpeg.isEmpty())
        throw Error(
            QStringLiteral("图片无法压缩到 %1 MB 以内。").arg(limits.maxBase64 / (1024 * 1024)));
    return jpeg;
}

QImage readUpright(const QByteArray& file, const QString& path)
{
    MemoryReader memory(file);
    QImageReader& reader = memory.reader;
    if (!reader.canRead())
        throw Error(QStringLiteral("无法识别图片文件“%1”：不是支持的图片格式。").arg(path));
    const QSize stored = reader.size();
    QImage image = reader.read();
    if (image.isNull())
        throw Error(
            QStringLiteral("无法读取图片文件“%1”：%2").arg(path, undecodedReason(reader, stored)));
    return image;
}

QByteArray fitForEngine(const QByteArray& file, const QString& path, const PictureLimits& limits)
{
    QByteArray fitted;
    try {
        fitted = fitPicture(file, limits);
    } catch (const Error& error) {
        // The reason alone would not say which picture of a batch it was.
        throw Error(QStringLiteral("无法处理图片文件“%1”：%2").arg(path, error.message()));
    }
    // Only a file no reader can open comes back over the limit.
    const qint64 base64 = (qint64(fitted.size()) + 2) / 3 * 4;
    if (base64 > limits.maxBase64)
        throw Error(QStringLiteral("图片文件“%1”不是能读懂的图片格式，且有 %2 MB，超过 OCR "
                                   "服务 %3 MB 的上限，没有发送。")
                        .arg(path)
                        .arg(double(fitted.size()) / (1024 * 1024), 0, 'f', 1)
                        .arg(limits.maxBase64 / (1024 * 1024)));
    return fitted;
}

OcrInput prepareInput(const OcrEngine& engine, const QByteArray& file, const QString& path)
{
    if (const std::optional<PictureLimits> limits = engine.encodedLimits())
        return {fitForEngine(file, path, *limits), {}};
    return {{}, readUpright(file, path)};
}

OcrInput prepareInput(const OcrEngine& engine, QImage image)
{
    if (!engine.encodedLimits())
        return {{}, std::move(image)};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return prepareInput(engine, png, {});
}

} // namespace quillory
