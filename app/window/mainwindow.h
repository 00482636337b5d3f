#pragma once

#include "recognitions.h"
#include "settings/settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QFrame;
class QMimeData;
class QPlainTextEdit;
class QShortcut;
class QToolButton;

namespace quillory {

class DictationRunner;
class DictationText;
class FileDialogs;
class MessageBoxes;
class RecognitionRunner;
class RecognitionStatusBar;
class ScreenCapture;
class TextSaving;

// The main window: lays out the text area, the button panel and the status
// bar, and wires them to the recognition runner, the file dialogs and the
// message boxes it is given (the real ones when none are given). Widgets keep
// their objectNames: Form1, mmo1, pnl1, btn1, btn2, btn3, btnSettings,
// btnCapture, btnListen, stat1.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With the default runner, which loads the recognitions' plugin on the
    // first recognition.
    explicit MainWindow(const Settings& settings);
    MainWindow(std::unique_ptr<RecognitionRunner> runner, std::unique_ptr<FileDialogs> dialogs = {},
               std::unique_ptr<MessageBoxes> boxes = {});
    ~MainWindow() override;

    // True from a recognition's (or a dictation's) start until its end has
    // been handled.
    bool isBusy() const;
    bool isListening() const;
    MessageBoxes& messageBoxes() { return *m_boxes; }

    // Recognises the files one after another, a picture by picture
    // recognition and anything else by speech recognition; their texts are
    // separated by a blank line. Does nothing while a recognition runs.
    void recognizeFiles(const QStringList& paths);
    // Ctrl+V: a picture on the clipboard (image data or picture files) is
    // recognised. False when the clipboard holds no picture, so that it is
    // pasted as usual.
    bool pastePicture();

public Q_SLOTS:
    void recognizeChosenRecording();
    void recognizeChosenPicture();
    void copyAllText();
    // The settings dialog; atKeys opens it at the keys. Not while a recognition runs.
    void openSettings(bool atKeys = false);
    // Stops the running recognition; 取消 and Esc. A dictation stops
    // listening, and what was heard is still put in.
    void cancelRecognition();
    // 截图识别 and F4: a region of the screen is recognised, its text put in
    // the text area and on the clipboard. While the overlay is up, ends it.
    void captureScreen();
    // 听写 and F5: starts a dictation, or stops the one under way.
    void toggleDictation();

Q_SIGNALS:
    // After the end of a recognition (of the last one, for several files), its
    // reports included, has been handled and the window is idle again.
    void recognitionFinished();
    // After a dictation's end, its last phrase and reports included.
    void dictationFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildClient();
    void buildSettingsAccess();
    void buildDictationAccess();
    void connectDictation();
    void setListening(bool listening);
    void connectRunner();
    void layoutClient();
    void setBusy(bool busy);
    void replaceText(const QString& text);
    bool handleDrag(QDropEvent* event, bool drop);
    void buildCaptureAccess();
    void recognizeCapture(const QByteArray& png);
    // Runs the requests; their texts are shown together, a blank line apart.
    void startRun(std::vector<RecognitionRequest> requests);
    // What a recognition of the run gave: its text shown, its messages told.
    void showResult(const RecognitionRequest& request, const RecognitionResult& result);
    // Once the run is over: a stop said so, a capture's text on the clipboard.
    void finishRun();

    std::unique_ptr<RecognitionRunner> m_runner;
    std::unique_ptr<FileDialogs> m_dialogs;
    std::unique_ptr<MessageBoxes> m_boxes;

    QPlainTextEdit* m_text = nullptr;
    QFrame* m_buttonPanel = nullptr;
    QToolButton* m_speechButton = nullptr;
    QToolButton* m_pictureButton = nullptr;
    QToolButton* m_copyButton = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QToolButton* m_captureButton = nullptr;
    ScreenCapture* m_capture = nullptr;
    // Of the run under way: how many it recognises, and the texts shown so far.
    size_t m_runSize = 0;
    QStringList m_runTexts;
    // The notes of its results (a code read as bytes, the engine that read
    // it): said once the run is over.
    QStringList m_runNotes;
    // The run's last recognition: what it asked, how it ended, its text.
    bool m_lastCopies = false;
    RecognitionOutcome::Kind m_lastEnd = RecognitionOutcome::Kind::Complete;
    QString m_lastText;
    QToolButton* m_listenButton = nullptr;
    std::unique_ptr<DictationRunner> m_dictation; // made on the first 听写
    std::unique_ptr<DictationText> m_dictationText;
    RecognitionStatusBar* m_statusBar = nullptr;
    QShortcut* m_cancelShortcut = nullptr;
    QPointer<QWidget> m_focusBeforeRun;
    TextSaving* m_saving = nullptr;
};

} // namespace quillory
