#pragma once

#include <QImage>

#include <cstring>

namespace quillory {

// Whether a page has nothing on it: every pixel of the same colour (white
// paper, or any plain background). Such a page is not sent to an engine. Inline
// so that the pdf part, which links none of the plugin's code, uses it too.
inline bool isBlankPage(const QImage& image)
{
    if (image.isNull())
        return false;
    if (image.depth() < 8) {
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != first)
                    return false;
        return true;
    }
    const int pixelBytes = image.depth() / 8;
    const uchar* first = image.constScanLine(0);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (std::memcmp(line + qsizetype(x) * pixelBytes, first, size_t(pixelBytes)) != 0)
                return false;
    }
    return true;
}

} // namespace quillory
