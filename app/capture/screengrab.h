#pragma once

#include "error.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

namespace quillory {

// The whole virtual desktop as one picture, in device pixels, with the
// rectangle each screen takes in it (in the order of QGuiApplication::screens()).
struct DesktopShot
{
    QImage image;
    QList<QRect> screens;
};

enum class CaptureMethod { Auto, X11, Portal };

// "auto", "x11" or "portal" (as the settings file spells them); nullopt for anything else.
std::optional<CaptureMethod> captureMethodFromName(const QString& name);
QString captureMethodName(CaptureMethod method);

// What Auto means in a session: the portal when it is a Wayland session
// (waylandDisplay not empty, or Qt's platform is wayland), else X11. X11 and
// Portal are returned as they are.
CaptureMethod resolveCaptureMethod(CaptureMethod method, const QString& waylandDisplay,
                                   const QString& platformName);
// The same for this process: $WAYLAND_DISPLAY and the platform of the running
// QGuiApplication (or $QT_QPA_PLATFORM before there is one).
CaptureMethod resolveCaptureMethod(CaptureMethod method);

// No way to read the screen at all: no X11 display, or no screenshot portal on
// the session bus. The command line exits with 2; the message says a
// graphical session is needed.
class CaptureUnavailableError : public Error
{
public:
    using Error::Error;
};

// How long the portal may take to answer, at most.
inline constexpr std::chrono::milliseconds kPortalTimeout{60000};

// Grabs every screen. X11 needs a running QGuiApplication on the xcb platform;
// the portal needs the session bus only (a QCoreApplication does). Waits for
// the portal's answer in a local event loop, at most portalTimeout.
//
// Throws CaptureUnavailableError as above, Cancelled (cancel.h) when stop is
// requested or the person declined in the portal's own dialog, and Error for
// every other failure (the portal named with what it said).
DesktopShot grabDesktop(CaptureMethod method, const std::stop_token& stop = {},
                        std::chrono::milliseconds portalTimeout = kPortalTimeout);

// The rectangles of the screens within a desktop picture of pictureSize,
// from the screens' logical geometry: where the picture is exactly the screens'
// device-pixel union they are used as they are, else scaled to fit (a portal
// may answer in logical pixels). Empty screens give the whole picture.
QList<QRect> screenRectsInPicture(const QList<QRect>& deviceScreens, QSize pictureSize);

} // namespace quillory
