#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <stop_token>

namespace quillory::codes {

// Grey pixels as the code reader reads them: one byte a pixel, rows apart by
// stride bytes. Borrowed: the memory belongs to a picture or a Luminance.
struct GreyView
{
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    const std::uint8_t* row(int y) const { return data + std::ptrdiff_t(y) * stride; }
    GreyView cropped(const QRect& area) const;
};

// The luminance of a picture, row by row, with any transparency laid over
// white (a code drawn on a transparent background reads as printed on paper).
// Common formats are read in place; any other is converted a band of rows at a
// time, so no full-size copy is made.
class LuminanceReader
{
public:
    explicit LuminanceReader(const QImage& picture);

    // The luminance of width pixels of row y from x on.
    void row(int y, int x, int width, std::uint8_t* out);
    // The picture itself when it is grey already: no copy is needed.
    bool isGrey() const { return m_picture.format() == QImage::Format_Grayscale8; }
    GreyView greyPicture() const;

private:
    QImage m_picture;
    std::uint8_t m_palette[256] = {};
    QImage m_band; // a converted band of rows, for the formats read through Qt
    QRect m_bandArea;
};

// A grey image the reader made: owns its pixels.
class Luminance
{
public:
    Luminance() = default;
    Luminance(int width, int height);

    GreyView view() const { return {m_pixels.get(), m_width, m_height, m_width}; }
    std::uint8_t* row(int y) { return m_pixels.get() + std::ptrdiff_t(y) * m_width; }
    // Paints the part of area inside the image white.
    void whiten(const QRect& area);

private:
    std::unique_ptr<std::uint8_t[]> m_pixels;
    int m_width = 0;
    int m_height = 0;
};

// What a picture is searched on, made in one pass over it: the picture reduced
// by factor (each pixel the mean of factor x factor; factor 1: a grey copy;
// factor 0: none), every rowStep-th row at full width, and every columnStep-th
// column at full height laid out as rows (the picture turned on its side, so
// that bars running across read as bars running down). Bars stay as sharp as
// printed in the last two.
struct SearchViews
{
    Luminance reduced;
    Luminance rows;
    Luminance columns;
};

// Throws Cancelled once stop is requested.
SearchViews searchViews(LuminanceReader& reader, QSize size, int factor, int rowStep,
                        int columnStep, const std::stop_token& stop);

// The full-size luminance of area of the picture.
Luminance luminanceOf(LuminanceReader& reader, const QRect& area);

} // namespace quillory::codes
