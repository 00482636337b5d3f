#pragma once

#include <QString>

namespace quillory {

class Document;
class OcrEngine;
struct OcrContext;
struct RecognitionContext;

// Reads document page by page into context.result: a page with a text layer
// as it stands (when the document was opened to take them), a blank page as
// an empty page, any other page read by engine. While several pages are read
// the status counts them after status ("图片识别中... (3/12)").
//
// A page that cannot be read (damaged, past its time or memory) is an entry
// with its error, and the others are still read: the document then ends as
// Failed, its message naming the pages. The text stops at the document's
// limit (DocumentLimits::textBytes): the pages before it are kept and the
// outcome, Failed, says so. A failure of the engine ends the document as
// Failed, the pages before it kept. A document without any words is NoWords.
// A document of one page reads as a picture: its failure is thrown.
//
// Before sending more than [picture] max_cloud_pages pages to a remote engine,
// every page is looked at (their text layers and blank pages need no request)
// and the person is asked through effects; a no ends it with Cancelled when
// the person stopped it, else with SettingsError naming the setting.
//
// A stop request between or within pages keeps the pages read (the status
// just before says how many) and ends it with Cancelled.
void recognizeDocument(Document& document, OcrEngine& engine, const OcrContext& engineContext,
                       const QString& status, RecognitionContext& context);

} // namespace quillory
