#pragma once

#include <QIcon>
#include <QString>

namespace quillory {

// The icon in a PNG resource, with its "@2x" variant when there is one.
QIcon pngIcon(const QString& path);

} // namespace quillory
