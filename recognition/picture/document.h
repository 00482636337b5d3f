#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QtPlugin>
#include <memory>
#include <stop_token>

class QIODevice;

namespace quillory {

// Pages are rendered at this resolution when they have no text to take.
inline constexpr double kDocumentDpi = 300.0;

// One page of a document, as read.
struct DocumentPage
{
    // The page's text layer as it stands, when it was taken (fromTextLayer);
    // otherwise empty and image holds the page to recognise.
    QString text;
    bool fromTextLayer = false;
    QImage image;
    // The page in pixels: the image's size, or for a text layer the size the
    // page would be rendered at.
    QSize size;
};

// A document read one page at a time: a PDF, or a picture file with several
// pages (a multi-page TIFF). Only the page asked for is ever loaded. One
// thread at a time.
class Document
{
public:
    virtual ~Document() = default;

    // Opens the file by its name's exact bytes. With useTextLayer, a PDF page
    // that has text gives that text instead of a rendering. Throws Error
    // naming the file when it cannot be read, is protected by a password, is
    // damaged or has no pages.
    static std::unique_ptr<Document> open(const QString& path, bool useTextLayer);

    // Whether the file is a document rather than a single picture: a PDF, or
    // a picture file with several pages. Animations (a GIF) and icon files
    // with several sizes are single pictures. Only regular files are looked
    // at; anything else is not a document. Never throws.
    static bool isDocument(const QString& path);

    virtual int pageCount() const = 0;

    // Page index (from 0): its text layer, or its picture upright, rendered
    // at kDocumentDpi (less where that would pass the picture allocation
    // limit). Throws Error naming the file and page, or Cancelled once stop
    // is requested.
    virtual DocumentPage page(int index, const std::stop_token& stop) = 0;
};

// What the part that holds Poppler is: it opens PDFs (see openPdf).
class PdfPart
{
public:
    virtual ~PdfPart() = default;
    virtual std::unique_ptr<Document> open(QIODevice& device, const QString& path,
                                           bool useTextLayer) = 0;
};

} // namespace quillory

#define QUILLORY_PDF_PART_IID "org.quillory.PdfPart"
Q_DECLARE_INTERFACE(quillory::PdfPart, QUILLORY_PDF_PART_IID)
