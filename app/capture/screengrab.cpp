/*
 * Captures the whole desktop, either by grabbing each Qt screen on X11 and pasting the parts into
 * one root-window-sized picture, or by decoding the bytes a portal callback returns. Both paths
 * give a DesktopShot whose screen rectangles are in the picture's device pixels. For the portal,
 * those rectangles come from Qt's screen geometry, scaled to the picture by screenRectsInPicture.
 * The file also decides what Auto means, and predicts the desktop size before any grab so that a
 * region argument can be checked early.
 */
#include "screengrab.h"

#include "cancel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cmath>

namespace quillory {

namespace {

// The result is empty without a QGuiApplication. A 1920x1080 logical screen at ratio 1.5 becomes
// 2880x1620, keeping its origin.
QList<QRect> deviceScreenRects()
{
    QList<QRect> rects;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Qt keeps a screen's origin in device pixels and scales only its size.
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        rects << QRect(logical.topLeft(), (QSizeF(logical.size()) * ratio).toSize());
    }
    return rects;
}

DesktopShot grabX11()
{
    // Only the xcb platform is accepted. Anything else is treated as having no usable display
    // rather than as a failure.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        throw CaptureUnavailableError(kGraphicalSessionNeeded +
                                      QStringLiteral("：没有可用的 X11 显示"));
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QImage> parts;
    QList<QRect> rects;
    QRect desktop;
    for (QScreen* screen : screens) {
        QImage part = screen->grabWindow(0).toImage();
        if (part.isNull())
            throw Error(QStringLiteral("无法读取屏幕“%1”的画面").arg(screen->name()));
        // With ratio 1, the grab's own size is used as raw pixels when it is painted or copied, so
        // Qt scales nothing.
        part.setDevicePixelRatio(1);
        // The origin comes from Qt's geometry, the size from what was actually grabbed.
        const QRect rect(screen->geometry().topLeft(), part.size());
        parts << part;
        rects << rect;
        desktop |= rect;
    }
    if (parts.isEmpty())
        throw CaptureUnavailableError(kGraphicalSessionNeeded + QStringLiteral("：没有屏幕"));

    // Root-window coordinates throughout: what xwininfo and xdotool report.
    desktop = QRect(QPoint(0, 0), desktop.bottomRight());
    DesktopShot shot;
    // A single screen that fills the desktop is only converted, with no compositing.
    if (parts.size() == 1 && parts.first().size() == desktop.size()) {
        shot.image = parts.first().convertToFormat(QImage::Format_RGB32);
    } else {
        shot.image = QImage(desktop.size(), QImage::Format_RGB32);
        // Gaps between screens of different sizes stay black.
        shot.image.fill(Qt::black);
        QPainter painter(&shot.image);
        // Source mode copies the pixels as they are, whatever their alpha.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int i = 0; i < parts.size(); ++i)
            painter.drawImage(rects[i].topLeft(), parts[i]);
    }
    // Screen rectangles are already in picture coordinates, because the picture starts at root
    // 0,0.
    shot.screens = rects;
    return shot;
}

DesktopShot grabPortal(const PortalScreenshot& portal, const std::stop_token& stop,
                       std::chrono::milliseconds timeout)
{
    if (!portal)
        throw CaptureUnavailableError(kGraphicalSessionNeeded +
                                      QStringLiteral("：无法使用截图门户"));
    const QByteArray bytes = portal(stop, timeout);
    // The callback may wait up to timeout. A stop requested during that wait ends as Cancelled
    // even if bytes came back.
    throwIfCancelled(stop);
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        throw Error(QStringLiteral("无法读取截图门户给出的截图：不是可识别的图片"));
    image.setDevicePixelRatio(1);
    DesktopShot shot;
    shot.image = image.convertToFormat(QImage::Format_RGB32);
    // The portal's picture may not match Qt's device-pixel desktop, so the screens are fitted to
    // its actual size.
    shot.screens = screenRectsInPicture(deviceScreenRects(), shot.image.size());
    return shot;
}

} // namespace

