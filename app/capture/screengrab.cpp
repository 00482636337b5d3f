#include "screengrab.h"

#include "cancel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace quillory {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

QString portalName()
{
    return QStringLiteral("截图门户（%1）").arg(kScreenshotInterface);
}

QString graphicalSessionNeeded()
{
    return QStringLiteral("截图需要图形界面会话（X11 或 Wayland 桌面）");
}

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
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        throw CaptureUnavailableError(graphicalSessionNeeded() +
                                      QStringLiteral("：没有可用的 X11 显示"));
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QImage> parts;
    QList<QRect> rects;
    QRect desktop;
    for (QScreen* screen : screens) {
        QImage part = screen->grabWindow(0).toImage();
        if (part.isNull())
            throw Error(QStringLiteral("无法读取屏幕“%1”的画面").arg(screen->name()));
        part.setDevicePixelRatio(1);
        const QRect rect(screen->geometry().topLeft(), part.size());
        parts << part;
        rects << rect;
        desktop |= rect;
    }
    if (parts.isEmpty())
        throw CaptureUnavailableError(graphicalSessionNeeded() + QStringLiteral("：没有屏幕"));

    // Root-window coordinates throughout: what xwininfo and xdotool report.
    desktop = QRect(QPoint(0, 0), desktop.bottomRight());
    DesktopShot shot;
    if (parts.size() == 1 && parts.first().size() == desktop.size()) {
        shot.image = parts.first().convertToFormat(QImage::Format_RGB32);
    } else {
        shot.image = QImage(desktop.size(), QImage::Format_RGB32);
        // Gaps between screens of different sizes stay black.
        shot.image.fill(Qt::black);
        QPainter painter(&shot.image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int i = 0; i < parts.size(); ++i)
            painter.drawImage(rects[i].topLeft(), parts[i]);
    }
    shot.screens = rects;
    return shot;
}

// The portal's request object for a token, as the portal names it from the
// caller's unique bus name; subscribing before the call means a quick answer
// cannot be missed.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

class PortalRequest : public QObject
{
    Q_OBJECT
public:
    explicit PortalRequest(QEventLoop* loop) : m_loop(loop) {}

    bool answered = false;
    uint response = 0;
    QVariantMap results;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& values)
    {
        if (answered)
            return;
        answered = true;
        response = code;
        results = values;
        m_loop->quit();
    }

private:
    QEventLoop* m_loop;
};

bool isInTemporaryFolder(const QString& path)
{
    const QString folder = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !folder.isEmpty() && !file.isEmpty() &&
           file.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

QImage readPortalPicture(const QVariantMap& results)
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isValid() || !uri.isLocalFile())
        throw Error(QStringLiteral("%1返回的不是本地文件：“%2”")
                        .arg(portalName(), visibleText(uri.toDisplayString())));
    const QString path = uri.toLocalFile();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    const QString problem = reader.errorString();
    // The picture is ours alone once read; a copy the desktop keeps for the
    // person (in their pictures folder) is left alone.
    if (isInTemporaryFolder(path))
        QFile::remove(path);
    if (image.isNull())
        throw Error(QStringLiteral("无法读取%1给出的截图“%2”：%3")
                        .arg(portalName(), visibleText(path), problem));
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_RGB32);
}

