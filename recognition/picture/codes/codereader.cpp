// zxing-cpp 1.x gives text() in UTF-8 only when asked to, as 2.x always does.
#define ZX_USE_UTF8
#include "picture/codes/codereader.h"

#include "cancel.h"
#include "picture/codes/codecandidates.h"
#include "picture/codes/luminance.h"

#include <ZXing/ReadBarcode.h>
#include <ZXing/ZXVersion.h>

#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace quillory {

namespace {

using namespace codes;

#if ZXING_VERSION_MAJOR >= 2
using ReadOptions = ZXing::ReaderOptions;
#else
using ReadOptions = ZXing::DecodeHints;
#endif

// Pictures up to this many pixels (a 2560x1600 screen) are read whole at full
// size; larger ones are searched reduced to about kReducedPixels.
constexpr qint64 kDirectPixels = 4'200'000;
constexpr qint64 kReducedPixels = 2'500'000;
// Bars are read along this many rows and as many columns of a large picture
// (every 18th row of a page at 300 dpi): a bar 3 mm long crosses two.
constexpr int kBarLines = 200;
// The smallest code looked for at a candidate place: 10 modules of 2 pixels.
constexpr int kMinCodeSide = 20;
// Candidate places read at most, and the largest read at full size (larger
// ones hold large modules, which the reduced picture shows well).
constexpr int kMaxCandidates = 16;
constexpr qint64 kMaxFullCandidatePixels = 1'000'000;
// Bar codes read from one view at most, and whether they must be read one at
// a time (see readBars).
constexpr int kMaxBarReads = 16;
constexpr bool kBarsOneAtATime = ZXING_VERSION_MAJOR < 2;
// Rows of a bar code differ from the row it was read on by at most this much
// on average (of 255).
constexpr long long kSameBars = 32;

ZXing::BarcodeFormats linearFormats()
{
    ZXing::BarcodeFormats formats;
    for (const auto format :
         {ZXing::BarcodeFormat::EAN13, ZXing::BarcodeFormat::EAN8, ZXing::BarcodeFormat::UPCA,
          ZXing::BarcodeFormat::UPCE, ZXing::BarcodeFormat::Code128, ZXing::BarcodeFormat::Code39,
          ZXing::BarcodeFormat::Code93, ZXing::BarcodeFormat::ITF, ZXing::BarcodeFormat::Codabar})
        formats |= format;
    return formats;
}

ZXing::BarcodeFormats matrixFormats()
{
    ZXing::BarcodeFormats formats;
    for (const auto format : {ZXing::BarcodeFormat::QRCode, ZXing::BarcodeFormat::MicroQRCode,
                              ZXing::BarcodeFormat::DataMatrix, ZXing::BarcodeFormat::Aztec,
                              ZXing::BarcodeFormat::PDF417})
        formats |= format;
    return formats;
}

// zxing-cpp 1.4 finds a Data Matrix or Aztec symbol only where it lies across
// the middle of what it reads; the other formats are found anywhere.
ZXing::BarcodeFormats centredFormats()
{
    ZXing::BarcodeFormats formats;
    formats |= ZXing::BarcodeFormat::DataMatrix;
    formats |= ZXing::BarcodeFormat::Aztec;
    return formats;
}

// Every read tries hard; rotate also reads the view turned on its side,
// downscale also reduced (large, blurred codes).
ReadOptions searchOptions(ZXing::BarcodeFormats formats, bool rotate, bool downscale)
{
    ReadOptions options;
    options.setFormats(formats);
    options.setTryHarder(true);
    options.setTryRotate(rotate);
    options.setTryDownscale(downscale);
    return options;
}

// Where a read view's pixels lie in the picture: turned back when the view is
// the picture on its side, moved by offset, then stretched by scale.
struct Placement
{
    QPoint offset;
    int scaleX = 1;
    int scaleY = 1;
    bool transposed = false;

    QPoint map(int x, int y) const
    {
        if (transposed)
            std::swap(x, y);
        return {(x + offset.x()) * scaleX, (y + offset.y()) * scaleY};
    }
    QRect map(const QRect& box) const
    {
        const QPoint a = map(box.left(), box.top());
        const QPoint b = map(box.right(), box.bottom());
        return QRect(
            QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
            QPoint(std::max(a.x(), b.x()) + scaleX - 1, std::max(a.y(), b.y()) + scaleY - 1));
    }
};

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u <= 0x9F))
            return true;
    }
    return false;
}

