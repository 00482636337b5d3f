#include "cli/capturecommand.h"

#include "capture/captureoverlay.h"
#include "capture/region.h"
#include "capture/screengrab.h"
#include "cli/command.h"
#include "cli/terminaltext.h"

#include "cancel.h"
#include "capture.h"
#include "error.h"
#include "formats.h"
#include "nodisplay.h"
#include "pluginloader.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QSaveFile>

#include <future>
#include <memory>
#include <system_error>

namespace quillory {

namespace {

const QString kCancelledText = QStringLiteral("已取消截图。");

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

enum class Choice { Chosen, Cancelled, Stopped };

// The overlay over the shot until the person chooses or cancels, or stop.
Choice chooseRegion(DesktopShot shot, const std::stop_token& stop, QImage* picture)
{
    CaptureOverlay overlay(std::move(shot));
    QEventLoop loop;
    Choice choice = Choice::Cancelled;
    QObject::connect(&overlay, &CaptureOverlay::regionChosen, &loop, [&](const QImage& chosen) {
        *picture = chosen;
        choice = Choice::Chosen;
        loop.quit();
    });
    QObject::connect(&overlay, &CaptureOverlay::cancelled, &loop, [&] { loop.quit(); });
    std::stop_callback onStop(stop, [&] {
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                choice = Choice::Stopped;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    overlay.show();
    if (!stop.stop_requested())
        loop.exec();
    overlay.close();
    return stop.stop_requested() ? Choice::Stopped : choice;
}

QString noDisplayText()
{
    return QStringLiteral("quillory: ") + kGraphicalSessionNeeded +
           QStringLiteral("：无法连接到显示（%1）").arg(displaysNamed());
}

void reportNoDisplay()
{
    writeLine(stderr, noDisplayText());
}

// The application for grabbing and choosing: a QApplication when the
// environment names a display, else a QCoreApplication (the portal may still
// answer). *unreachable tells that the display named cannot be reached.
QCoreApplication* startApplication(int& argc, char** argv, bool* unreachable)
{
    *unreachable = false;
    if (!displayAvailable())
        return new QCoreApplication(argc, argv);
    // On X11, Qt aborts when the display cannot be reached; given a second
    // platform to fall back on, it starts, and the grab can say what happened.
    // In a Wayland session Qt's own choice stands.
    const bool fallBack =
        !platformChosen(argc, argv) && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (fallBack)
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    HeldStartupMessages held(reportNoDisplay);
    auto* app = new QApplication(argc, argv);
    if (fallBack) {
        qunsetenv("QT_QPA_PLATFORM");
        *unreachable = QGuiApplication::platformName() != QLatin1String("xcb");
    }
    // Qt's complaints about the display are said in the one line instead.
    if (*unreachable)
        held.drop();
    return app;
}

int report(std::FILE* err, const QString& message, int status)
{
    writeLine(err, errorReportText(message));
    return status;
}

// What is wrong with a --region before any grab (on Wayland the portal may
// ask the person first), or empty: its form, and whether it lies within the
// desktop Qt's screens describe. A region off only by a fractional scale's
// rounding is left to the check on the picture itself.
QString regionProblemBeforeGrab(const QString& text)
{
    int slack = 0;
    const std::optional<QSize> desktop = desktopSizeFromScreens(&slack);
    QString problem;
    if (parseRegion(text, desktop, &problem) ||
        (desktop && slack > 0 && parseRegion(text, *desktop + QSize(slack, slack))))
        return {};
    return problem;
}

} // namespace

int runCaptureCommand(int& argc, char** argv, const CaptureCommand& command,
                      const Settings& settings, std::stop_token stop, std::FILE* out,
                      std::FILE* err)
{
    // Qt's own lines too (as "XDG_RUNTIME_DIR not set" while it starts).
    const LogRedirect logs(err);
    bool unreachable = false;
    // Never destroyed: the program ends with the command. Destroying it would
    // first make Qt's font database load fontconfig's whole configuration,
    // some 80 ms, when no text was drawn.
    QCoreApplication* const app = startApplication(argc, argv, &unreachable);

    const CaptureMethod method =
        captureMethodFromName(settings.text(keys::captureMethod)).value_or(CaptureMethod::Auto);
    if (unreachable && resolveCaptureMethod(method) == CaptureMethod::X11) {
        writeLine(err, noDisplayText());
        return kExitUsage;
    }
    if (command.region) {
        const QString problem = regionProblemBeforeGrab(*command.region);
        if (!problem.isEmpty())
            return report(err, QStringLiteral("quillory: ") + problem, kExitUsage);
    }
    // The plugin's libraries load while the screen is grabbed: they take
    // longer. Its failure, if any, is met again where it is used.
    std::future<void> pluginLoaded;
    try {
        pluginLoaded = std::async(std::launch::async, [] {
            try {
                loadRecognitions();
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: it loads when first used.
    }
    const PortalScreenshot portal = [](std::stop_token portalStop,
                                       std::chrono::milliseconds timeout) {
        return loadRecognitions().portalScreenshot(std::move(portalStop), timeout);
    };

    QImage picture;
    try {
        DesktopShot shot = grabDesktop(method, portal, stop);
        if (command.region) {
            QString problem;
            const auto region = parseRegion(*command.region, shot.image.size(), &problem);
            if (!region)
                return report(err, QStringLiteral("quillory: ") + problem, kExitUsage);
            picture = shot.image.copy(*region);
        } else {
            if (!qobject_cast<QApplication*>(app))
                throw CaptureUnavailableError(kGraphicalSessionNeeded +
                                              QStringLiteral("：没有显示器可以选择区域"));
            switch (chooseRegion(std::move(shot), stop, &picture)) {
            case Choice::Chosen:
                break;
            case Choice::Cancelled:
                return report(err, kCancelledText, kExitFailed);
            case Choice::Stopped:
                return -1;
            }
        }
    } catch (const Cancelled&) {
        if (stop.stop_requested())
            return -1;
        return report(err, kCancelledText, kExitFailed);
    } catch (const CaptureUnavailableError& error) {
        return report(err, QStringLiteral("quillory: ") + error.message(), kExitUsage);
    } catch (...) {
        return report(err, errorText(std::current_exception()), kExitFailed);
    }

    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG"))
            return report(err, QStringLiteral("无法编码截取的区域"), kExitFailed);
    }

    const std::unique_ptr<RecognitionSession> session = openSession(settings, err);
    if (!session)
        return kExitFailed;
    const RecognitionRequest request = RecognitionRequest::screenCapture(png);
    const FileOutcome outcome = recognizeOne(request, *session, session->settings(stop), stop);
    const RecognitionResult& result = outcome.result;
    if (stop.stop_requested() || result.outcome.kind == RecognitionOutcome::Kind::Stopped)
        return -1;
    for (const QString& message : outcome.messageLines())
        writeLine(err, message);
    if (outcome.settingsProblem())
        return kExitUsage;
    if (!result.complete())
        return kExitFailed;

    const QString text = resultText(result, PageSeparator::FormFeed);
    const QByteArray bytes =
        (isTerminal(out) && command.outputDir.isEmpty() ? terminalText(text) : text).toUtf8() +
        '\n';
    if (!command.outputDir.isEmpty()) {
        QSaveFile target(QDir(command.outputDir).filePath(QStringLiteral("capture.txt")));
        if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
            !target.commit())
            return report(err,
                          QStringLiteral("quillory: 无法写入“%1”：%2")
                              .arg(target.fileName(), target.errorString()),
                          kExitFailed);
        return kExitOk;
    }
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
    if (std::fflush(out) != 0 || !written)
        return report(err, QStringLiteral("quillory: 无法写入标准输出，识别的文字没有输出。"),
                      kExitFailed);
    return kExitOk;
}

} // namespace quillory