DesktopShot grabPortal(const std::stop_token& stop, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw CaptureUnavailableError(QStringLiteral("%1不可用：没有 D-Bus 会话总线（%2）。%3")
                                          .arg(portalName(), visibleText(bus.lastError().message()),
                                               graphicalSessionNeeded()));
    throwIfCancelled(stop);

    QEventLoop loop;
    PortalRequest request(&loop);
    const QString token = QStringLiteral("quillory%1")
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QString handle = requestPath(bus, token);
    const auto subscribe = [&](const QString& path) {
        return bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"),
                           &request, SLOT(onResponse(uint, QVariantMap)));
    };
    const auto unsubscribe = [&](const QString& path) {
        bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"),
                       &request, SLOT(onResponse(uint, QVariantMap)));
    };
    subscribe(handle);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kScreenshotInterface, QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), true}};
    call << QString() << options;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(timeout.count())));

    std::optional<QDBusError> callError;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (reply.isError()) {
            callError = reply.error();
            loop.quit();
            return;
        }
        const QString returned = reply.value().path();
        // Older portals name the request their own way.
        if (returned != handle && !request.answered) {
            unsubscribe(handle);
            handle = returned;
            subscribe(handle);
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeout);
    bool stopped = false;
    std::stop_callback onStop(stop, [&] {
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                stopped = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });

    if (!stop.stop_requested())
        loop.exec();
    unsubscribe(handle);

    if (stopped || stop.stop_requested()) {
        // The portal's dialog, if any, goes away with its request.
        if (!request.answered)
            bus.call(QDBusMessage::createMethodCall(kPortalService, handle, kRequestInterface,
                                                    QStringLiteral("Close")),
                     QDBus::NoBlock);
        throw Cancelled();
    }
    if (callError) {
        const QDBusError::ErrorType type = callError->type();
        const QString said =
            visibleText(callError->message().isEmpty() ? callError->name() : callError->message());
        if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject ||
            type == QDBusError::UnknownInterface || type == QDBusError::UnknownMethod)
            throw CaptureUnavailableError(QStringLiteral("%1不可用：%2。%3")
                                              .arg(portalName(), said, graphicalSessionNeeded()));
        if (type == QDBusError::NoReply || type == QDBusError::Timeout)
            throw Error(QStringLiteral("%1在 %2 秒内没有回答")
                            .arg(portalName())
                            .arg(timeout.count() / 1000.0));
        throw Error(QStringLiteral("%1出错：%2").arg(portalName(), said));
    }
    if (!request.answered)
        throw Error(
            QStringLiteral("%1在 %2 秒内没有回答").arg(portalName()).arg(timeout.count() / 1000.0));
    if (request.response == 1)
        throw Cancelled();
    if (request.response != 0)
        throw Error(
            QStringLiteral("%1未能截图（响应 %2）").arg(portalName()).arg(request.response));

    DesktopShot shot;
    shot.image = readPortalPicture(request.results);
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

QString captureMethodName(CaptureMethod method)
{
    switch (method) {
    case CaptureMethod::X11:
        return QStringLiteral("x11");
    case CaptureMethod::Portal:
        return QStringLiteral("portal");
    case CaptureMethod::Auto:
        break;
    }
    return QStringLiteral("auto");
}

CaptureMethod resolveCaptureMethod(CaptureMethod method, const QString& waylandDisplay,
                                   const QString& platformName)
{
    if (method != CaptureMethod::Auto)
        return method;
    const bool wayland = !waylandDisplay.isEmpty() ||
                         platformName.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive);
    return wayland ? CaptureMethod::Portal : CaptureMethod::X11;
}

CaptureMethod resolveCaptureMethod(CaptureMethod method)
{
    const QString platform = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                 ? QGuiApplication::platformName()
                                 : qEnvironmentVariable("QT_QPA_PLATFORM");
    return resolveCaptureMethod(method, qEnvironmentVariable("WAYLAND_DISPLAY"), platform);
}

QList<QRect> screenRectsInPicture(const QList<QRect>& deviceScreens, QSize pictureSize)
{
    QRect desktop;
    for (const QRect& rect : deviceScreens)
        desktop |= rect;
    if (desktop.isEmpty())
        return {QRect(QPoint(0, 0), pictureSize)};
    QList<QRect> rects;
    if (desktop.size() == pictureSize) {
        for (const QRect& rect : deviceScreens)
            rects << rect.translated(-desktop.topLeft());
        return rects;
    }
    const qreal sx = qreal(pictureSize.width()) / desktop.width();
    const qreal sy = qreal(pictureSize.height()) / desktop.height();
    const QRect picture(QPoint(0, 0), pictureSize);
    for (const QRect& rect : deviceScreens) {
        const QPoint from = rect.topLeft() - desktop.topLeft();
        const QPoint topLeft(qRound(from.x() * sx), qRound(from.y() * sy));
        const QPoint end(qRound((from.x() + rect.width()) * sx),
                         qRound((from.y() + rect.height()) * sy));
        rects << QRect(topLeft, end - QPoint(1, 1)).intersected(picture);
    }
    return rects;
}

DesktopShot grabDesktop(CaptureMethod method, const std::stop_token& stop,
                        std::chrono::milliseconds portalTimeout)
{
    throwIfCancelled(stop);
    if (resolveCaptureMethod(method) == CaptureMethod::Portal)
        return grabPortal(stop, portalTimeout);
    return grabX11();
}

} // namespace quillory

#include "screengrab.moc"
