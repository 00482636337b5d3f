#pragma once

#include "capture.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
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

// What Auto means in a session: the portal when it is a Wayland session
// (waylandDisplay not empty, or Qt's platform is wayland), else X11. X11 and
// Portal are returned as they are.
CaptureMethod resolveCaptureMethod(CaptureMethod method, const QString& waylandDisplay,
                                   const QString& platformName);
// The same for this process: $WAYLAND_DISPLAY and the platform of the running
// QGuiApplication (or $QT_QPA_PLATFORM before there is one).
CaptureMethod resolveCaptureMethod(CaptureMethod method);

// How long the portal may take to answer, at most.
inline constexpr std::chrono::milliseconds kPortalTimeout{60000};

// Asks the screenshot portal for its picture file's bytes: the plugin's
// Recognitions::portalScreenshot, which alone talks D-Bus.
using PortalScreenshot =
    std::function<QByteArray(std::stop_token stop, std::chrono::milliseconds timeout)>;

// Grabs every screen. X11 needs a running QGuiApplication on the xcb platform;
// the portal path calls portal (none: CaptureUnavailableError), which waits at
// most portalTimeout.
//
// Throws CaptureUnavailableError (capture.h) when the screen cannot be
// read at all, Cancelled (cancel.h) when stop is requested or the person
// declined in the portal's own dialog, and Error for every other failure.
DesktopShot grabDesktop(CaptureMethod method, const PortalScreenshot& portal = {},
                        const std::stop_token& stop = {},
                        std::chrono::milliseconds portalTimeout = kPortalTimeout);

// The size grabDesktop's picture should have, in device pixels, from the
// screens Qt knows, before any grab; none without a QGuiApplication or a
// screen. At a fractional scale factor Qt rounds a screen's logical size, so
// the picture may be up to *slack pixels wider or taller (0 at whole factors).
std::optional<QSize> desktopSizeFromScreens(int* slack = nullptr);

// The rectangles of the screens within a desktop picture of pictureSize,
// from the screens' logical geometry: where the picture is exactly the screens'
// device-pixel union they are used as they are, else scaled to fit (a portal
// may answer in logical pixels). Empty screens give the whole picture.
QList<QRect> screenRectsInPicture(const QList<QRect>& deviceScreens, QSize pictureSize);

} // namespace quillory
