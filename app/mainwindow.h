#pragma once

#include "session.h"
#include "settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <stop_token>
#include <thread>

class QFileDialog;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QToolButton;

namespace quillory {

class WindowEffects;

// The caption of the window and of its message boxes.
inline const QString kApplicationTitle = QStringLiteral("Quillory");
inline const QString kStatusNote =
    QStringLiteral("注意：本程序可以将图片和音频转换成文字，使用时需要互联网连接。");
inline const QString kCopiedText = QStringLiteral("已将所有文本复制到剪贴板!");
inline const QString kCopiedCaption = QStringLiteral("标题");
inline const QString kSpeechFilter = QStringLiteral("PCM音频(*.pcm)");
// Description|mask pairs; see pictureNameFilters().
inline const QString kPictureFilter =
    QStringLiteral("支持的格式 (*.png;*.jpg;*.bmp)|*.png;*.jpg;*.bmp|"
                   "Portable Network Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|"
                   "Bitmaps (*.bmp)|*.bmp");

// Turns "description|mask;mask|..." into Qt name filters "description (mask mask)".
// The dialog shows only the description (HideNameFilterDetails), so the user
// sees each description exactly as written.
QStringList pictureNameFilters(const QString& filter);

// The main window. The recognitions run on a worker thread; their window
// effects are carried out here, on the UI thread, in the order they are made.
class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(const Settings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    // True from a recognition's start until its end has been handled.
    bool isBusy() const { return m_running; }
    QLabel* statusPanel(int index) const;
    QProgressBar* busyIndicator() const { return m_busyIndicator; }

    QPlainTextEdit* mmo1;
    QStatusBar* stat1;
    QFrame* pnl1;
    QToolButton* btn1;
    QToolButton* btn2;
    QToolButton* btn3;
    QToolButton* btnSettings;
    QFileDialog* OpenDialog1;
    QFileDialog* dlgOpenPic1;

public Q_SLOTS:
    void btn1Click();
    void btn2Click();
    void btn3Click();
    // The settings dialog; atKeys opens it at the keys. Not while a recognition runs.
    void openSettings(bool atKeys = false);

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

Q_SIGNALS:
    // After the end of a recognition, its error report included, has been handled.
    void recognitionFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Bridge;
    using Recognition = void (*)(const QString&, RecognitionContext&);

    void buildDialogs();
    void layoutClient();
    void updatePicturePreview(const QString& path);
    void startRecognition(const QString& path, Recognition recognize);
    void finishRecognition(std::exception_ptr error);
    void buildSettingsAccess();
    bool offerSettingsForMissingKey(const std::exception_ptr& error);
    void setBusy(bool busy);
    void stopWorker();

    Session m_session;
    std::stop_source m_stop;
    QLabel* m_statusText;
    QLabel* m_statusNote;
    QProgressBar* m_busyIndicator;
    QLabel* m_picturePreview = nullptr;
    QLabel* m_pictureSize = nullptr;
    QPointer<QWidget> m_focusBeforeRun;

    std::shared_ptr<Bridge> m_bridge;
    std::thread m_worker;
    bool m_running = false;
    bool m_closeRequested = false;
};

} // namespace quillory
