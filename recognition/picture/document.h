#pragma once

#include "error.h"
#include "picture/picturefile.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QtPlugin>
#include <chrono>
#include <memory>
#include <stop_token>

class QIODevice;

namespace quillory {

class InputFile;

// Pages are rendered at this resolution when they have no text to take.
inline constexpr double kDocumentDpi = 300.0;

// What reading one document may take. A page past its time or memory is a
// page that could not be read (an Error naming it); the document goes on.
struct DocumentLimits
{
    // The document's text, in UTF-8 bytes (as the service's replies are
    // capped): the pages past it are not read.
    qint64 textBytes = 64LL * 1024 * 1024;
    // Reading a page's text layer; rendering a page.
    std::chrono::milliseconds textLayerTime = std::chrono::seconds(15);
    std::chrono::milliseconds renderTime = std::chrono::seconds(60);
    // All that reading one page takes: its text layer, or its rendering with
    // the copies an engine makes of it (the allocation limit for pictures).
    qint64 pageBytes = qint64(kPictureAllocationLimitMiB) * 1024 * 1024;
};

// A page whose text would take the document past DocumentLimits::textBytes.
class TextLimitReached : public Error
{
public:
    using Error::Error;
};

// One page of a document, as read.
struct DocumentPage
{
    // The page's text layer as it stands, when it was taken (fromTextLayer).
    QString text;
    bool fromTextLayer = false;
    // Nothing at all on the page: no text layer and no ink in its rendering.
    bool blank = false;
    // The page to recognise, upright, unless its text was taken or it was only
    // looked at (Document::Read::Look); a blank page need not hold it.
    QImage image;
    // The page in pixels: the image's size, or the size the page is (or would
    // be) rendered at.
    QSize size;
};

// A document read one page at a time: a PDF, or a picture file with several
// pages (a multi-page TIFF). Only the page asked for is ever loaded. One
// thread at a time.
class Document
{
public:
    virtual ~Document() = default;

    // How much of a page to read: all of it, or only whether it is text, blank
    // or a picture to recognise (no picture is decoded or rendered for it).
    enum class Read { Whole, Look };

    // Opens the file by its name's exact bytes (see open(InputFile)).
    static std::unique_ptr<Document> open(const QString& path, bool useTextLayer,
                                          const DocumentLimits& limits = {});
    // Opens the document input holds, by its content: a PDF, else a picture
    // file (of one page or several). With useTextLayer, a PDF page that has
    // text gives that text instead of a rendering. Throws Error naming the
    // file when it cannot be read, is protected by a password, is damaged or
    // has no pages.
    static std::unique_ptr<Document> open(InputFile input, bool useTextLayer,
                                          const DocumentLimits& limits = {});

    // Whether the file is a document rather than a single picture: a PDF, or
    // a picture file with several pages. Animations (a GIF) and icon files
    // with several sizes are single pictures. By name, only regular files are
    // looked at (a pipe is not read); anything else is not a document. Never
    // throws.
    static bool isDocument(const QString& path);
    // The same for a file already opened (a pipe's copy too); input is left
    // at its start.
    static bool isDocument(InputFile& input);

    virtual int pageCount() const = 0;
    // The limits it was opened with.
    virtual const DocumentLimits& limits() const = 0;

    // Page index (from 0): its text layer, blank, or its picture upright,
    // rendered at kDocumentDpi (less where the page with what an engine makes
    // of it would pass limits().pageBytes). Throws Error naming the file and
    // the page when that page cannot be read, Cancelled once stop is
    // requested.
    virtual DocumentPage page(int index, const std::stop_token& stop, Read read = Read::Whole) = 0;
};

// What the pdf part is told besides the file.
struct PdfOptions
{
    bool useTextLayer = true;
    DocumentLimits limits;
    // The program that reads text layers out of process, so that one that
    // runs too long or too large can be ended (quillory_pdftext, beside the
    // parts).
    QString textLayerHelper;
};

// What the part that holds Poppler is: it opens PDFs (see openPdf).
class PdfPart
{
public:
    virtual ~PdfPart() = default;
    // device is a file (its descriptor is handed to the text layer helper).
    virtual std::unique_ptr<Document> open(QIODevice& device, const QString& path,
                                           const PdfOptions& options) = 0;
};

} // namespace quillory

#define QUILLORY_PDF_PART_IID "org.quillory.PdfPart"
Q_DECLARE_INTERFACE(quillory::PdfPart, QUILLORY_PDF_PART_IID)
