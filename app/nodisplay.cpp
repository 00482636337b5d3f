/*
 * Holds back what Qt logs by installing a message handler that copies each message and its context
 * into owned byte arrays, until HeldStartupMessages releases or drops them. Release replays the
 * kept messages through the handler that was installed before; drop discards them. A fatal message
 * that mentions the platform plugin instead calls the stored report and exits with 2. The handler
 * and the class share file-level state guarded by one mutex, so only one holder can work at a
 * time.
 */
#include "nodisplay.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <cstdlib>

namespace quillory {

namespace {

// A message as Qt gave it, kept to be passed on later.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QMutex heldMutex;
QList<HeldMessage> heldMessages;
HeldStartupMessages::NoDisplayReport noDisplayReport = nullptr;
QtMessageHandler previousHandler = nullptr;

// To the handler that was there before: Qt's own, or the command line's,
// which names the program on every line.
void writeHeld()
{
    QMutexLocker lock(&heldMutex);
    for (const HeldMessage& held : std::as_const(heldMessages)) {
        const auto text = [](const QByteArray& kept) {
            // A null array is replayed as a null pointer rather than an empty string, so a context
            // that had no file or function still has none.
            return kept.isNull() ? nullptr : kept.constData();
        };
        const QMessageLogContext context(text(held.file), held.line, text(held.function),
                                         text(held.category));
        // Messages are replayed in the order they arrived.
        previousHandler(held.type, context, held.text);
    }
    heldMessages.clear();
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        noDisplayReport();
        // This leaves while the application is still being constructed, running no destructors and
        // no atexit handlers.
        std::_Exit(2);
    }
    {
        QMutexLocker lock(&heldMutex);
        heldMessages.push_back(
            {type, context.file, context.line, context.function, context.category, message});
    }
    if (type == QtFatalMsg)
        writeHeld(); // Qt aborts on return
}

} // namespace

bool platformChosen(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

QString displaysNamed()
{
    QStringList named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name))
            named << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    return named.join(QStringLiteral(", "));
}

HeldStartupMessages::HeldStartupMessages(NoDisplayReport noDisplay)
{
    noDisplayReport = noDisplay;
    previousHandler = qInstallMessageHandler(holdMessage);
}

HeldStartupMessages::~HeldStartupMessages()
{
    release();
}

void HeldStartupMessages::release()
{
    // After a drop or an earlier release, stopHolding returns false, so nothing is written twice.
    if (stopHolding())
        writeHeld();
}

void HeldStartupMessages::drop()
{
    // The mutex is taken only after the previous handler is back, so later messages do not wait on
    // it.
    if (!stopHolding())
        return;
    QMutexLocker lock(&heldMutex);
    heldMessages.clear();
}

bool HeldStartupMessages::stopHolding()
{
    if (!m_holding)
        return false;
    m_holding = false;
    qInstallMessageHandler(previousHandler);
    return true;
}

} // namespace quillory
