/*
 * Shows a frozen desktop picture across one frameless window per screen and turns a drag or a
 * click in one of them into a rectangle of the whole picture. CaptureOverlay::show cuts the shot
 * into per-screen parts. Each ScreenOverlay keeps its part and that part's offset, maps mouse
 * positions from logical widget coordinates to device pixels of its part, and reports through the
 * friend calls choose or cancel. Both of those set m_finished first, so until the next show only
 * the first outcome emits a signal. Then close closes every window quietly and deletes it later.
 */
#include "captureoverlay.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleHints>
#include <QWidget>

namespace quillory {

// One screen's window: its part of the desktop picture, in device pixels.
class ScreenOverlay : public QWidget
{
public:
    // A parentless top-level window sized to the screen's logical geometry. partRect is where part
    // lies in the whole picture, and its offset is added back to every selection before it reaches
    // the owner.
    ScreenOverlay(CaptureOverlay* owner, QScreen* screen, QImage part, QRect partRect)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          m_owner(owner), m_part(std::move(part)), m_partRect(partRect)
    {
        // paintEvent covers every pixel with the picture, so Qt need not clear the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        // With tracking off, mouseMoveEvent arrives only while a button is held, which is the only
        // time a drag needs it.
        setMouseTracking(false);
        setCursor(Qt::CrossCursor);
        setFocusPolicy(Qt::StrongFocus);
        setWindowTitle(QStringLiteral("截图识别"));
        setScreen(screen);
        setGeometry(screen->geometry());
    }

    // Ends without telling the owner (it is the one closing).
    void closeQuietly()
    {
        // Set before close() so closeEvent does not call cancel. Without it, a close() from show()
        // or from the owner's destructor would emit cancelled while m_finished is still false.
        m_quiet = true;
        // Undoes the grabKeyboard that show() gives the window under the cursor.
        releaseKeyboard();
        close();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The device-pixel part is drawn into the logical rect, so at a scale of 2 every picture
        // pixel maps to half a logical pixel; smoothing off keeps those pixels sharp.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect(), m_part);
        // Everything except the selection is dimmed. The device-pixel selection is mapped back to
        // logical coordinates so that it lines up with the scaled picture.
        QRegion dim(rect());
        QRectF shown;
        if (m_dragging && !m_selection.isEmpty()) {
            shown = toLogical(m_selection);
            dim -= shown.toAlignedRect();
        }
        painter.setClipRegion(dim);
        painter.fillRect(rect(), QColor(0, 0, 0, 110));
        painter.setClipping(false);
        if (shown.isEmpty())
            return;
        painter.setPen(QPen(QColor(0, 174, 255), 1));
        // Shrunk by one so that the 1-pixel pen stays inside the selected area.
        painter.drawRect(shown.adjusted(0, 0, -1, -1));
        const QString size =
            QStringLiteral("%1 × %2").arg(m_selection.width()).arg(m_selection.height());
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        const QRect text = painter.fontMetrics().boundingRect(size).adjusted(-5, -3, 5, 3);
        // The label sits 4 pixels above the selection. When that would cross the window's top, as
        // for a selection starting at y = 0, it moves inside the selection at an offset of (4,4).
        QPoint at = shown.topLeft().toPoint() - QPoint(0, text.height() + 4);
        if (at.y() < 0)
            at = shown.topLeft().toPoint() + QPoint(4, 4);
        const QRect label(at, text.size());
        painter.fillRect(label, QColor(0, 0, 0, 180));
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignCenter, size);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // A right click cancels the whole overlay at any time, even in the middle of a drag.
        if (event->button() == Qt::RightButton) {
            m_owner->cancel();
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        m_pressed = event->position();
        // Cleared so that paintEvent does not show the previous rectangle before the first move
        // arrives.
        m_selection = {};
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_dragging)
            return;
        const QRect before = m_selection;
        m_selection = selectionTo(event->position());
        // Moves that round to the same device pixels cause no repaint.
        if (m_selection != before)
            update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!m_dragging || event->button() != Qt::LeftButton)
            return;
        m_dragging = false;
        const QPointF moved = event->position() - m_pressed;
        // A release that has moved less than the platform's drag distance (Manhattan length)
        // counts as a click and takes the whole part of this screen.
        const bool click =
            moved.manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
        const QRect chosen =
            click ? QRect(QPoint(0, 0), m_part.size()) : selectionTo(event->position());
        // A drag that rounds to zero width or height also takes the whole screen. For example,
        // from (10,20) to (60,20) gives a 50×0 rectangle.
        if (chosen.isEmpty())
            m_owner->choose(m_partRect);
        else
            m_owner->choose(chosen.translated(m_partRect.topLeft()));
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            m_owner->cancel();
        else
            QWidget::keyPressEvent(event);
    }

    // Reached when the window is closed from outside rather than through closeQuietly, for example
    // by the window manager. That cancels the whole overlay.
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_quiet)
            m_owner->cancel();
        event->accept();
    }

