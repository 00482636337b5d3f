/*
 * Takes a screenshot through the desktop portal over D-Bus and returns the bytes of the file it
 * names. askPortal subscribes to the Response signal on the request path it expects and calls
 * Screenshot asynchronously. It then runs a local event loop, which ends on a response, a call
 * error, the deadline or a stop request. PortalRequest keeps the first response, and
 * pictureFromAnswer reads the file the answer's uri names through readPortalPicture. After the
 * loop the outcome is sorted into cancellation, an unavailable portal, a timeout, a refusal or the
 * picture.
 */
#include "capture/screenshotportal.h"

#include "capture/portalpicture.h"

#include "cancel.h"
#include "error.h"
#include "capture.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <optional>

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

// The portal's request object for a token, as the portal names it from the
// caller's unique bus name; subscribing before the call means a quick answer
// cannot be missed.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    // Example: a bus name ":1.42" becomes "1_42", giving …/desktop/request/1_42/ followed by the
    // token.
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Collects the Response signal's code and results, and ends the loop it was given when the first
// one arrives.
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
        // Only the first response counts; a later one, possibly from a resubscribed path, changes
        // nothing.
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

// A desktop of several 8K screens stays well below this.
constexpr qint64 kMaxPictureBytes = qint64(512) << 20;

// The file stays where the portal put it: the desktop may keep it for the
// person, and nothing says it is ours to remove.
QByteArray pictureFromAnswer(const QVariantMap& results)
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isValid() || !uri.isLocalFile())
        throw Error(QStringLiteral("%1返回的不是本地文件：“%2”")
                        .arg(portalName(), visibleText(uri.toDisplayString())));
    const QString path = uri.toLocalFile();
    try {
        return readPortalPicture(path, kMaxPictureBytes);
    } catch (const Error& problem) {
        throw Error(QStringLiteral("无法读取%1给出的截图“%2”：%3")
                        .arg(portalName(), visibleText(path), problem.message()));
    }
}

QByteArray askPortal(const std::stop_token& stop, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw CaptureUnavailableError(QStringLiteral("%1不可用：没有 D-Bus 会话总线（%2）。%3")
                                          .arg(portalName(), visibleText(bus.lastError().message()),
                                               kGraphicalSessionNeeded));
    throwIfCancelled(stop);

    QEventLoop loop;
    PortalRequest request(&loop);
    // Eight zero-padded hex digits from a random number, so each call expects its own request
    // path.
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
    // Subscribing before the call goes out means a response that comes back at once is still
    // caught.
    subscribe(handle);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kScreenshotInterface, QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), true}};
    // An empty parent-window string, then the options: no dialog, modal, and the token the request
    // path was built from.
    call << QString() << options;
    // The D-Bus call uses the same timeout as the deadline timer below.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(timeout.count())));

    std::optional<QDBusError> callError;
    // Only the method's reply is handled here; the picture itself arrives later through Response.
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
    // The stop callback may run on another thread, so it only queues the quit onto the loop's
    // thread; if stop was already requested, the check below skips exec entirely.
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
    // Whichever path is current at the end is unsubscribed, so no signal reaches the request after
    // this function returns.
    unsubscribe(handle);

    // stopped catches a stop delivered through the loop; stop_requested also catches one whose
    // queued quit never ran.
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
        // These errors mean no portal or no Screenshot method exists on the bus, which is reported
        // as capture being unavailable rather than as a failure.
        if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject ||
            type == QDBusError::UnknownInterface || type == QDBusError::UnknownMethod)
            throw CaptureUnavailableError(QStringLiteral("%1不可用：%2。%3")
                                              .arg(portalName(), said, kGraphicalSessionNeeded));
        if (type == QDBusError::NoReply || type == QDBusError::Timeout)
            throw Error(QStringLiteral("%1在 %2 秒内没有回答")
                            .arg(portalName())
                            .arg(timeout.count() / 1000.0));
        throw Error(QStringLiteral("%1出错：%2").arg(portalName(), said));
    }
    // Neither a reply error nor a response arrived, so the deadline ended the loop.
    if (!request.answered)
        throw Error(
            QStringLiteral("%1在 %2 秒内没有回答").arg(portalName()).arg(timeout.count() / 1000.0));
    // Under the portal's response codes, 0 is success and 1 means the person cancelled; any other
    // code is an error.
    if (request.response == 1)
        throw Cancelled();
    if (request.response != 0)
        throw Error(
            QStringLiteral("%1未能截图（响应 %2）").arg(portalName()).arg(request.response));

    return pictureFromAnswer(request.results);
}

} // namespace

// Forwards to askPortal unchanged.
QByteArray takePortalScreenshot(const std::stop_token& stop, std::chrono::milliseconds timeout)
{
    return askPortal(stop, timeout);
}

} // namespace quillory

#include "screenshotportal.moc"
