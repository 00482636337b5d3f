#pragma once

#include "picture/ocrengine.h"
#include "result.h"
#include "settings/settings.h"

#include <QImage>
#include <QSize>
#include <stop_token>

namespace quillory {

// Reads one upright page with engine: its lines, and the QR codes and
// barcodes on upright unless [picture] codes = false, shaped as [picture]
// layout says: paragraphs under auto (lines with the older keep_lines =
// true), except the cloud's words under auto and joined, which stay as the
// service gives them, joined by blanks (a line each with keep_lines). upright is the picture as the
// person sees it (may be null when no reader could open it: then no codes are looked for). A page
// that has codes but no text reads as its codes. Throws what engine.recognize throws (NoWordsFound
// only when there are no codes either), and Cancelled.
ResultPage readPage(OcrEngine& engine, const OcrContext& context, OcrInput input,
                    const QImage& upright, QSize size);

// The engine's failure being handled, as the person is told it: after the
// engine's prefix and where (the page of a document, or nothing).
[[noreturn]] void rethrowAsTold(const OcrEngine& engine, const QString& where = {});

} // namespace quillory
