#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace quillory {

// The caption of the window and of its message boxes.
inline const QString kApplicationTitle = QStringLiteral("Quillory");
inline const QString kCopiedText = QStringLiteral("已将所有文本复制到剪贴板!");
inline const QString kCopiedCaption = QStringLiteral("标题");

// The main window's message boxes, modal to the window. Each is virtual so
// that a test can answer it instead of a user.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    // The window the boxes belong to; set by the window that takes them.
    void setWindow(QWidget* window) { m_window = window; }

    // A box with the text alone, centred on the screen.
    virtual void plain(const QString& text);
    // Says that the whole text is on the clipboard.
    virtual void copied();
    // The default error report: a critical box, the message with its full
    // stop, centred on the screen.
    virtual void errorReport(const QString& message);
    // A recognition lacked a key: says which, and offers the settings dialog.
    // True when the user chose to open it.
    virtual bool missingKey(const QString& message);
    // Asks before something costly (many pages sent to the cloud): true to
    // go on. No is the default.
    virtual bool confirmCost(const QString& question);

protected:
    QWidget* window() const { return m_window; }

private:
    QPointer<QWidget> m_window;
};

} // namespace quillory
