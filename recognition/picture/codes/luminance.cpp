#include "picture/codes/luminance.h"

#include "cancel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace quillory::codes {

namespace {

// Rows converted at once for the formats read through Qt.
constexpr int kBandRows = 32;

// Near enough to the true weights (0.30, 0.59, 0.11) to tell a code's dark
// from its light, with additions and shifts alone, cheap on vectors.
inline std::uint8_t luma(unsigned r, unsigned g, unsigned b)
{
    return std::uint8_t((r + 2 * g + b + 2) >> 2);
}

inline std::uint8_t overWhite(unsigned luminance, unsigned alpha)
{
    return std::uint8_t((luminance * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Runs pixel over a row in chunks of a fixed length, which the compiler turns
// into vector instructions (at -O2 it does so only for a known count).
template <typename In, typename Pixel>
void convertRow(const In* __restrict in, int width, std::uint8_t* __restrict out, Pixel pixel)
{
    constexpr int kChunk = 16;
    int x = 0;
    for (; x + kChunk <= width; x += kChunk)
        for (int k = 0; k < kChunk; ++k)
            out[x + k] = pixel(in[x + k]);
    for (; x < width; ++x)
        out[x] = pixel(in[x]);
}

// Lambdas rather than functions, so that convertRow is made for each and
// calls none.
constexpr auto rgbLuma = [](QRgb p) { return luma(qRed(p), qGreen(p), qBlue(p)); };

constexpr auto argbLuma = [](QRgb p) { return overWhite(rgbLuma(p), qAlpha(p)); };

// The colour already holds alpha; white shows through the rest.
constexpr auto premultipliedLuma = [](QRgb p) {
    return std::uint8_t(std::min(255u, unsigned(rgbLuma(p)) + 255u - qAlpha(p)));
};

struct Rgb888
{
    uchar r, g, b;
};

// Adds the sums of each run of factor pixels of line to sums.
void addRow(const std::uint8_t* __restrict line, int factor, int count, unsigned* __restrict sums)
{
    if (factor == 2) {
        constexpr int kChunk = 16;
        int x = 0;
        for (; x + kChunk <= count; x += kChunk)
            for (int k = 0; k < kChunk; ++k)
                sums[x + k] += unsigned(line[2 * (x + k)]) + line[2 * (x + k) + 1];
        for (; x < count; ++x)
            sums[x] += unsigned(line[2 * x]) + line[2 * x + 1];
        return;
    }
    for (int x = 0; x < count; ++x)
        for (int k = 0; k < factor; ++k)
            sums[x] += line[x * factor + k];
}

} // namespace

GreyView GreyView::cropped(const QRect& area) const
{
    const QRect inside = area & QRect(0, 0, width, height);
    if (inside.isEmpty())
        return {};
    return {row(inside.top()) + inside.left(), inside.width(), inside.height(), stride};
}

LuminanceReader::LuminanceReader(const QImage& picture) : m_picture(picture)
{
    if (m_picture.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = m_picture.colorTable();
        for (int i = 0; i < int(table.size()) && i < 256; ++i) {
            const QRgb p = table[i];
            m_palette[i] = overWhite(luma(qRed(p), qGreen(p), qBlue(p)), qAlpha(p));
        }
    }
}

GreyView LuminanceReader::greyPicture() const
{
    return {m_picture.constBits(), m_picture.width(), m_picture.height(),
            int(m_picture.bytesPerLine())};
}

void LuminanceReader::row(int y, int x, int width, std::uint8_t* out)
{
    const uchar* line = m_picture.constScanLine(y);
    switch (m_picture.format()) {
    case QImage::Format_Grayscale8:
        std::memcpy(out, line + x, std::size_t(width));
        return;
    case QImage::Format_RGB32:
        convertRow(reinterpret_cast<const QRgb*>(line) + x, width, out, rgbLuma);
        return;
    case QImage::Format_ARGB32:
        convertRow(reinterpret_cast<const QRgb*>(line) + x, width, out, argbLuma);
        return;
    case QImage::Format_ARGB32_Premultiplied:
        convertRow(reinterpret_cast<const QRgb*>(line) + x, width, out, premultipliedLuma);
        return;
    case QImage::Format_RGB888:
        convertRow(reinterpret_cast<const Rgb888*>(line) + x, width, out,
                   [](Rgb888 p) { return luma(p.r, p.g, p.b); });
        return;
    case QImage::Format_Indexed8:
        for (int i = 0; i < width; ++i)
            out[i] = m_palette[line[x + i]];
        return;
    default:
        break;
    }
    if (!m_bandArea.contains(QRect(x, y, width, 1))) {
        m_bandArea = QRect(x, y, width, kBandRows) & m_picture.rect();
        m_band = m_picture.copy(m_bandArea).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (m_band.isNull())
            throw std::bad_alloc();
    }
    convertRow(reinterpret_cast<const QRgb*>(m_band.constScanLine(y - m_bandArea.top())) +
                   (x - m_bandArea.left()),
               width, out, premultipliedLuma);
}

Luminance::Luminance(int width, int height)
    : m_pixels(
          std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(width) * std::size_t(height))),
      m_width(width), m_height(height)
{
}

void Luminance::whiten(const QRect& area)
{
    const QRect inside = area & QRect(0, 0, m_width, m_height);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        std::memset(row(y) + inside.left(), 255, std::size_t(inside.width()));
}

SearchViews searchViews(LuminanceReader& reader, QSize size, int factor, int rowStep,
                        int columnStep, const std::stop_token& stop)
{
    const int width = size.width();
    const int height = size.height();
    SearchViews result;
    if (factor > 0)
        result.reduced = Luminance(width / factor, height / factor);
    result.rows = Luminance(width, (height + rowStep - 1) / rowStep);
    const int columns = (width + columnStep - 1) / columnStep;
    result.columns = Luminance(height, columns);

    const int reducedWidth = factor > 0 ? width / factor : 0;
    // The mean of a cell, as a multiplication: a division for every pixel
    // would cost more than all the rest.
    const unsigned cell = unsigned(std::max(1, factor * factor));
    const unsigned inverse = (65536 + cell / 2) / cell;
    std::vector<std::uint8_t> line(std::size_t(width), 0);
    std::vector<unsigned> sums(std::size_t(reducedWidth), 0);
    // Columns are gathered for a block of rows and written a run at a time:
    // a byte a row straight into the turned picture would touch as many far
    // apart places as it has rows.
    constexpr int kBlock = 16;
    std::vector<std::uint8_t> block(std::size_t(columns) * kBlock, 0);
    for (int y = 0; y < height; ++y) {
        // A picture of a hundred megapixels takes a while.
        if (y % 1024 == 0)
            throwIfCancelled(stop);
        reader.row(y, 0, width, line.data());
        if (factor == 1) {
            std::memcpy(result.reduced.row(y), line.data(), std::size_t(width));
        } else if (factor > 1 && y / factor < height / factor) {
            addRow(line.data(), factor, reducedWidth, sums.data());
            if (y % factor == factor - 1) {
                convertRow(sums.data(), reducedWidth, result.reduced.row(y / factor),
                           [inverse](unsigned sum) {
                               return std::uint8_t(std::min(255u, (sum * inverse + 32768) >> 16));
                           });
                std::fill(sums.begin(), sums.end(), 0u);
            }
        }
        if (y % rowStep == 0)
            std::memcpy(result.rows.row(y / rowStep), line.data(), std::size_t(width));
        const int inBlock = y % kBlock;
        for (int c = 0; c < columns; ++c)
            block[std::size_t(c) * kBlock + std::size_t(inBlock)] =
                line[std::size_t(c * columnStep)];
        if (inBlock == kBlock - 1 || y == height - 1) {
            const int first = y - inBlock;
            for (int c = 0; c < columns; ++c)
                std::memcpy(result.columns.row(c) + first, block.data() + std::size_t(c) * kBlock,
                            std::size_t(inBlock + 1));
        }
    }
    return result;
}

Luminance luminanceOf(LuminanceReader& reader, const QRect& area)
{
    Luminance result(area.width(), area.height());
    for (int y = 0; y < area.height(); ++y)
        reader.row(area.top() + y, area.left(), area.width(), result.row(y));
    return result;
}

} // namespace quillory::codes
