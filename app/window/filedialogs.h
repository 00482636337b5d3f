#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QFileDialog;

namespace quillory {

inline const QString kSpeechFilter = QStringLiteral("PCM音频(*.pcm)");

// The two file dialogs of the main window: one for a recording, one for a
// picture with a preview pane. Built on first use, as children of the window
// (objectNames OpenDialog1 and dlgOpenPic1). The choosers are virtual so that
// a test can answer them instead of a user.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    // The window the dialogs belong to; set by the window that takes them,
    // before the first dialog is built.
    void setWindow(QWidget* window) { m_window = window; }

    // Builds both dialogs now, when they are not built yet.
    void prepare();

    // The chosen file, or an empty string when the dialog was cancelled.
    virtual QString chooseRecording();
    virtual QString choosePicture();
    // The file to save to, the filters offered (chosenFilter selected at
    // first); chosenFilter becomes the one chosen. Empty when cancelled.
    virtual QString chooseSaveFile(const QStringList& filters, QString& chosenFilter);

private:
    QPointer<QWidget> m_window;
    QPointer<QFileDialog> m_recordingDialog;
    QPointer<QFileDialog> m_pictureDialog;
};

} // namespace quillory
