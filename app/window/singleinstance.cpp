#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillory {

namespace {

// A plain AF_UNIX socket: QtNetwork would cost the window's start-up more
// than this whole exchange is worth.
const QByteArray kCaptureRequest = "capture\n";
const QByteArray kAcknowledgement = "ok\n";
// A request is one short line; anything longer is not ours.
constexpr qsizetype kMaxRequest = 64;
constexpr int kClientTimeoutMs = 5000;

bool socketAddress(const QString& name, sockaddr_un* address)
{
    const QByteArray path = QFile::encodeName(name);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

int connectTo(const QString& name)
{
    sockaddr_un address;
    if (!socketAddress(name, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A local connect succeeds or fails at once (no listener, or a full backlog).
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One client's connection: reads its line, answers the request, closes.
class Client : public QObject
{
public:
    Client(int fd, SingleInstance* owner)
        : QObject(owner), m_fd(fd), m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Client::onReadable);
        // A client that never finishes its line is dropped.
        QTimer::singleShot(kClientTimeoutMs, this, [this] { deleteLater(); });
    }
    ~Client() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

    std::function<void()> onRequest;

private:
    void onReadable()
    {
        char buffer[kMaxRequest + 1];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0) {
            finish();
            return;
        }
        m_line.append(buffer, got);
        const qsizetype end = m_line.indexOf('\n');
        if (end < 0) {
            if (m_line.size() > kMaxRequest)
                finish();
            return;
        }
        if (m_line == kCaptureRequest) {
            ::send(m_fd, kAcknowledgement.constData(), size_t(kAcknowledgement.size()),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
            if (onRequest)
                onRequest();
        }
        finish();
    }
    void finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QByteArray m_line;
};

} // namespace

QString SingleInstance::defaultName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("quillory.socket"));
    QString user = qEnvironmentVariable("USER");
    user.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != QLatin1Char('_'); });
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("quillory-%1-%2").arg(user).arg(::getuid()));
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name))
{
}

SingleInstance::~SingleInstance()
{
    if (m_fd < 0)
        return;
    delete m_notifier;
    ::close(m_fd);
    QFile::remove(m_name);
}

bool SingleInstance::listen()
{
    if (m_fd >= 0)
        return true;
    // Binding needs the name free, so ask first whether a window answers on
    // it; nobody answering means a crashed window left it behind.
    if (const int probe = connectTo(m_name); probe >= 0) {
        ::close(probe);
        m_error = QStringLiteral("已有一个 Quillory 窗口在运行（%1）").arg(m_name);
        return false;
    }
    sockaddr_un address;
    if (!socketAddress(m_name, &address)) {
        m_error = QStringLiteral("本地套接字的路径“%1”过长").arg(m_name);
        return false;
    }
    struct stat left;
    if (::lstat(address.sun_path, &left) == 0 && S_ISSOCK(left.st_mode) &&
        left.st_uid == ::getuid())
        ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
        m_error = QStringLiteral("无法监听本地套接字“%1”：%2").arg(m_name, systemError());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection()
{
    for (;;) {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Only this user: the folder may let others reach the socket.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::getuid()) {
            ::close(client);
            continue;
        }
        auto* connection = new Client(client, this);
        QPointer<SingleInstance> self(this);
        connection->onRequest = [self] {
            if (self)
                Q_EMIT self->captureRequested();
        };
    }
}

bool SingleInstance::handOverCapture(const QString& name, int timeoutMs)
{
    const int fd = connectTo(name);
    if (fd < 0)
        return false;
    bool taken = false;
    if (::send(fd, kCaptureRequest.constData(), size_t(kCaptureRequest.size()), MSG_NOSIGNAL) ==
        kCaptureRequest.size()) {
        QByteArray answer;
        char buffer[16];
        while (!answer.contains('\n') && answer.size() <= kMaxRequest &&
               waitFor(fd, POLLIN, timeoutMs)) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, got);
        }
        taken = answer == kAcknowledgement;
    }
    ::close(fd);
    return taken;
}

} // namespace quillory
