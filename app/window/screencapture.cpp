/*
 * Runs the window's screen capture as a small state machine: Idle, Hiding, Grabbing, Choosing.
 * toggle() hides the window, waits for it to leave the screen, then grab() takes the desktop
 * picture. The picture goes to a CaptureOverlay, where the person picks a region. Every ending
 * passes through end(), which returns the state to Idle, schedules the overlay's deletion and
 * shows the window again before any result signal is emitted. A stop source lets cancel() cut a
 * portal wait short.
 */
#include "window/screencapture.h"

#include "cancel.h"
#include "capture/captureoverlay.h"
#include "error.h"

#include <QBuffer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace quillory {

namespace {

// How long a window manager may take to take the window's frame off the
// screen (and the windows below to repaint) before the grab.
constexpr int kHideSettleMs = 100;

} // namespace

ScreenCapture::ScreenCapture(QWidget* window, std::function<CaptureMethod()> method,
                             PortalScreenshot portal, QObject* parent)
    : QObject(parent), m_window(window), m_method(std::move(method)), m_portal(std::move(portal))
{
}

ScreenCapture::~ScreenCapture()
{
    // A grab still waiting on the portal sees the stop and ends.
    m_stop.request_stop();
}

QList<QWidget*> ScreenCapture::overlayWindows() const
{
    return m_overlay ? m_overlay->windows() : QList<QWidget*>();
}

void ScreenCapture::toggle()
{
    if (isActive()) {
        cancel();
        return;
    }
    // Fresh for each capture, since a previous cancel may have used the old one.
    m_stop = std::stop_source();
    const bool wasShown = m_window && m_window->isVisible() && !m_window->isMinimized();
    if (m_window)
        m_window->hide();
    m_state = State::Hiding;
    // A window that was not on screen needs no settle time. The check drops the grab if the
    // capture was cancelled while hiding, because cancel() set the state back to Idle.
    QTimer::singleShot(wasShown ? kHideSettleMs : 0, this, [this] {
        if (m_state == State::Hiding)
            grab();
    });
}

void ScreenCapture::cancel()
{
    switch (m_state) {
    case State::Idle:
        return;
    case State::Grabbing:
        // The portal's wait ends and grab() reports the stop.
        m_stop.request_stop();
        return;
    case State::Hiding:
    case State::Choosing:
        end();
        Q_EMIT cancelled();
        return;
    }
}

void ScreenCapture::grab()
{
    m_state = State::Grabbing;
    DesktopShot shot;
    try {
        // Runs synchronously, and it may wait on the portal; the method is asked afresh each time
        // because the settings may have changed.
        shot =
            grabDesktop(m_method ? m_method() : CaptureMethod::Auto, m_portal, m_stop.get_token());
    } catch (const Cancelled&) {
        // A stop, or the person declining in the portal, counts as a cancel and not as a failure.
        end();
        Q_EMIT cancelled();
        return;
    } catch (...) {
        // The message is taken while the exception is still current, before end() runs any other
        // code.
        const QString message = errorText(std::current_exception());
        end();
        Q_EMIT failed(message);
        return;
    }
    if (m_state != State::Grabbing)
        return; // ended while the portal was asked
    m_state = State::Choosing;
    m_overlay = std::make_unique<CaptureOverlay>(std::move(shot));
    connect(m_overlay.get(), &CaptureOverlay::cancelled, this, &ScreenCapture::cancel);
    connect(m_overlay.get(), &CaptureOverlay::regionChosen, this, [this](const QImage& picture) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Encoded before end() so the picture the overlay emitted is still in hand. end() only
        // schedules the overlay's deletion and brings the window back before either signal goes
        // out.
        const bool encoded = picture.save(&buffer, "PNG");
        end();
        if (encoded)
            Q_EMIT regionChosen(png);
        else
            Q_EMIT failed(QStringLiteral("无法编码截取的区域（%1 × %2）")
                              .arg(picture.width())
                              .arg(picture.height()));
    });
    m_overlay->show();
    for (QWidget* window : m_overlay->windows())
        window->installEventFilter(this);
    Q_EMIT overlayShown();
}

bool ScreenCapture::eventFilter(QObject* watched, QEvent* event)
{
    // F4 over the overlay ends it, as it started it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F4 &&
        m_state == State::Choosing) {
        cancel();
        // Swallowed, so the overlay never also sees the key.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ScreenCapture::end()
{
    // Set first, so a grab returning after this sees that the capture ended.
    m_state = State::Idle;
    if (m_overlay) {
        m_overlay->close();
        // Not here: the overlay may be the one emitting.
        m_overlay.release()->deleteLater();
    }
    restoreWindow();
}

void ScreenCapture::restoreWindow()
{
    // The QPointer is null once the window has been destroyed.
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace quillory
