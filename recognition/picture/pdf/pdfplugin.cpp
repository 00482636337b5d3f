/*
 * Makes PDF reading a loadable Qt plugin part: open passes straight to openPdf, so every page and
 * error comes from there.
 */
#include "picture/pdf/pdfdocument.h"

#include <QObject>

namespace quillory {

// The part that holds Poppler.
class PdfPlugin : public QObject, public PdfPart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_PDF_PART_IID FILE "part.json")
    Q_INTERFACES(quillory::PdfPart)

public:
    std::unique_ptr<Document> open(QIODevice& device, const QString& path,
                                   const PdfOptions& options) override
    {
        return openPdf(device, path, options);
    }
};

} // namespace quillory

#include "pdfplugin.moc"
