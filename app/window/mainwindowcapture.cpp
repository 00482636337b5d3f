// The main window's 截图识别: the button, F4, and what becomes of the region.

#include "window/mainwindow.h"

#include "window/messageboxes.h"
#include "window/recognitionrunner.h"
#include "window/screencapture.h"
#include "window/statusbar.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QShortcut>
#include <QToolButton>

namespace quillory {

namespace {

// Shown in the status bar after the copy.
const QString kCaptureCopiedStatus = QStringLiteral("识别的文字已复制到剪贴板");

} // namespace

void MainWindow::buildCaptureAccess()
{
    m_captureButton = new QToolButton(m_buttonPanel);
    m_captureButton->setObjectName(QStringLiteral("btnCapture"));
    m_captureButton->setText(QStringLiteral("截图识别"));
    m_captureButton->setToolTip(QStringLiteral("截取屏幕上的一块区域，识别其中的文字（F4）"));
    m_captureButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Like 设置: out of the Tab cycle; F4 reaches it.
    m_captureButton->setFocusPolicy(Qt::ClickFocus);
    m_captureButton->installEventFilter(this);
    connect(m_captureButton, &QToolButton::clicked, this, &MainWindow::captureScreen);
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F4), this);
    connect(shortcut, &QShortcut::activated, this, &MainWindow::captureScreen);

    m_capture = new ScreenCapture(
        this,
        [this] {
            return captureMethodFromName(m_runner->settings().text(keys::captureMethod))
                .value_or(CaptureMethod::Auto);
        },
        [this](std::stop_token stop, std::chrono::milliseconds timeout) {
            return m_runner->recognitions().portalScreenshot(std::move(stop), timeout);
        },
        this);
    connect(m_capture, &ScreenCapture::regionChosen, this, &MainWindow::recognizeCapture);
    connect(m_capture, &ScreenCapture::failed, this,
            [this](const QString& message) { m_boxes->errorReport(message); });

    // Whatever else the run reports, its text goes on the clipboard only when
    // it ended well.
    RecognitionRunner* runner = m_runner.get();
    // Only a capture run's text is kept. Other runs are ignored here.
    connect(runner, &RecognitionRunner::textReplaced, this, [this](const QString& text) {
        if (m_captureRun)
            m_captureText = text;
    });
    // A message, failure or missing key during a capture run marks it failed, so nothing reaches
    // the clipboard.
    for (auto signal :
         {&RecognitionRunner::message, &RecognitionRunner::failed, &RecognitionRunner::keyMissing})
        connect(runner, signal, this, [this] { m_captureFailed = m_captureRun; });
    // A cancelled capture is treated the same as a failed one.
    connect(runner, &RecognitionRunner::cancelled, this,
            [this] { m_captureFailed = m_captureRun; });
    connect(runner, &RecognitionRunner::finished, this, &MainWindow::finishCapture);
}

void MainWindow::captureScreen()
{
    if (isBusy() && !m_capture->isActive())
        return;
    m_capture->toggle();
}

void MainWindow::recognizeCapture(const QByteArray& png)
{
    if (isBusy())
        return;
    // The flags are reset before start, since the runner's signals for this job come only after
    // it.
    m_captureRun = true;
    m_captureFailed = false;
    m_captureText.clear();
    RecognitionJob job;
    job.kind = RecognitionKind::Picture;
    // "截图" names the job. The picture itself travels as bytes, not as a file.
    job.path = QStringLiteral("截图");
    job.pictureBytes = png;
    m_runner->start({std::move(job)});
}

void MainWindow::finishCapture()
{
    // Clears the flag, so the finished signals of later ordinary runs do nothing here.
    if (!std::exchange(m_captureRun, false))
        return;
    // Nothing is copied after a failure, a cancel or an empty text.
    if (m_captureFailed || m_captureText.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_captureText);
    m_statusBar->setStatusText(kCaptureCopiedStatus);
    activateWindow();
}

} // namespace quillory
