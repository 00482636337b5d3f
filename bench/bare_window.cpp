// The yardstick for the window's start-up: a bare Qt main window with a text
// area and a status bar, nothing else. With QUILLORY_PAINT_PROBE set it prints
// "painted NS" (CLOCK_MONOTONIC) once its first paint is done, as the program
// does.

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

class Probe : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, [] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("painted %lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setCentralWidget(new QPlainTextEdit(&window));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(606, 263);
    Probe probe;
    if (qEnvironmentVariableIsSet("QUILLORY_PAINT_PROBE"))
        window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
