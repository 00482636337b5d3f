#include "picture/pdf/pdfdocument.h"

#include "cancel.h"
#include "error.h"
#include "picture/picturefile.h"

#include <QVariant>
#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quillory {

namespace {

const QString kPdfFile = QStringLiteral("PDF文件");
// The longest side a page is rendered to; QPainter draws no further.
constexpr double kMaxRenderedSide = 32767;

// The resolution a page of this size in points is rendered at: kDocumentDpi,
// or less where the rendering would pass the allocation limit for pictures.
double renderDpi(QSizeF points)
{
    const double inches = points.width() / 72.0 * points.height() / 72.0;
    const double maxPixels = double(kPictureAllocationLimitMiB) * 1024 * 1024 / 4;
    double dpi = kDocumentDpi;
    if (inches > 0)
        dpi = std::min(dpi, std::sqrt(maxPixels / inches));
    const double longest = std::max(points.width(), points.height()) / 72.0;
    if (longest > 0)
        dpi = std::min(dpi, kMaxRenderedSide / longest);
    return dpi;
}

bool stopRequested(const QVariant& closure)
{
    return reinterpret_cast<const std::stop_token*>(closure.value<quintptr>())->stop_requested();
}

void ignorePopplerMessage(const QString&, const QVariant&) {}

class PdfDocument : public Document
{
public:
    PdfDocument(QIODevice& device, const QString& path, bool useTextLayer)
        : m_path(path), m_useTextLayer(useTextLayer)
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
    }

    int pageCount() const override { return m_pageCount; }

    DocumentPage page(int index, const std::stop_token& stop) override
    {
        throwIfCancelled(stop);
        const std::unique_ptr<Poppler::Page> page =
            index >= 0 && index < m_pageCount ? m_document->page(index) : nullptr;
        if (!page)
            throw pageError(index, QStringLiteral("页面已损坏。"));
        const QSizeF points = page->pageSizeF();
        const double dpi = renderDpi(points);
        DocumentPage result;
        result.size = QSize(int(std::lround(points.width() * dpi / 72.0)),
                            int(std::lround(points.height() * dpi / 72.0)));
        if (m_useTextLayer) {
            QString text = page->text(QRectF());
            if (!text.trimmed().isEmpty()) {
                result.text = std::move(text);
                result.fromTextLayer = true;
                return result;
            }
        }
        throwIfCancelled(stop);
        result.image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0,
                                           nullptr, nullptr, stopRequested,
                                           QVariant::fromValue(reinterpret_cast<quintptr>(&stop)));
        throwIfCancelled(stop);
        if (result.image.isNull())
            throw pageError(index, QStringLiteral("页面无法渲染。"));
        // The engine learns the type's size from it, as from a scan's header.
        const int dotsPerMeter = int(std::lround(dpi / 0.0254));
        result.image.setDotsPerMeterX(dotsPerMeter);
        result.image.setDotsPerMeterY(dotsPerMeter);
        result.size = result.image.size();
        return result;
    }

private:
    Error pageError(int index, const QString& reason) const
    {
        return Error(QStringLiteral("无法读取%1“%2”的第 %3 页：%4")
                         .arg(kPdfFile, m_path)
                         .arg(index + 1)
                         .arg(reason));
    }

    QString m_path;
    bool m_useTextLayer;
    std::unique_ptr<Poppler::Document> m_document;
    int m_pageCount = 0;
};

} // namespace

std::unique_ptr<Document> openPdf(QIODevice& device, const QString& path, bool useTextLayer)
{
    return std::make_unique<PdfDocument>(device, path, useTextLayer);
}

} // namespace quillory
