#include "window/statusbar.h"

#include "effects.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

namespace quillory {

namespace {

constexpr int kStatusHeight = 22;
constexpr int kStatusTextWidth = 200;
// QStatusBar sets its items 6 px apart and frames each 2 px outside the item,
// so the next panel's frame starts 6 px after the label ends.
constexpr int kStatusItemSpacing = 6;
constexpr int kCancelledShownMs = 1500;
// Between the status text and the busy indicator, and the indicator and 取消.
constexpr int kBusyGap = 4;

} // namespace

// The status text, drawn only where the busy indicator and 取消 leave room
// for it: what does not fit ends in "…", and the whole text is the tool tip.
class StatusText : public QLabel
{
public:
    using QLabel::QLabel;

    // The width kept free at the right end, for the widgets placed there.
    void setReserved(int pixels)
    {
        m_reserved = pixels;
        update();
    }
    QRect textRoom() const { return contentsRect().adjusted(0, 0, -m_reserved, 0); }
    bool isCut() const { return fontMetrics().horizontalAdvance(text()) > textRoom().width(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = textRoom();
        style()->drawItemText(
            &painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
            isEnabled(), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()),
            foregroundRole());
    }
    bool event(QEvent* event) override
    {
        // Uncut, the status bar's own tip (a message's whole text) shows.
        if (event->type() == QEvent::ToolTip && isCut()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            return true;
        }
        return QLabel::event(event);
    }

private:
    int m_reserved = 0;
};

RecognitionStatusBar::RecognitionStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("stat1"));
    setSizeGripEnabled(true);
    setFixedHeight(kStatusHeight);
    // The status bar keeps the desktop's own font rather than the window's.
    QFont statusFont = QApplication::font(this);
    statusFont.setResolveMask(QFont::AllPropertiesResolved);
    setFont(statusFont);
    m_statusText = new StatusText(kStatusReady, this);
    m_statusText->setObjectName(QStringLiteral("stat1Panel0"));
    // Messages quote what servers and files said: never markup.
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setFixedWidth(kStatusTextWidth - kStatusItemSpacing);
    m_statusText->installEventFilter(this);
    addWidget(m_statusText);
    m_statusNote = new QLabel(kStatusNote, this);
    m_statusNote->setObjectName(QStringLiteral("stat1Panel1"));
    // The note is clipped, never widening the window.
    m_statusNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(m_statusNote, 1);

    m_busyIndicator = new QProgressBar(m_statusText);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(40, 10);
    m_busyIndicator->hide();
    m_cancelButton = new QToolButton(m_statusText);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setText(kCancelCaption);
    m_cancelButton->setToolTip(QStringLiteral("Esc"));
    m_cancelButton->setFocusPolicy(Qt::NoFocus);
    m_cancelButton->hide();
    connect(m_cancelButton, &QToolButton::clicked, this, &RecognitionStatusBar::cancelRequested);

    m_readyTimer = new QTimer(this);
    m_readyTimer->setSingleShot(true);
    m_readyTimer->setInterval(kCancelledShownMs);
    connect(m_readyTimer, &QTimer::timeout, this, [this] {
        if (!m_busy)
            setStatusText(kStatusReady);
    });
}

void RecognitionStatusBar::setStatusText(const QString& text)
{
    m_statusText->setText(text);
    setToolTip({});
}

void RecognitionStatusBar::setStatusMessage(const QString& text)
{
    m_statusText->setText(text);
    setToolTip(text);
}

void RecognitionStatusBar::setBusy(bool busy)
{
    m_busy = busy;
    if (busy)
        m_readyTimer->stop();
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setVisible(busy);
    m_cancelButton->setEnabled(busy);
    m_cancelButton->setVisible(busy);
    placeBusyWidgets();
}

void RecognitionStatusBar::setLevel(double level)
{
    m_busyIndicator->setRange(0, 100);
    m_busyIndicator->setValue(qBound(0, qRound(level * 100), 100));
}

void RecognitionStatusBar::setCancelling()
{
    m_cancelButton->setEnabled(false);
}

void RecognitionStatusBar::showCancelled()
{
    setStatusText(kStatusCancelled);
    m_readyTimer->start();
}

bool RecognitionStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_statusText && event->type() == QEvent::Resize)
        placeBusyWidgets();
    return QStatusBar::eventFilter(watched, event);
}

void RecognitionStatusBar::placeBusyWidgets()
{
    // At the right end of the status text panel: the busy indicator, then 取消.
    const int height = m_statusText->height();
    const int right = m_statusText->width() - 2;
    m_cancelButton->setFixedSize(40, qMin(18, height));
    m_cancelButton->move(right - m_cancelButton->width(), (height - m_cancelButton->height()) / 2);
    m_busyIndicator->move(m_cancelButton->x() - kBusyGap - m_busyIndicator->width(),
                          (height - m_busyIndicator->height()) / 2);
    m_statusText->setReserved(m_busy ? m_statusText->width() - m_busyIndicator->x() + kBusyGap : 0);
}

} // namespace quillory
