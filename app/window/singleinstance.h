#pragma once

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
    // The socket for this user: quillory.socket in $XDG_RUNTIME_DIR (a
    // folder only the user can enter), else quillory-USER-UID in the
    // temporary folder; connections of other users are refused.
    static QString defaultName();

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening. A socket left behind by a window that crashed is
    // taken over; false (and the reason in errorString()) when another
    // window listens already or the socket cannot be made.
    bool listen();
    QString errorString() const { return m_error; }

    // Asks the window listening on name to capture, waiting at most
    // timeoutMs for its acknowledgement; true when it took the request.
    // Blocking: for a process that exits right after.
    static bool handOverCapture(const QString& name = defaultName(), int timeoutMs = 3000);

Q_SIGNALS:
    // A later process asked for a capture.
    void captureRequested();

private:
    void onNewConnection();

    QString m_name;
    QString m_error;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quillory
