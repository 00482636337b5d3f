#pragma once

#include <QString>

namespace quillory {

class OcrEngine;
struct OcrContext;
struct RecognitionContext;

// Reads the document at path (see Document::isDocument) page by page into
// context.result: a page with a text layer as it stands when [picture]
// pdf_text allows, any other page rendered and read by engine. A page without
// words is empty; a document without any is NoWords. While several pages are
// read the status counts them after status ("图片识别中... (3/12)").
// A stop request between or within pages keeps the pages read (the status
// just before says how many) and ends it with Cancelled. A failure of the
// engine on a page ends it as Failed, its message naming the page, the pages
// before it kept; a document that cannot be opened throws Error naming it.
void recognizeDocument(const QString& path, OcrEngine& engine, const OcrContext& engineContext,
                       const QString& status, RecognitionContext& context);

} // namespace quillory
