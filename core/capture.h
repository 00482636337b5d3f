#pragma once

#include "error.h"

#include <QString>

namespace quillory {

// No way to read the screen at all: no X11 display, or no screenshot portal on
// the session bus. The command line exits with 2.
class CaptureUnavailableError : public Error
{
public:
    using Error::Error;
};
inline const QString kGraphicalSessionNeeded =
    QStringLiteral("截图需要图形界面会话（X11 或 Wayland 桌面）");

} // namespace quillory
