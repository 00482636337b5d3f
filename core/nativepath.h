#pragma once

#include <QByteArray>
#include <QString>

namespace quillory {

// File names travel as QString. A name's bytes that are not UTF-8 are kept as
// the code points U+DC80 to U+DCFF (one per byte, as Python's
// "surrogateescape" does), so that any name the system gives can be opened.
QString pathFromNative(const QByteArray& bytes);
QByteArray nativePath(const QString& path);

} // namespace quillory
