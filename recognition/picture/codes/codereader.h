#pragma once

#include "result.h"

#include <QImage>
#include <QList>

#include <stop_token>

namespace quillory {

// The codes in the upright picture, in no particular order, as Barcode blocks:
// QR Code, Micro QR, Data Matrix, Aztec, PDF417, EAN-13/8, UPC-A/E, Code 128,
// 39 and 93, ITF and Codabar, also turned on their side, and small ones (a QR
// code of 21 modules at 3 pixels each). box is the upright bounds of the
// code's corners in the picture's pixels; text the payload exactly as decoded
// (UTF-8); format zxing-cpp's own name for the format ("QRCode", "EAN-13",
// "Code128", ...). A payload that is not text has binary set and its bytes as
// hexadecimal in text ("00 ff 1a"). The text is data: nothing here opens or
// follows it. Throws Cancelled once stop is requested.
//
// A picture of a few megapixels (a screenshot) is read as it is; a larger one
// (a page scanned at 300 dpi, a photo) is searched reduced, with bars read at
// full size along every few rows and columns, and places that look like a code
// read again at full size. Besides the picture's own pixels this holds one grey
// copy at most as large as the picture in bytes.
QList<ResultBlock> readCodes(const QImage& picture, const std::stop_token& stop);

} // namespace quillory
