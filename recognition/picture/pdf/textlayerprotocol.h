#pragma once

// How the pdf part and its text layer helper (quillory_pdftext) talk. The
// helper is run as `quillory_pdftext MEMORY_BYTES PARENT_PID` with the PDF on
// descriptor kTextLayerPdfDescriptor and a socket as its standard input and
// output. For each page index (from 0) it reads on a line, it writes the
// length of the page's text in UTF-8 on a line, then the text; "-1" for a
// page it cannot have. It ends when its input ends, or with one of these.

namespace quillory {

inline constexpr int kTextLayerPdfDescriptor = 3;
// The document cannot be opened.
inline constexpr int kTextLayerUnreadable = 2;
// A page needed more than MEMORY_BYTES.
inline constexpr int kTextLayerOutOfMemory = 3;

} // namespace quillory
