#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace quillory {

// One window per user: the running window listens on a local socket named
// for the user, and a later `quillory --capture` hands its request there
// instead of opening a window of its own.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The socket for this user: quillory.socket in $XDG_RUNTIME_DIR, else in
    // the folder quillory-USER-UID of the temporary folder, which listen()
    // makes with mode 0700.
    static QString defaultName();

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening. A socket left behind by a window that crashed is
    // taken over; false (and the reason in errorString()) when another
    // window listens already or the socket cannot be made. The socket's
    // folder must be the user's own, a real folder (not a symbolic link) that
    // no one else may enter, and the socket, if there is one, theirs too:
    // else another user could answer in the window's place.
    bool listen();
    QString errorString() const { return m_error; }

    // Asks the window listening on name to capture, waiting at most
    // timeoutMs for its acknowledgement; true when it took the request.
    // Nothing is sent unless the listener runs as this user. Blocking: for a
    // process that exits right after.
    static bool handOverCapture(const QString& name = defaultName(), int timeoutMs = 3000);
    // The same, trusting a listener that runs as user instead: lets a test
    // play a window of another user.
    static bool handOverCapture(const QString& name, int timeoutMs, uint user);

Q_SIGNALS:
    // A later process asked for a capture.
    void captureRequested();

private:
    class Connection;

    void onNewConnection();
    void pauseListening();
    void forget(Connection* connection);

    QString m_name;
    QString m_error;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<Connection*> m_connections; // oldest first
};

} // namespace quillory
