#pragma once

#include <QString>

class QImageReader;

namespace quillory {

// libtiff, under Qt's TIFF reader, writes its warnings and errors to standard
// error itself, bare and after Qt's placeholder name for the file ("foo: Sorry,
// can not handle images with 32-bit samples."). From the first call on, they
// go to the log category "quillory.libtiff" instead, off unless asked for
// (QT_LOGGING_RULES): a page that cannot be read says so in its own message.
// Where libtiff cannot be loaded, nothing changes.
void routeTiffMessages();

// Why reader could not decode a picture, in Chinese, Qt's own words in
// parentheses.
QString pictureReadReason(const QImageReader& reader);

} // namespace quillory
