#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillory {

// The rectangle of "X,Y,W,H" (four non-negative decimal integers, device
// pixels of the virtual desktop, as xwininfo and xdotool give them), when it
// has no zero side and lies wholly within a desktop of desktopSize (not
// checked without one). Otherwise nullopt, and *problem (when given) says
// what is wrong and the desktop's size.
std::optional<QRect> parseRegion(QStringView text, std::optional<QSize> desktopSize,
                                 QString* problem = nullptr);

} // namespace quillory
