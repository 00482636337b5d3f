#pragma once

#include "pluginloader.h"
#include "recognitions.h"
#include "settings/settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

class QFileDialog;
class QFrame;
class QIcon;
class QLabel;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QShortcut;
class QStatusBar;
class QTemporaryFile;
class QTimer;
class QToolButton;

namespace quillory {

class RecognitionEffects;

// The caption of the window and of its message boxes.
inline const QString kApplicationTitle = QStringLiteral("Quillory");
inline const QString kStatusNote =
    QStringLiteral("注意：本程序可以将图片和音频转换成文字，使用时需要互联网连接。");
inline const QString kCopiedText = QStringLiteral("已将所有文本复制到剪贴板!");
inline const QString kCopiedCaption = QStringLiteral("标题");
inline const QString kSpeechFilter = QStringLiteral("PCM音频(*.pcm)");
inline const QString kCancelCaption = QStringLiteral("取消");
inline const QString kStatusCancelled = QStringLiteral("已取消");
// Description|mask pairs after the first entry; see pictureFilter().
inline const QString kPictureFilterRest =
    QStringLiteral("Portable Network Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|"
                   "Bitmaps (*.bmp)|*.bmp");

// The masks of every picture kind this Qt can read, PNG, JPEG and BMP first.
QStringList supportedPictureMasks();
// The picture dialog's filter: "支持的格式 (masks)|masks|" and the fixed rest.
QString pictureFilter();

// Turns "description|mask;mask|..." into Qt name filters "description (mask mask)".
// The dialog shows only the description (HideNameFilterDetails), so the user
// sees each description exactly as written.
QStringList pictureNameFilters(const QString& filter);

// The icon in a PNG resource, with its "@2x" variant when there is one.
QIcon pngIcon(const QString& path);

// The main window. The recognitions run on a worker thread; their window
// effects are carried out here, on the UI thread, in the order they are made.
class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    // recognitions gives the recognitions when the first one starts (by default
    // the plugin, loaded then).
    using RecognitionsSource = std::function<Recognitions&()>;
    explicit TForm1(const Settings& settings, QWidget* parent = nullptr,
                    RecognitionsSource recognitions = &loadRecognitions);
    ~TForm1() override;

    // True from a recognition's start until its end has been handled.
    bool isBusy() const { return m_running; }
    QLabel* statusPanel(int index) const;
    QProgressBar* busyIndicator() const { return m_busyIndicator; }
    QToolButton* cancelButton() const { return m_cancelButton; }

    // The file dialogs are built on first use; this builds them now.
    void prepareDialogs();

    // Recognises the files one after another, a picture by picture
    // recognition and anything else by speech recognition; their texts are
    // separated by a blank line. Does nothing while a recognition runs.
    void recognizeFiles(const QStringList& paths);
    // Ctrl+V: a picture on the clipboard (image data or picture files) is
    // recognised. False when the clipboard holds no picture or a recognition
    // runs.
    bool pastePicture();

    QPlainTextEdit* mmo1 = nullptr;
    QStatusBar* stat1;
    QFrame* pnl1;
    QToolButton* btn1;
    QToolButton* btn2;
    QToolButton* btn3;
    QToolButton* btnSettings;
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* dlgOpenPic1 = nullptr;

public Q_SLOTS:
    void btn1Click();
    void btn2Click();
    void btn3Click();
    // The settings dialog; atKeys opens it at the keys. Not while a recognition runs.
    void openSettings(bool atKeys = false);
    // Stops the running recognition; the 取消 button and Esc.
    void cancelRecognition();

public:
    // Dialogs and boxes, overridable so tests can answer them.
    virtual QString chooseSpeechFile();
    virtual QString choosePictureFile();
    virtual void showPlainMessage(const QString& text);
    virtual void showCopiedBox();
    // The default error report: critical box, the message with its full stop.
    virtual void showErrorReport(const QString& message);
    // A recognition lacked a key: says which, and offers the settings dialog.
    // True when the user chose to open it.
    virtual bool showMissingKeyBox(const QString& message);
    // Starts the worker thread; overridable so tests can make it fail.
    virtual std::thread startWorker(std::function<void()> work);

Q_SIGNALS:
    // After the end of a recognition (of the last one, for several files), its
    // error report included, has been handled and the window is idle again.
    void recognitionFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Bridge;
    struct Job
    {
        QString path;
        RecognitionKind kind;
        std::shared_ptr<QTemporaryFile> temporary; // removed when the job is done
    };

    void buildDialogs();
    void layoutClient();
    void placeStatusWidgets();
    void updatePicturePreview(const QString& path);
    void startRecognition(const QString& path, RecognitionKind kind);
    void startJobs(std::vector<Job> jobs);
    void runNextJob();
    void replaceText(const QString& text);
    void finishRecognition(std::exception_ptr error);
    void buildSettingsAccess();
    bool offerSettingsForMissingKey(const std::exception_ptr& error);
    void showCancelled();
    void setBusy(bool busy);
    void stopWorker();
    RecognitionSession& session();
    bool acceptsFiles(const QMimeData* mime) const;
    bool handleDrag(QDropEvent* event, bool drop);

    // Made on the first recognition, which loads the recognitions' module.
    Settings m_settings;
    RecognitionsSource m_recognitions;
    std::unique_ptr<RecognitionSession> m_session;
    std::stop_source m_stop;
    QLabel* m_statusText;
    QLabel* m_statusNote;
    QProgressBar* m_busyIndicator;
    QToolButton* m_cancelButton;
    QShortcut* m_cancelShortcut;
    QTimer* m_readyTimer;
    QLabel* m_picturePreview = nullptr;
    QLabel* m_pictureSize = nullptr;
    QPointer<QWidget> m_focusBeforeRun;

    std::shared_ptr<Bridge> m_bridge;
    std::thread m_worker;
    bool m_running = false;
    bool m_closeRequested = false;
    // The files still to recognise, and the texts of those done, for a batch
    // of several (a drop or a paste).
    std::vector<Job> m_jobs;
    std::shared_ptr<QTemporaryFile> m_temporary;
    bool m_batch = false;
    QStringList m_batchTexts;
    QString m_runText;
    bool m_runHasText = false;
};

} // namespace quillory
