#pragma once

#include "capture/screengrab.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

class QWidget;

namespace quillory {

class CaptureOverlay;

// The window's 截图识别: hides the window, grabs every screen, and lets the
// person choose a region of the frozen picture in the overlay. The window is
// shown and activated again however it ends; the overlay never outlives a
// failure. Knows nothing of recognitions: the chosen region leaves as PNG
// bytes, held in memory only.
class ScreenCapture : public QObject
{
    Q_OBJECT
public:
    // method is asked at each capture (the settings may have changed);
    // portal is used when it resolves to the screenshot portal.
    ScreenCapture(QWidget* window, std::function<CaptureMethod()> method, PortalScreenshot portal,
                  QObject* parent = nullptr);
    ~ScreenCapture() override;

    // From the window's hiding until the overlay has closed.
    bool isActive() const { return m_state != State::Idle; }
    // Starts a capture; while one is under way (a second F4), ends it as a
    // cancel.
    void toggle();
    // Ends a capture under way; the window comes back unchanged.
    void cancel();

    // The overlay's windows while it is shown (for tests).
    QList<QWidget*> overlayWindows() const;

Q_SIGNALS:
    // The overlay is up, its windows shown.
    void overlayShown();
    // The chosen region, PNG-encoded; the window is back.
    void regionChosen(const QByteArray& png);
    // Esc, a right click, a second F4, or the person declined in the portal.
    void cancelled();
    // The grab failed; message is for the default error report.
    void failed(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { Idle, Hiding, Grabbing, Choosing };
    void grab();
    void end();
    void restoreWindow();

    QPointer<QWidget> m_window;
    std::function<CaptureMethod()> m_method;
    PortalScreenshot m_portal;
    State m_state = State::Idle;
    std::stop_source m_stop;
    std::unique_ptr<CaptureOverlay> m_overlay;
};

} // namespace quillory