std::optional<CaptureMethod> captureMethodFromName(const QString& name)
{
    if (name == QLatin1String("auto"))
        return CaptureMethod::Auto;
    if (name == QLatin1String("x11"))
        return CaptureMethod::X11;
    if (name == QLatin1String("portal"))
        return CaptureMethod::Portal;
    return std::nullopt;
}

CaptureMethod resolveCaptureMethod(CaptureMethod method, const QString& waylandDisplay,
                                   const QString& platformName)
{
    if (method != CaptureMethod::Auto)
        return method;
    // For example, a platform name of "wayland-egl" also counts, case-insensitively.
    const bool wayland = !waylandDisplay.isEmpty() ||
                         platformName.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive);
    return wayland ? CaptureMethod::Portal : CaptureMethod::X11;
}

CaptureMethod resolveCaptureMethod(CaptureMethod method)
{
    // Before a QGuiApplication exists, the environment variable stands in for the platform it
    // would choose.
    const QString platform = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                 ? QGuiApplication::platformName()
                                 : qEnvironmentVariable("QT_QPA_PLATFORM");
    return resolveCaptureMethod(method, qEnvironmentVariable("WAYLAND_DISPLAY"), platform);
}

std::optional<QSize> desktopSizeFromScreens(int* slack)
{
    QRect desktop;
    int most = 0;
    // Rectangles are empty without a QGuiApplication, and then the result is nullopt.
    for (const QRect& rect : deviceScreenRects())
        desktop |= rect;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (const QScreen* screen : QGuiApplication::screens()) {
            const qreal ratio = screen->devicePixelRatio();
            // Only fractional ratios add slack. Ratios of 1 and 1.25 give a slack of 2, while
            // whole ratios leave 0.
            if (ratio != std::floor(ratio))
                most = qMax(most, int(std::ceil(ratio)));
        }
    // slack is written even when no size can be returned.
    if (slack)
        *slack = most;
    if (desktop.isEmpty())
        return std::nullopt;
    // Root-window coordinates, as grabX11 makes them.
    return QRect(QPoint(0, 0), desktop.bottomRight()).size();
}

QList<QRect> screenRectsInPicture(const QList<QRect>& deviceScreens, QSize pictureSize)
{
    QRect desktop;
    for (const QRect& rect : deviceScreens)
        desktop |= rect;
    if (desktop.isEmpty())
        return {QRect(QPoint(0, 0), pictureSize)};
    QList<QRect> rects;
    // An exact match only shifts the screens so that the union starts at the picture's origin.
    if (desktop.size() == pictureSize) {
        for (const QRect& rect : deviceScreens)
            rects << rect.translated(-desktop.topLeft());
        return rects;
    }
    // Otherwise each edge is scaled. With a 2880x1620 desktop and a 1920x1080 picture, the scale
    // is 2/3, and a full-desktop screen maps to (0,0)–(1919,1079).
    const qreal sx = qreal(pictureSize.width()) / desktop.width();
    const qreal sy = qreal(pictureSize.height()) / desktop.height();
    const QRect picture(QPoint(0, 0), pictureSize);
    for (const QRect& rect : deviceScreens) {
        const QPoint from = rect.topLeft() - desktop.topLeft();
        const QPoint topLeft(qRound(from.x() * sx), qRound(from.y() * sy));
        const QPoint end(qRound((from.x() + rect.width()) * sx),
                         qRound((from.y() + rect.height()) * sy));
        // end is exclusive, hence the minus one. The intersection trims any overrun from rounding.
        rects << QRect(topLeft, end - QPoint(1, 1)).intersected(picture);
    }
    return rects;
}

DesktopShot grabDesktop(CaptureMethod method, const PortalScreenshot& portal,
                        const std::stop_token& stop, std::chrono::milliseconds portalTimeout)
{
    // A stop requested before the call ends it before any grab or portal request.
    throwIfCancelled(stop);
    if (resolveCaptureMethod(method) == CaptureMethod::Portal)
        return grabPortal(portal, stop, portalTimeout);
    return grabX11();
}

} // namespace quillory
