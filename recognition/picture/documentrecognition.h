#pragma once

#include "result.h"

#include <QString>

namespace quillory {

class Document;
class OcrEngine;
struct OcrContext;
struct RecognitionContext;

// Reads document page by page into result (which says already which engine
// reads it): a page with a text layer as it stands (when the document was
// opened to take them), a blank page as an empty page, any other page read by
// engine. While several pages are read the status counts them after status
// ("图片识别中... (3/12)").
//
// A page that cannot be read (damaged, past its time or memory) is an entry
// with its error, and the others are still read: the document then ends with
// a Failure naming the pages, every page kept. The text stops at the
// document's limit (DocumentLimits::textBytes): the pages before it are kept,
// and a Failure says so. A failure of the engine ends the document with a
// Failure, the pages before it kept. A document without any words ends with
// NoWordsFound. A document of one page reads as a picture: its failure is
// thrown. Whatever ends it early goes up as Unfinished with the pages read.
//
// Before sending more than [picture] max_cloud_pages pages to a remote engine,
// every page is looked at (their text layers and blank pages need no request)
// and the person is asked through effects; a no ends it with Cancelled when
// the person stopped it, else with SettingsError naming the setting.
//
// A stop request between or within pages keeps the pages read (the status
// just before says how many) and ends it with Cancelled.
RecognitionResult recognizeDocument(Document& document, OcrEngine& engine,
                                    const OcrContext& engineContext, const QString& status,
                                    RecognitionResult result, RecognitionContext& context);

} // namespace quillory
