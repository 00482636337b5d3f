#include "singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

namespace quillory {

namespace {

const QByteArray kCaptureRequest = "capture\n";
const QByteArray kAcknowledgement = "ok\n";
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxRequest = 64;

} // namespace

QString SingleInstance::defaultName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("quillory.socket"));
    QString user = qEnvironmentVariable("USER");
    user.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != QLatin1Char('_'); });
    return QStringLiteral("quillory-%1-%2").arg(user).arg(::getuid());
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen()
{
    if (m_server && m_server->isListening())
        return true;
    delete m_server;
    m_server = nullptr;
    // Listening replaces a socket file that is there, so ask first whether a
    // window answers on it; nobody answering means a crashed window left it.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(1000)) {
        m_error = QStringLiteral("已有一个 Quillory 窗口在运行（%1）").arg(m_name);
        return false;
    }
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    // Only this user may connect, wherever the socket lies.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (m_server->listen(m_name))
        return true;
    m_error = QStringLiteral("无法监听本地套接字“%1”：%2").arg(m_name, m_server->errorString());
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its line is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest);
            if (line == kCaptureRequest) {
                socket->write(kAcknowledgement);
                socket->flush();
                Q_EMIT captureRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::handOverCapture(const QString& name, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kCaptureRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(kMaxRequest) == kAcknowledgement;
}

} // namespace quillory