// The bytes as UTF-8 text, if they are UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The payload as text, or its bytes in hexadecimal when it is not text: it
// holds control characters (other than tabs and line breaks), or zxing says it
// is binary, or, with no character set declared, its bytes are not UTF-8 and
// zxing could only take them as Latin-1, its default.
template <typename Code> void setPayload(const Code& code, ResultBlock& block)
{
    const auto& raw = code.bytes();
    const QByteArray bytes(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
    QString text = QString::fromStdString(code.text());
    bool binary = true;
    const auto type = code.contentType();
    if (type == ZXing::ContentType::GS1 || type == ZXing::ContentType::ISO15434) {
        // Their field separators are control characters by design.
        binary = false;
    } else if (std::optional<QString> utf8 = code.hasECI() ? std::nullopt : utf8Text(bytes)) {
        // zxing-cpp 1.4 calls a payload with a tab binary.
        text = std::move(*utf8);
        binary = hasControlCharacter(text);
    } else if (type == ZXing::ContentType::Text) {
        binary =
            hasControlCharacter(text) || (!code.hasECI() && text == QString::fromLatin1(bytes));
    }
    block.binary = binary;
    block.text = binary ? QString::fromLatin1(bytes.toHex(' ')) : text;
}

// The rows of view above and below box (the rows a bar code was read on) that
// go on with the same bars: a read that stops at its first code stops at the
// first rows that give it.
QRect alongBars(const GreyView& view, const QRect& box)
{
    const QRect inside = box & QRect(0, 0, view.width, view.height);
    if (inside.isEmpty())
        return box;
    const std::uint8_t* reference = view.row(inside.center().y()) + inside.left();
    const auto same = [&](int y) {
        const std::uint8_t* line = view.row(y) + inside.left();
        long long difference = 0;
        for (int x = 0; x < inside.width(); ++x)
            difference += std::abs(int(line[x]) - int(reference[x]));
        return difference <= kSameBars * inside.width();
    };
    int top = inside.top();
    int bottom = inside.bottom();
    while (top > 0 && same(top - 1))
        --top;
    while (bottom < view.height - 1 && same(bottom + 1))
        ++bottom;
    return QRect(inside.left(), top, inside.width(), bottom - top + 1);
}

class CodeReader
{
public:
    CodeReader(const QImage& picture, const std::stop_token& stop)
        : m_picture(picture.rect()), m_reader(picture), m_stop(stop)
    {
    }

    QList<ResultBlock> read()
    {
        throwIfCancelled(m_stop);
        const qint64 pixels = qint64(m_picture.width()) * m_picture.height();
        const bool whole = pixels <= kDirectPixels;
        // A grey picture read whole needs no copy of its own.
        const int factor =
            whole ? (m_reader.isGrey() ? 0 : 1)
                  : std::max(2, int(std::ceil(std::sqrt(double(pixels) / kReducedPixels))));
        const int rowStep = (m_picture.height() + kBarLines - 1) / kBarLines;
        const int columnStep = (m_picture.width() + kBarLines - 1) / kBarLines;
        SearchViews views =
            searchViews(m_reader, m_picture.size(), factor, rowStep, columnStep, m_stop);

        readBars(views.rows, {QPoint(), 1, rowStep, false});
        readBars(views.columns, {QPoint(), columnStep, 1, true});
        if (whole) {
            const GreyView grey = factor == 0 ? m_reader.greyPicture() : views.reduced.view();
            readView(grey, searchOptions(matrixFormats(), true, true), {});
            readCandidates(grey, 1, centredFormats(), grey);
        } else {
            // Codes of two dimensions are found turned by themselves; a PDF417
            // turned on its side is left to the candidate places.
            const GreyView reduced = views.reduced.view();
            readView(reduced, searchOptions(matrixFormats(), false, false),
                     {QPoint(), factor, factor, false});
            readCandidates(reduced, factor, matrixFormats(), {});
        }
        return m_found;
    }

private:
    // A code read from a view: its box in the view's pixels, and where it was
    // kept in m_found (-1: it was known already).
    struct Read
    {
        QRect box;
        qsizetype block;
    };

    // Bar codes along the rows of view (bars running down it). zxing-cpp 1.4
    // as Debian builds it stops the whole program (a failed assertion) when
    // one read finds two bar codes of the same format and content, as a sheet
    // of labels has; so they are read one at a time, each one found painted
    // over before the next read.
    void readBars(Luminance& view, const Placement& placement)
    {
        ReadOptions options = searchOptions(linearFormats(), false, false);
        // A threshold for each row is all bars need, and spares binarizing the view.
        options.setBinarizer(ZXing::Binarizer::GlobalHistogram);
        if (kBarsOneAtATime)
            options.setMaxNumberOfSymbols(1);
        for (int reads = 0; reads < kMaxBarReads; ++reads) {
            const QList<Read> found = readView(view.view(), options, placement);
            for (const Read& bars : found) {
                const QRect span = alongBars(view.view(), bars.box);
                if (bars.block >= 0)
                    m_found[bars.block].box = placement.map(span) & m_picture;
                // The quiet zones beside the bars go too.
                const int side = span.width() / 8 + 2;
                view.whiten(span.adjusted(-side, -1, side, 1));
            }
            if (found.isEmpty() || !kBarsOneAtATime)
                return;
        }
    }

    // Reads the places of searched (the picture reduced by factor) that look
    // like a code, at full size: in whole when the picture is at hand in grey,
    // else converted place by place, or reduced for a place so large that its
    // modules must be too.
    void readCandidates(const GreyView& searched, int factor, ZXing::BarcodeFormats formats,
                        const GreyView& whole)
    {
        const Placement scaled{QPoint(), factor, factor, false};
        int tried = 0;
        for (const QRect& candidate :
             codeCandidates(searched, std::max(2, kMinCodeSide / factor))) {
            if (tried == kMaxCandidates)
                break;
            const QRect place = scaled.map(candidate);
            if (isFound(place))
                continue;
            ++tried;
            // Turning every place would double the work; a PDF417 on its side
            // stands taller than wide.
            const ReadOptions options =
                searchOptions(formats, place.height() > place.width(), false);
            const QRect full = around(place, m_picture);
            if (whole.data) {
                readView(whole.cropped(full), options, {full.topLeft()});
            } else if (qint64(full.width()) * full.height() <= kMaxFullCandidatePixels) {
                throwIfCancelled(m_stop);
                const Luminance area = luminanceOf(m_reader, full);
                readView(area.view(), options, {full.topLeft()});
            } else {
                const QRect area = around(candidate, QRect(0, 0, searched.width, searched.height));
                readView(searched.cropped(area), options, {area.topLeft(), factor, factor, false});
            }
        }
    }

    // The candidate with room around it for the quiet zone and for a reader
    // that starts from the middle.
    static QRect around(const QRect& candidate, const QRect& bounds)
    {
        const int margin = std::max(candidate.width(), candidate.height()) / 4 + 8;
        return candidate.adjusted(-margin, -margin, margin, margin) & bounds;
    }

    bool isFound(const QRect& area) const
    {
        return std::any_of(m_found.cbegin(), m_found.cend(), [&](const ResultBlock& block) {
            return block.box.contains(area.center());
        });
    }

    QList<Read> readView(const GreyView& view, const ReadOptions& readOptions,
                         const Placement& placement)
    {
        throwIfCancelled(m_stop);
        QList<Read> found;
        if (view.width <= 0 || view.height <= 0)
            return found;
        const ZXing::ImageView image(view.data, view.width, view.height, ZXing::ImageFormat::Lum,
                                     view.stride);
        for (const auto& code : ZXing::ReadBarcodes(image, readOptions)) {
            if (!code.isValid())
                continue;
            int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
            for (const auto& corner : code.position()) {
                left = std::min(left, corner.x);
                top = std::min(top, corner.y);
                right = std::max(right, corner.x);
                bottom = std::max(bottom, corner.y);
            }
            const QRect box(QPoint(left, top), QPoint(right, bottom));
            ResultBlock block;
            block.type = ResultBlock::Type::Barcode;
            block.format = QString::fromStdString(std::string(ZXing::ToString(code.format())));
            setPayload(code, block);
            block.box = placement.map(box) & m_picture;
            if (isKnown(block)) {
                found.append({box, -1});
            } else {
                found.append({box, m_found.size()});
                m_found.append(block);
            }
        }
        return found;
    }

    // The same code read again: in another pass, on a candidate place, or the
    // rest of a bar code beside the rows it was first read on.
    bool isKnown(const ResultBlock& block) const
    {
        return std::any_of(m_found.cbegin(), m_found.cend(), [&](const ResultBlock& known) {
            const int near = std::max(8, std::min(known.box.width(), known.box.height()) / 4);
            return known.format == block.format && known.text == block.text &&
                   known.binary == block.binary &&
                   known.box.adjusted(-near, -near, near, near).intersects(block.box);
        });
    }

    QRect m_picture;
    LuminanceReader m_reader;
    std::stop_token m_stop;
    QList<ResultBlock> m_found;
};

} // namespace

QList<ResultBlock> readCodes(const QImage& picture, const std::stop_token& stop)
{
    if (picture.isNull())
        return {};
    return CodeReader(picture, stop).read();
}

} // namespace quillory