private:
    // Device pixels per logical pixel. A 3840-pixel part on a window 1920 wide gives 2. Before the
    // widget has a size, the value is 1 to avoid dividing by zero.
    qreal scaleX() const { return width() > 0 ? qreal(m_part.width()) / width() : 1.0; }
    qreal scaleY() const { return height() > 0 ? qreal(m_part.height()) / height() : 1.0; }

    QPoint toDevice(QPointF logical) const
    {
        // Clamped to [0, width] inclusive, because corners are pixel boundaries: a drag that ends
        // at the right edge still takes the last column.
        const int x = qBound(0, qRound(logical.x() * scaleX()), m_part.width());
        const int y = qBound(0, qRound(logical.y() * scaleY()), m_part.height());
        return {x, y};
    }

    QRectF toLogical(const QRect& device) const
    {
        // The inverse of toDevice, unclamped, used only for painting.
        return {device.x() / scaleX(), device.y() / scaleY(), device.width() / scaleX(),
                device.height() / scaleY()};
    }

    // Corners as pixel boundaries: a drag from (10,20) to (110,70) takes 100x50 pixels.
    QRect selectionTo(QPointF position) const
    {
        const QPoint a = toDevice(m_pressed);
        const QPoint b = toDevice(position);
        const QPoint topLeft(qMin(a.x(), b.x()), qMin(a.y(), b.y()));
        const QPoint end(qMax(a.x(), b.x()), qMax(a.y(), b.y()));
        // The size is the difference between the two corners, with no +1 as QRect(topLeft,
        // bottomRight) would add. Equal corners therefore give an empty rectangle.
        return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
    }

    CaptureOverlay* m_owner;
    QImage m_part;
    QRect m_partRect;
    // Logical widget coordinates at the left press; it is converted again on each move, because
    // the scale depends on the current widget size.
    QPointF m_pressed;
    // Device pixels within m_part, relative to its top left, not to the whole picture.
    QRect m_selection;
    bool m_dragging = false;
    bool m_quiet = false;
};

CaptureOverlay::CaptureOverlay(DesktopShot shot, QObject* parent)
    : QObject(parent), m_shot(std::move(shot))
{
}

CaptureOverlay::~CaptureOverlay()
{
    // Closes the windows without emitting anything.
    close();
}

void CaptureOverlay::show()
{
    // Any windows from an earlier show are closed first. The flag is then reset, so that a new
    // choice or cancel can be reported again.
    close();
    m_finished = false;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QRect picture = m_shot.image.rect();
    QList<QRect> parts = m_shot.screens;
    // Without screen rectangles, the whole picture goes to the first screen.
    if (parts.isEmpty())
        parts << picture;
    ScreenOverlay* underCursor = nullptr;
    const QPoint cursor = QCursor::pos();
    // Screens and parts are paired by index, and any extra screens or parts get no window.
    for (int i = 0; i < screens.size() && i < parts.size(); ++i) {
        // A part reaching beyond the picture is clipped to it. A part wholly outside the picture
        // is skipped, and its screen stays uncovered.
        const QRect part = parts[i].intersected(picture);
        if (part.isEmpty())
            continue;
        auto* window = new ScreenOverlay(this, screens[i], m_shot.image.copy(part), part);
        m_windows << window;
        // The first window is taken, then replaced by any later window whose screen contains the
        // cursor. With no screen under the cursor, the first window keeps the keyboard.
        if (screens[i]->geometry().contains(cursor) || !underCursor)
            underCursor = window;
    }
    for (ScreenOverlay* window : std::as_const(m_windows))
        window->showFullScreen();
    if (underCursor) {
        underCursor->raise();
        underCursor->activateWindow();
        underCursor->setFocus(Qt::ActiveWindowFocusReason);
        // Esc must work even where the window manager keeps the focus elsewhere.
        underCursor->grabKeyboard();
    }
}

void CaptureOverlay::close()
{
    // The list is taken and m_windows emptied first, so anything reached while the windows close
    // finds no windows left to close again.
    const auto windows = std::exchange(m_windows, {});
    for (const QPointer<ScreenOverlay>& window : windows) {
        // A QPointer becomes null once its window has already been deleted.
        if (!window)
            continue;
        window->closeQuietly();
        // Later, as a window may be closing itself from its own event handler.
        window->deleteLater();
    }
}

// True while any remaining window exists and is visible.
bool CaptureOverlay::isShown() const
{
    for (const QPointer<ScreenOverlay>& window : m_windows)
        if (window && window->isVisible())
            return true;
    return false;
}

QList<QWidget*> CaptureOverlay::windows() const
{
    QList<QWidget*> list;
    for (const QPointer<ScreenOverlay>& window : m_windows)
        if (window)
            list << window;
    return list;
}

// region is in device pixels of the whole picture. The guard ignores a second choice or a cancel
// arriving after the first, until show() resets it.
void CaptureOverlay::choose(const QRect& region)
{
    if (m_finished)
        return;
    m_finished = true;
    close();
    // The windows are already closed, so listeners that start work or quit a loop do so with the
    // desktop uncovered.
    Q_EMIT regionChosen(m_shot.image.copy(region), region);
}

// Follows the same once-only rule as choose, and closes before emitting.
void CaptureOverlay::cancel()
{
    if (m_finished)
        return;
    m_finished = true;
    close();
    Q_EMIT cancelled();
}

} // namespace quillory
