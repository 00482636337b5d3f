#include "startup.h"

#include "mainwindow.h"
#include "settings.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillory {

namespace {

const QString kStyleName = QStringLiteral("Metropolis UI Green");

void reportNoDisplay(const std::string& reason)
{
    std::fprintf(stderr,
                 "quillory: cannot open the window: %s. Use 'quillory speech FILE' or "
                 "'quillory picture FILE' on the command line.\n",
                 reason.c_str());
    std::fflush(stderr);
}

std::string noDisplayReason()
{
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty() && wayland.isEmpty())
        return "no display (DISPLAY/WAYLAND_DISPLAY not set)";
    QByteArrayList tried;
    if (!display.isEmpty())
        tried << "DISPLAY=" + display;
    if (!wayland.isEmpty())
        tried << "WAYLAND_DISPLAY=" + wayland;
    return "no usable display (could not connect to " + tried.join(", ").toStdString() + ")";
}

bool platformChosen(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

bool displayMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

// What QApplication's construction logs is held back, so that a platform
// plugin that cannot start is reported in one line instead of Qt's dump.
QMutex heldMutex;
QStringList heldMessages;

void releaseHeldMessages()
{
    QMutexLocker lock(&heldMutex);
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fflush(stderr);
    heldMessages.clear();
}

void holdStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        reportNoDisplay(noDisplayReason());
        // Mid-construction: run no destructors, just leave.
        std::_Exit(2);
    }
    {
        QMutexLocker lock(&heldMutex);
        heldMessages << qFormatLogMessage(type, context, message);
    }
    if (type == QtFatalMsg)
        releaseHeldMessages(); // Qt aborts on return
}

} // namespace

bool TrySetStyle(const QString& name)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QString slug = name.trimmed().toLower();
    slug.replace(u' ', u'-');
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9-]+$"));
    if (!app || !plain.match(slug).hasMatch())
        return false;
    QFile file(QStringLiteral(":/style/") + slug + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString sheet = QString::fromUtf8(file.readAll());
    if (sheet.trimmed().isEmpty())
        return false;
    app->setStyleSheet(sheet);
    return true;
}

QString styleNotFoundText(const QString& name)
{
    return QStringLiteral("Style '%1' not found").arg(name);
}

void applyStyle(const QString& name)
{
    if (TrySetStyle(name))
        return;
    QMessageBox box(QMessageBox::Critical, QString(), styleNotFoundText(name), QMessageBox::Close);
    box.exec();
}

int runWindow(int& argc, char** argv, const Settings& settings, const QString& settingsProblem)
{
    // Debug builds report leaked memory at exit: the build links them with
    // AddressSanitizer, so there is nothing to switch on here.

    if (!platformChosen(argc, argv) && displayMissing()) {
        reportNoDisplay(noDisplayReason());
        return 2;
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdStartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    releaseHeldMessages();

    // The main window is a top-level window, so it has its own taskbar entry.

    applyStyle(kStyleName);

    // The application's name stays the program's ("quillory", as in the desktop
    // entry); the title is the display name. The window caption already ends
    // with it, so the platform appends nothing.
    QApplication::setApplicationDisplayName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("quillory"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillory.png")));

    TForm1 form(settings);
    form.show();
    if (!settingsProblem.isEmpty())
        QTimer::singleShot(0, &form,
                           [&form, settingsProblem] { form.showErrorReport(settingsProblem); });
    return app.exec();
}

} // namespace quillory
