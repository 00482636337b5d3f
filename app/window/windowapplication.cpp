#include "window/windowapplication.h"

#include "signalstop.h"
#include "error.h"
#include "nodisplay.h"
#include "settings/settings.h"
#include "window/mainwindow.h"
#include "window/messageboxes.h"
#include "window/paintprobe.h"
#include "window/pngicon.h"
#include "window/singleinstance.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>

namespace quillory {

namespace {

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
    const QString named = displaysNamed();
    if (named.isEmpty())
        return "no display (DISPLAY/WAYLAND_DISPLAY not set)";
    return "no usable display (could not connect to " + named.toStdString() + ")";
}

void reportWindowNoDisplay()
{
    reportNoDisplay(noDisplayReason());
}

bool displayMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

} // namespace

bool applyStyleSheet(const QString& path)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QFile file(path);
    const QString sheet =
        file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (app && !sheet.trimmed().isEmpty()) {
        app->setStyleSheet(sheet);
        return true;
    }
    QMessageBox box(QMessageBox::Critical, kApplicationTitle,
                    QStringLiteral("Style 'Metropolis UI Green' not found"), QMessageBox::Close);
    box.exec();
    return false;
}

bool WindowApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUncaught(errorText(std::current_exception()));
        return false;
    }
}

void reportUncaught(const QString& message)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget)) {
            window->messageBoxes().errorReport(message);
            return;
        }
    }
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, errorReportText(message),
                    QMessageBox::Ok);
    box.exec();
}

void installQtTranslations()
{
    // Qt's own texts (dialog buttons, the file dialogs) follow the desktop's
    // language; the program's own texts are Chinese in every locale.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(translator.release());
}

void setUpApplication()
{
    // The main window is a top-level window, so it has its own taskbar entry.
    // No display name is set: Qt would append it to every caption that does
    // not end with it ("标题 — Quillory"). The window sets its caption itself,
    // and the desktop entry names the program for the taskbar.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillory"));
    QApplication::setWindowIcon(pngIcon(QStringLiteral(":/icons/quillory.png")));
    installQtTranslations();
}

int runWindow(int& argc, char** argv, const Settings& settings, const QString& settingsProblem,
              bool captureAtStart)
{
    if (!platformChosen(argc, argv) && displayMissing()) {
        reportNoDisplay(noDisplayReason());
        return 2;
    }
    // SIGTERM or Ctrl+C closes the window as its close button does, so that
    // it cleans up (the one-window socket); a second one ends it at once.
    // Made before Qt starts a thread, so that the signals come to it alone.
    SignalStop signals;
    signals.exitOnSecondSignal();
    HeldStartupMessages held(reportWindowNoDisplay);
    WindowApplication app(argc, argv);
    held.release();
    const std::stop_callback quitOnSignal(signals.token(), [&app] {
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });

    // Nothing may end the program before its window is up: a failure on the
    // way is reported in the window (or, without one, in a box of its own).
    QString startupProblem;
    try {
        setUpApplication();
        applyStyleSheet();
    } catch (...) {
        startupProblem = errorText(std::current_exception());
    }

    std::unique_ptr<MainWindow> form;
    try {
        form = std::make_unique<MainWindow>(settings);
    } catch (...) {
        reportUncaught(errorText(std::current_exception()));
        return 1;
    }
    PaintProbe probe;
    if (qEnvironmentVariableIsSet("QUILLORY_PAINT_PROBE"))
        form->installEventFilter(&probe);
    // Another window of this user keeps the socket, or it is not safe to
    // make: this one works without, and says why.
    SingleInstance instance;
    if (instance.listen())
        QObject::connect(&instance, &SingleInstance::captureRequested, form.get(),
                         &MainWindow::captureScreen);
    else
        std::fputs(qUtf8Printable(QStringLiteral("quillory: %1\n").arg(instance.errorString())),
                   stderr);
    if (captureAtStart)
        QTimer::singleShot(0, form.get(), &MainWindow::captureScreen);
    else
        form->show();
    for (const QString& problem : {startupProblem, settingsProblem})
        if (!problem.isEmpty())
            QTimer::singleShot(0, form.get(), [form = form.get(), problem] {
                form->messageBoxes().errorReport(problem);
            });
    return app.exec();
}

} // namespace quillory
