// A window that, on F4, hides itself, grabs the desktop and shows the
// selection overlay, as the program's window will; prints "overlay MS" (key
// event to the overlay's first frame) and, once it is back, "ready".
// Driven by bench/capture-overlay.sh.

#include "capture/captureoverlay.h"
#include "capture/screengrab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

using namespace quillory;

namespace {

class Window : public QWidget
{
public:
    Window() { resize(480, 320); }

protected:
    void showEvent(QShowEvent*) override
    {
        QTimer::singleShot(0, this, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_F4 || m_overlay)
            return;
        m_clock.start();
        hide();
        m_overlay = std::make_unique<CaptureOverlay>(grabDesktop(CaptureMethod::X11));
        m_overlay->show();
        for (QWidget* window : m_overlay->windows())
            window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // The frame is on screen once the paint has been flushed, after the
        // event that carried it.
        if (event->type() == QEvent::Paint && m_clock.isValid())
            QTimer::singleShot(0, this, [this] {
                if (!m_clock.isValid())
                    return;
                std::printf("overlay %.2f\n", m_clock.nsecsElapsed() / 1e6);
                std::fflush(stdout);
                m_clock.invalidate();
                m_overlay.reset();
                show();
                activateWindow();
            });
        return false;
    }

private:
    QElapsedTimer m_clock;
    std::unique_ptr<CaptureOverlay> m_overlay;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window;
    window.show();
    window.activateWindow();
    return app.exec();
}
