/*
 * Polling helpers for tests. waitFor re-runs a check on the calling thread every 10 ms until a
 * deadline. childRuns scans the stat file of each numbered /proc entry and matches the parent pid
 * and a name prefix.
 */
#include "support/processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace quillory::test {

bool waitFor(const std::function<bool()>& check, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Once the deadline has passed the check gets one last try, so a condition that became true
    // during the final sleep still counts as success.
    while (!check()) {
        if (deadline.hasExpired())
            return check();
        QThread::msleep(10);
    }
    return true;
}

bool childRuns(pid_t parent, const QString& program)
{
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype open = line.indexOf(u'(');
        const qsizetype close = line.lastIndexOf(u')');
        // The name in parentheses may itself contain spaces or ')', so the last ')' ends it. Two
        // characters after it the state field starts, which makes rest[1] the parent pid.
        const QStringList rest = line.mid(close + 2).split(u' ');
        if (open >= 0 && program.startsWith(line.mid(open + 1, close - open - 1)) &&
            rest.size() > 1 && rest[1].toLong() == long(parent))
            return true;
    }
    return false;
}

} // namespace quillory::test
