#include "picture/pdf/pdfdocument.h"

#include "cancel.h"
#include "error.h"
#include "picture/blankpage.h"
#include "picture/pdf/textlayerreader.h"

#include <QFileDevice>
#include <QVariant>
#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace quillory {

namespace {

using Clock = std::chrono::steady_clock;

const QString kPdfFile = QStringLiteral("PDF文件");
// The longest side a page is rendered to; QPainter draws no further.
constexpr double kMaxRenderedSide = 32767;
// What reading a rendered page takes for each of its pixels: the rendering
// itself (4 bytes), and what an engine makes of it (its own grey or colour
// copy and working pictures), as measured with Tesseract and PP-OCR. The
// pixels get three quarters of a page's memory; the rest is for drawing.
constexpr double kRenderingBytesPerPixel = 4;
constexpr double kReadingBytesPerPixel = 12;
constexpr double kPixelsShare = 0.75;
// Every page without a text layer is first looked at this small: one without
// any ink is blank, and neither rendered in full nor recognised.
constexpr double kLookDpi = kDocumentDpi / 8;
// How often a rendering's memory is looked at.
constexpr std::chrono::milliseconds kMemoryLookInterval(10);

// The resolution a page of this size in points is rendered at: kDocumentDpi,
// or less where reading the rendering would take more than pageBytes.
double renderDpi(QSizeF points, qint64 pageBytes)
{
    const double inches = points.width() / 72.0 * points.height() / 72.0;
    const double maxPixels = double(pageBytes) * kPixelsShare / kReadingBytesPerPixel;
    double dpi = kDocumentDpi;
    if (inches > 0)
        dpi = std::min(dpi, std::sqrt(maxPixels / inches));
    const double longest = std::max(points.width(), points.height()) / 72.0;
    if (longest > 0)
        dpi = std::min(dpi, kMaxRenderedSide / longest);
    return dpi;
}

QSize pixelSize(QSizeF points, double dpi)
{
    return {int(std::lround(points.width() * dpi / 72.0)),
            int(std::lround(points.height() * dpi / 72.0))};
}

// The memory this process holds now, in bytes; 0 where it cannot be known.
qint64 residentBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return 0;
    long long size = 0;
    long long resident = 0;
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * ::sysconf(_SC_PAGESIZE) : 0;
}

// Ends a rendering at a stop request, or once it passes its time or memory,
// through the callback Poppler asks between drawing operations. Memory is the
// growth of the whole process while it renders, looked at every few
// milliseconds: a page's own is not told apart from that of pages read at the
// same time.
struct RenderWatch
{
    enum class Reason { None, Stop, Time, Memory };

    const std::stop_token* stop;
    Clock::time_point deadline;
    qint64 budget;
    qint64 startBytes = residentBytes();
    Clock::time_point nextLook = Clock::now();
    Reason reason = Reason::None;
};

bool shouldAbortRendering(const QVariant& closure)
{
    auto* watch = reinterpret_cast<RenderWatch*>(closure.value<quintptr>());
    if (watch->reason != RenderWatch::Reason::None)
        return true;
    const Clock::time_point now = Clock::now();
    if (watch->stop->stop_requested()) {
        watch->reason = RenderWatch::Reason::Stop;
    } else if (now > watch->deadline) {
        watch->reason = RenderWatch::Reason::Time;
    } else if (now >= watch->nextLook) {
        watch->nextLook = now + kMemoryLookInterval;
        const qint64 resident = residentBytes();
        if (resident > 0 && resident - watch->startBytes > watch->budget)
            watch->reason = RenderWatch::Reason::Memory;
    }
    return watch->reason != RenderWatch::Reason::None;
}

void ignorePopplerMessage(const QString&, const QVariant&) {}

class PdfDocument : public Document
{
public:
    PdfDocument(QIODevice& device, const QString& path, const PdfOptions& options)
        : m_path(path), m_limits(options.limits)
    {
        // Poppler's complaints about a damaged file would reach the terminal;
        // what matters of them is in our own message.
        static std::once_flag quiet;
        std::call_once(quiet, [] { Poppler::setDebugErrorFunction(ignorePopplerMessage, {}); });

        m_document = Poppler::Document::load(&device);
        if (!m_document)
            throw Error(
                QStringLiteral("无法打开%1“%2”：文件已损坏或不是 PDF。").arg(kPdfFile, path));
        if (m_document->isLocked())
            throw Error(QStringLiteral("无法打开%1“%2”：文件受密码保护，请先去掉密码。")
                            .arg(kPdfFile, path));
        m_pageCount = m_document->numPages();
        if (m_pageCount <= 0)
            throw Error(QStringLiteral("%1“%2”没有页面。").arg(kPdfFile, path));
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
        if (options.useTextLayer) {
            m_useTextLayer = true;
            if (const auto* file = qobject_cast<const QFileDevice*>(&device);
                file && file->handle() >= 0 && !options.textLayerHelper.isEmpty())
                m_textLayer = std::make_unique<TextLayerReader>(
                    options.textLayerHelper, file->handle(),
                    TextLayerReader::Limits{m_limits.pageBytes, m_limits.textLayerTime,
                                            m_limits.textBytes});
        }
    }

