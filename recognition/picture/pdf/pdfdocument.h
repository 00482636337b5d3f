#pragma once

#include "picture/document.h"

#include <QIODevice>
#include <QString>
#include <memory>

namespace quillory {

// A PDF read through Poppler from device, which must stay open while the
// document lives; path names it in messages. With options.useTextLayer a page
// that has text gives that text instead of a rendering; the text is read by
// the helper when device is a file. Throws Error naming the file when it is
// damaged, protected by a password or has no pages.
std::unique_ptr<Document> openPdf(QIODevice& device, const QString& path,
                                  const PdfOptions& options);

} // namespace quillory
