/*
 * Opens a document by its content. A file with a PDF header in its first kilobyte goes to the pdf
 * part; anything else goes to a PictureDocument built on QImageReader. A PictureDocument has one
 * page per image only when the reader holds several images that are neither animation frames nor
 * icon sizes; otherwise it has one page. A page read jumps the reader to that image and decodes
 * it, while a Look read takes only the reader's size. isDocument answers the same
 * PDF-or-several-pages question without building a document and leaves the device at its start.
 */
#include "picture/document.h"

#include "cancel.h"
#include "error.h"
#include "inputfile.h"
#include "partloader.h"
#include "picture/blankpage.h"
#include "picture/picturefile.h"
#include "picture/tiffmessages.h"

#include <QDir>
#include <QImageReader>

#include <sys/stat.h>

namespace quillory {

namespace {

const QString kPictureFile = QStringLiteral("图片文件");

// A PDF's header may follow a little leading junk, as readers allow.
constexpr qint64 kPdfHeaderWindow = 1024;

// Rewinds before and after, so whatever reads the device next (the image reader or the pdf part)
// starts at byte 0. The header counts wherever "%PDF-" lies within the first 1024 bytes.
bool hasPdfHeader(QIODevice& device)
{
    device.seek(0);
    const bool found = device.read(kPdfHeaderWindow).contains("%PDF-");
    device.seek(0);
    return found;
}

// Several images that are not pages: an animation's frames, an icon's sizes.
bool isMultiPage(QImageReader& reader)
{
    static const QList<QByteArray> kIconFormats = {"ico", "cur", "icns"};
    // Asked first: counting an icon's images leaves the reader naming no format.
    const QByteArray format = reader.format();
    // A count of 0 or 1, as a plain picture gives, makes it one page, as does any animated format
    // or icon whatever its count.
    return reader.imageCount() > 1 && !reader.supportsAnimation() && !kIconFormats.contains(format);
}

class PictureDocument : public Document
{
public:
    PictureDocument(InputFile input, const DocumentLimits& limits)
        : m_input(std::move(input)), m_limits(limits)
    {
        // m_input is declared before m_reader, so the device the reader points at is built first
        // and destroyed last.
        m_reader.setDevice(&m_input.device());
        // Auto-transform makes each page come out upright by its orientation metadata; the
        // allocation limit makes an oversized page fail to decode rather than take the memory.
        m_reader.setAutoTransform(true);
        m_reader.setAllocationLimit(kPictureAllocationLimitMiB);
        if (!m_reader.canRead())
            throw Error(
                QStringLiteral("无法识别图片文件“%1”：不是支持的图片格式。").arg(m_input.path()));
        // The count is fixed here; every later page index is checked against it.
        m_pageCount = isMultiPage(m_reader) ? m_reader.imageCount() : 1;
    }

    int pageCount() const override { return m_pageCount; }
    const DocumentLimits& limits() const override { return m_limits; }

    DocumentPage page(int index, const std::stop_token& stop, Read read) override
    {
        throwIfCancelled(stop);
        // Only a multi-page file jumps; a one-page file reads the image the reader stands on. An
        // index out of range and a failed jump both give the same damaged-page error.
        if (index < 0 || index >= m_pageCount || (m_pageCount > 1 && !m_reader.jumpToImage(index)))
            throw pageError(index, QStringLiteral("页面已损坏。"));
        DocumentPage result;
        // Look decodes nothing, so blank stays false and the page counts as one to recognise.
        if (read == Read::Look) {
            result.size = m_reader.size();
            return result;
        }
        result.image = m_reader.read();
        // A null image is a failed decode; pictureReadReason turns the reader's state into the
        // reason given.
        if (result.image.isNull())
            throw pageError(index, pictureReadReason(m_reader));
        result.size = result.image.size();
        result.blank = isBlankPage(result.image);
        return result;
    }

private:
    // A one-page file names no page; otherwise the page is counted from 1, so index 2 is named as
    // page 3.
    Error pageError(int index, const QString& reason) const
    {
        if (m_pageCount == 1)
            return Error(QStringLiteral("无法读取图片文件“%1”：%2").arg(m_input.path(), reason));
        return Error(QStringLiteral("无法读取图片文件“%1”的第 %2 页：%3")
                         .arg(m_input.path())
                         .arg(index + 1)
                         .arg(reason));
    }

    InputFile m_input;
    DocumentLimits m_limits;
    QImageReader m_reader;
    int m_pageCount = 1;
};

// A PDF, read by the part that holds Poppler from the file opened here.
class PdfInputDocument : public Document
{
public:
    // m_input is declared first, so its device is open before the pdf part opens from it; the text
    // layer helper is looked for as quillory_pdftext in the parts folder.
    PdfInputDocument(InputFile input, bool useTextLayer, const DocumentLimits& limits)
        : m_input(std::move(input)),
          m_pdf(part<PdfPart>(QStringLiteral("pdf"))
                    .open(m_input.device(), m_input.path(),
                          {useTextLayer, limits,
                           QDir(partsFolder()).filePath(QStringLiteral("quillory_pdftext"))}))
    {
    }
    int pageCount() const override { return m_pdf->pageCount(); }
    const DocumentLimits& limits() const override { return m_pdf->limits(); }
    DocumentPage page(int index, const std::stop_token& stop, Read read) override
    {
        return m_pdf->page(index, stop, read);
    }

private:
    // Kept for the document's life because m_pdf goes on reading through its device after
    // construction.
    InputFile m_input; // the file Poppler and the text layer helper read, kept open
    std::unique_ptr<Document> m_pdf;
};

} // namespace

std::unique_ptr<Document> Document::open(const QString& path, bool useTextLayer,
                                         const DocumentLimits& limits)
{
    // The size cap kPictureFileLimit applies to every file opened by name, PDFs included.
    return open(InputFile::open(path, kPictureFileLimit, QStringLiteral("文件")), useTextLayer,
                limits);
}

std::unique_ptr<Document> Document::open(InputFile input, bool useTextLayer,
                                         const DocumentLimits& limits)
{
    // Content decides, not the name's extension.
    if (hasPdfHeader(input.device()))
        return std::make_unique<PdfInputDocument>(std::move(input), useTextLayer, limits);
    return std::make_unique<PictureDocument>(std::move(input), limits);
}

bool Document::isDocument(const QString& path)
{
    struct stat info = {};
    // stat comes first, so a pipe, device or folder is turned away without being opened or read.
    if (::stat(nativePath(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    try {
        InputFile input = InputFile::open(path, kPictureFileLimit, kPictureFile);
        return isDocument(input);
    } catch (const Error&) {
        return false;
    }
}

bool Document::isDocument(InputFile& input)
{
    QIODevice& device = input.device();
    if (hasPdfHeader(device))
        return true;
    bool several = false;
    {
        // The reader lives in its own scope so that it is gone before the device is rewound for
        // the caller.
        QImageReader reader(&device);
        several = reader.canRead() && isMultiPage(reader);
    }
    device.seek(0);
    return several;
}

} // namespace quillory