    int pageCount() const override { return m_pageCount; }
    const DocumentLimits& limits() const override { return m_limits; }

    DocumentPage page(int index, const std::stop_token& stop, Read read) override
    {
        throwIfCancelled(stop);
        const std::unique_ptr<Poppler::Page> page =
            index >= 0 && index < m_pageCount ? m_document->page(index) : nullptr;
        if (!page)
            throw pageError(index, QStringLiteral("页面已损坏。"));
        const QSizeF points = page->pageSizeF();
        const double dpi = renderDpi(points, m_limits.pageBytes);
        DocumentPage result;
        result.size = pixelSize(points, dpi);
        if (m_useTextLayer) {
            QString text = textLayer(*page, index, stop);
            if (!text.trimmed().isEmpty()) {
                result.text = std::move(text);
                result.fromTextLayer = true;
                return result;
            }
        }
        const double lookDpi = std::min(kLookDpi, dpi);
        QImage look = render(*page, index, lookDpi, stop);
        if (isBlankPage(look)) {
            result.blank = true;
            return result;
        }
        if (read == Read::Look)
            return result;
        result.image = lookDpi < dpi ? render(*page, index, dpi, stop) : std::move(look);
        // The engine learns the type's size from it, as from a scan's header.
        const int dotsPerMeter = int(std::lround(dpi / 0.0254));
        result.image.setDotsPerMeterX(dotsPerMeter);
        result.image.setDotsPerMeterY(dotsPerMeter);
        result.size = result.image.size();
        return result;
    }

private:
    QString textLayer(const Poppler::Page& page, int index, const std::stop_token& stop)
    {
        // Without a file to hand over (never from Document::open), in process.
        if (!m_textLayer)
            return page.text(QRectF());
        try {
            return m_textLayer->text(index, stop);
        } catch (const TextLayerFailure& failure) {
            throw pageError(index, failure.message());
        }
    }

    // The page rendered at dpi, within the limits: the memory left for it is
    // what reading the rendering will not need.
    QImage render(const Poppler::Page& page, int index, double dpi, const std::stop_token& stop)
    {
        const QSize size = pixelSize(page.pageSizeF(), dpi);
        const double pixels = double(size.width()) * size.height();
        RenderWatch watch{&stop, Clock::now() + m_limits.renderTime,
                          m_limits.pageBytes -
                              qint64(pixels * (kReadingBytesPerPixel - kRenderingBytesPerPixel))};
        QImage image = page.renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr,
                                          nullptr, shouldAbortRendering,
                                          QVariant::fromValue(reinterpret_cast<quintptr>(&watch)));
        switch (watch.reason) {
        case RenderWatch::Reason::Stop:
            throw Cancelled();
        case RenderWatch::Reason::Time:
            throw pageError(index, QStringLiteral("页面过于复杂，%1 秒内没有渲染完。")
                                       .arg(std::chrono::duration_cast<std::chrono::seconds>(
                                                m_limits.renderTime)
                                                .count()));
        case RenderWatch::Reason::Memory:
            throw pageError(index, QStringLiteral("渲染页面需要超过 %1 MB 内存。")
                                       .arg(m_limits.pageBytes / (1024 * 1024)));
        case RenderWatch::Reason::None:
            break;
        }
        if (image.isNull())
            throw pageError(index, QStringLiteral("页面无法渲染。"));
        return image;
    }

    Error pageError(int index, const QString& reason) const
    {
        return Error(QStringLiteral("无法读取%1“%2”的第 %3 页：%4")
                         .arg(kPdfFile, m_path)
                         .arg(index + 1)
                         .arg(reason));
    }

    QString m_path;
    DocumentLimits m_limits;
    bool m_useTextLayer = false;
    std::unique_ptr<Poppler::Document> m_document;
    std::unique_ptr<TextLayerReader> m_textLayer;
    int m_pageCount = 0;
};

} // namespace

std::unique_ptr<Document> openPdf(QIODevice& device, const QString& path, const PdfOptions& options)
{
    return std::make_unique<PdfDocument>(device, path, options);
}

} // namespace quillory
