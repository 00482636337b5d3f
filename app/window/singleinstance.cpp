#include "singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
// A real client writes its line as soon as it connects: a connection flood
// is held to a few connections read at once and a short life each, so the
// window neither spins nor runs out of descriptors.
constexpr int kBacklog = 16;
constexpr qsizetype kMaxConnections = 16;
constexpr int kIdleTimeoutMs = 2000;
// Connections taken per wake-up, so that a stream of them still lets the
// window paint and answer.
constexpr int kAcceptsPerWakeUp = 64;
// Out of descriptors: how long the listener rests instead of spinning on a
// connection it cannot take.
constexpr int kOutOfDescriptorsPauseMs = 200;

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

int connectTo(const QString& name, int timeoutMs)
{
    sockaddr_un address;
    if (!socketAddress(name, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A listener whose backlog is full makes connect wait; this bounds it.
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<uid_t> peerUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    pollfd entry{fd, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, int(deadline.remainingTime()));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why folder may not hold the socket, or empty: in a folder others can
// write to, another user could put a listener of their own.
QString folderProblem(const QByteArray& folder)
{
    struct stat info;
    if (::lstat(folder.constData(), &info) != 0)
        return systemError();
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("它是符号链接");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("它不是文件夹");
    if (info.st_uid != ::getuid())
        return QStringLiteral("它不属于当前用户");
    if (info.st_mode & 077)
        return QStringLiteral("其他用户也能进入（权限为 %1，应为 0700）")
            .arg(uint(info.st_mode & 0777), 4, 8, QLatin1Char('0'));
    return {};
}

} // namespace

// One client's connection: reads its line, answers the request, closes.
class SingleInstance::Connection : public QObject
{
public:
    Connection(int fd, SingleInstance* owner)
        : QObject(owner), m_owner(owner), m_fd(fd), m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Connection::onReadable);
        QTimer::singleShot(kIdleTimeoutMs, this, &Connection::finish);
    }
    ~Connection() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

    void onReadable()
    {
        if (m_done)
            return;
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
        const bool request = m_line == kCaptureRequest;
        if (request)
            ::send(m_fd, kAcknowledgement.constData(), size_t(kAcknowledgement.size()),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
        SingleInstance* const owner = m_owner;
        finish();
        if (request)
            Q_EMIT owner->captureRequested();
    }

private:
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_notifier.setEnabled(false);
        m_owner->forget(this);
        deleteLater();
    }

    SingleInstance* m_owner;
    int m_fd;
    QSocketNotifier m_notifier;
    QByteArray m_line;
    bool m_done = false;
};

QString SingleInstance::defaultName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("quillory.socket"));
    QString user = qEnvironmentVariable("USER");
    user.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != QLatin1Char('_'); });
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("quillory-%1-%2/quillory.socket").arg(user).arg(::getuid()));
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
    sockaddr_un address;
    if (!socketAddress(m_name, &address)) {
        m_error = QStringLiteral("本地套接字的路径“%1”过长").arg(m_name);
        return false;
    }
    const QString folder = QFileInfo(m_name).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::mkdir(nativeFolder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        m_error = QStringLiteral("无法创建本地套接字的文件夹“%1”：%2").arg(folder, systemError());
        return false;
    }
    if (const QString problem = folderProblem(nativeFolder); !problem.isEmpty()) {
        m_error = QStringLiteral("本地套接字的文件夹“%1”不安全：%2；为防其他用户冒充窗口，"
                                 "不在这里监听")
                      .arg(folder, problem);
        return false;
    }
    // Binding needs the name free, so ask first whether a window answers on
    // it; nobody answering means a crashed window left it behind.
    if (const int probe = connectTo(m_name, kIdleTimeoutMs); probe >= 0) {
        ::close(probe);
        m_error = QStringLiteral("已有一个 Quillory 窗口在运行（%1）").arg(m_name);
        return false;
    }
    struct stat left;
    if (::lstat(address.sun_path, &left) == 0) {
        if (!S_ISSOCK(left.st_mode) || left.st_uid != ::getuid()) {
            m_error = QStringLiteral("“%1”已存在，但不是当前用户的套接字").arg(m_name);
            return false;
        }
        ::unlink(address.sun_path);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kBacklog) != 0) {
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
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseListening();
            return;
        }
        // Only this user, whoever else reaches the socket.
        if (peerUser(client) != ::getuid()) {
            ::close(client);
            continue;
        }
        // The oldest is the likeliest idle one: a real client has its line
        // there by the time it is taken.
        if (m_connections.size() >= kMaxConnections)
            delete m_connections.takeFirst();
        auto* connection = new Connection(client, this);
        m_connections.append(connection);
        connection->onReadable();
    }
}

void SingleInstance::pauseListening()
{
    m_notifier->setEnabled(false);
    QTimer::singleShot(kOutOfDescriptorsPauseMs, this, [this] { m_notifier->setEnabled(true); });
}

void SingleInstance::forget(Connection* connection)
{
    m_connections.removeOne(connection);
}

bool SingleInstance::handOverCapture(const QString& name, int timeoutMs)
{
    return handOverCapture(name, timeoutMs, ::getuid());
}

bool SingleInstance::handOverCapture(const QString& name, int timeoutMs, uint user)
{
    const QDeadlineTimer deadline(timeoutMs);
    const int fd = connectTo(name, timeoutMs);
    if (fd < 0)
        return false;
    bool taken = false;
    // Another user's listener would take the request and answer "ok" with
    // nothing captured; it hears nothing.
    if (peerUser(fd) == user &&
        ::send(fd, kCaptureRequest.constData(), size_t(kCaptureRequest.size()), MSG_NOSIGNAL) ==
            kCaptureRequest.size()) {
        QByteArray answer;
        char buffer[16];
        while (!answer.contains('\n') && answer.size() <= kMaxRequest &&
               waitFor(fd, POLLIN, deadline)) {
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
