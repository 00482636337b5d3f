#pragma once

#include "screengrab.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace quillory {

class ScreenOverlay;

// Lets the person pick a region of a frozen desktop picture: one frameless
// full-screen window per screen shows its part of the picture, dimmed, with a
// cross cursor. A drag (left button) shows its rectangle undimmed with its
// size in device pixels, and the release takes it; a click without a drag
// takes the whole screen under the cursor. Esc, a right click or closing a
// window cancels. A drag stays within the screen it began on.
//
// The windows are closed before either signal is emitted, and when the
// overlay is destroyed, so none outlives a failure of whoever owns it.
// Needs a QApplication.
class CaptureOverlay : public QObject
{
    Q_OBJECT
public:
    // shot.screens[i] is shown on QGuiApplication::screens()[i].
    explicit CaptureOverlay(DesktopShot shot, QObject* parent = nullptr);
    ~CaptureOverlay() override;

    // Shows the windows; the one under the cursor takes the keyboard.
    void show();
    // Closes the windows without a signal.
    void close();
    bool isShown() const;

    // The window of each screen, in the order of the screens (for tests and
    // for measuring); empty until show().
    QList<QWidget*> windows() const;

Q_SIGNALS:
    // region is in device pixels of the desktop picture; picture is its copy.
    void regionChosen(const QImage& picture, const QRect& region);
    void cancelled();

private:
    friend class ScreenOverlay;
    void choose(const QRect& region);
    void cancel();

    DesktopShot m_shot;
    QList<QPointer<ScreenOverlay>> m_windows;
    bool m_finished = false;
};

} // namespace quillory
