#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace quillory {

// Installed on a window when QUILLORY_PAINT_PROBE is set: prints "painted NS"
// (CLOCK_MONOTONIC) once the window's first paint is done, the start-up
// benchmark's finishing line. Header-only, so the benchmark's bare window
// uses the very same probe without linking the program.
class PaintProbe : public QObject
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

} // namespace quillory
