#pragma once

// The fake screenshot portal (fake-screenshot-portal.py) on the test desktop's
// session bus, for the tests that run in scripts/test-capture-session.sh.
// QUILLORY_FAKE_PORTAL is the script's path, defined for those tests.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quillory::test {

// Waits, at most ms, for a line of the process's output that starts with
// prefix; empty when none came.
inline QString waitForLine(QProcess& process, const QString& prefix, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(50);
    }
    return {};
}

// The fake portal, started for one case and ended with it.
class FakePortal
{
public:
    explicit FakePortal(const QString& mode, const QString& png = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The Debian interpreter, whose D-Bus and GLib modules the fake uses.
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(QUILLORY_FAKE_PORTAL), mode, png});
        m_ready = !waitForLine(m_process, QStringLiteral("ready")).isEmpty();
    }
    ~FakePortal()
    {
        m_process.closeWriteChannel();
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() const { return m_ready; }
    QProcess& process() { return m_process; }
    // Everything it printed since it was ready.
    QString output()
    {
        m_seen += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_seen;
    }

private:
    QProcess m_process;
    QString m_seen;
    bool m_ready = false;
};

} // namespace quillory::test
