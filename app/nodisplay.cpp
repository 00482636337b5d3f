#include "nodisplay.h"

#include <QMutex>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace quillory {

namespace {

QMutex heldMutex;
QStringList heldMessages;
HeldStartupMessages::NoDisplayReport noDisplayReport = nullptr;
QtMessageHandler previousHandler = nullptr;

void writeHeld()
{
    QMutexLocker lock(&heldMutex);
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fflush(stderr);
    heldMessages.clear();
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        noDisplayReport();
        std::_Exit(2);
    }
    {
        QMutexLocker lock(&heldMutex);
        heldMessages << qFormatLogMessage(type, context, message);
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
    if (stopHolding())
        writeHeld();
}

void HeldStartupMessages::drop()
{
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
