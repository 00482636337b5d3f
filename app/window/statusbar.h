#pragma once

#include <QStatusBar>
#include <QString>

class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;

namespace quillory {

class StatusText;

inline const QString kStatusNote =
    QStringLiteral("注意：本程序可以将图片和音频转换成文字，使用时需要互联网连接。");
inline const QString kCancelCaption = QStringLiteral("取消");
inline const QString kStatusCancelled = QStringLiteral("已取消");

// The main window's status bar (objectName stat1): the status text in a
// 200 px panel (stat1Panel0) and the note beside it (stat1Panel1). While a
// recognition runs, a busy indicator and 取消 sit at the status panel's right
// end, so no panel moves; the status text keeps clear of them.
class RecognitionStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit RecognitionStatusBar(QWidget* parent = nullptr);

    // The status, with no tip of its own.
    void setStatusText(const QString& text);
    // A message, its whole text also the status bar's tip: the panel is narrow.
    void setStatusMessage(const QString& text);
    // Shows or hides the busy indicator and 取消.
    void setBusy(bool busy);
    // While busy, the indicator becomes a meter of the loudness heard, 0 to 1.
    void setLevel(double level);
    // 取消 stays in sight but takes no more clicks: the stop is under way.
    void setCancelling();
    // "已取消" for a moment, then "就绪" unless a run has started since.
    void showCancelled();

Q_SIGNALS:
    // 取消 was clicked.
    void cancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeBusyWidgets();

    StatusText* m_statusText;
    QLabel* m_statusNote;
    QProgressBar* m_busyIndicator;
    QToolButton* m_cancelButton;
    QTimer* m_readyTimer;
    bool m_busy = false;
};

} // namespace quillory
