#include "window/pngicon.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace quillory {

QIcon pngIcon(const QString& path)
{
    // Read as PNG outright: QIcon(path) asks every picture plugin whether it
    // reads PNG first, loading them all (and their libraries) at start-up.
    QIcon icon;
    QString variant = path;
    variant.insert(path.lastIndexOf(u'.'), QStringLiteral("@2x"));
    for (const QString& file : {path, variant}) {
        if (!QFileInfo::exists(file))
            continue;
        QImageReader reader(file, "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (image.isNull())
            continue;
        if (file == variant)
            image.setDevicePixelRatio(2);
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}

} // namespace quillory
