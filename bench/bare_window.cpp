// The yardstick for the window's start-up: a bare Qt main window with a text
// area and a status bar, nothing else. With QUILLORY_PAINT_PROBE set it prints
// "painted NS" (CLOCK_MONOTONIC) once its first paint is done, as the program
// does.

#include "window/paintprobe.h"

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setCentralWidget(new QPlainTextEdit(&window));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(606, 263);
    quillory::PaintProbe probe;
    if (qEnvironmentVariableIsSet("QUILLORY_PAINT_PROBE"))
        window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
