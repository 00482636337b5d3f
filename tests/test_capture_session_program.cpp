// 截图识别 end to end in a desktop of the test's own
// (scripts/test-capture-session.sh): a text painted on the root window is read
// by `quillory capture --region` at any scale and by a drag over the window's
// overlay; bad regions, a cancel and a missing session are refused; and
// `quillory --capture` goes to the window that runs.

#include "assembly.h"
#include "support/codefixtures.h"
#include "support/fakeportal.h"
#include "support/windowdoubles.h"
#include "window/screencapture.h"
#include "window/singleinstance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillory;
using namespace quillory::test;

namespace {

// The exact text the program must print for the painted region, followed by a newline.
const QString kText = QStringLiteral("Quillory reads 2026 words");
// Where the text lies on the root window: under the middle of the screen,
// where the main window stands until it hides.
const QRect kTextRect(262, 330, 500, 70);
// A QR code in the top left corner, away from the window.
const QByteArray kCodeText = "WIFI:S:家里的网络;T:WPA;P:pass 1234;;";
// The code's top left corner on the root picture; its size is known only once it is drawn.
const QPoint kCodeAt(40, 40);

// Same bounded wait as in the other session test, but with a minute by default, since a run of the
// program may include recognition.
bool finish(QProcess& process, int ms = 60000)
{
    if (process.state() == QProcess::NotRunning || process.waitForFinished(ms))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

// The commands are split on spaces into xdotool's arguments; the result is empty on success and
// standard error otherwise.
QString xdotool(const QString& commands)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), commands.split(QLatin1Char(' ')));
    return finish(process, 10000) && process.exitCode() == 0
               ? QString()
               : QString::fromUtf8(process.readAllStandardError());
}

// Paints white, the text and a QR code on the root window, and writes one settings file that
// captures through X11 and one that uses the portal. The tests then run the built program against
// that desktop, or build its window in this process.
class CaptureProgram : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Sized in device pixels, like the root window it covers.
        const QSize size = screen->geometry().size() * screen->devicePixelRatio();
        QImage root(size, QImage::Format_RGB32);
        root.fill(Qt::white);
        QPainter painter(&root);
        // A 36-pixel font, centred inside kTextRect, so the text stays inside the regions the
        // tests ask for.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(36);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(kTextRect, Qt::AlignCenter, kText);
        QString problem;
        // On failure the code image is null and problem says why.
        const QImage code =
            drawnCode(qrencode({QStringLiteral("-s"), QStringLiteral("4")}, kCodeText), &problem);
        ASSERT_FALSE(code.isNull()) << problem.toStdString();
        painter.drawImage(kCodeAt, code);
        // Kept so the QR test can ask for exactly the drawn code.
        s_codeRect = QRect(kCodeAt, code.size());
        painter.end();
        // Optional so the folder holding the picture and both settings files lives from suite
        // setup until TearDownTestSuite.
        s_dir.emplace();
        const QString file = s_dir->filePath(QStringLiteral("root.png"));
        ASSERT_TRUE(root.save(file));
        QProcess display;
        display.start(QStringLiteral("display"),
                      {QStringLiteral("-window"), QStringLiteral("root"), file});
        ASSERT_TRUE(finish(display));
        s_config = s_dir->filePath(QStringLiteral("quillory.ini"));
        QFile ini(s_config);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Local recognition and the X11 grab are the defaults for every run of the program in this
        // suite.
        ini.write("[picture]\nengine = local\n[capture]\nmethod = x11\n");
        s_portalConfig = s_dir->filePath(QStringLiteral("portal.ini"));
        QFile portal(s_portalConfig);
        ASSERT_TRUE(portal.open(QIODevice::WriteOnly));
        // Used only by cases that pass it through QUILLORY_CONFIG.
        portal.write("[capture]\nmethod = portal\n");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    struct Run
    {
        // -1 when the program did not end in time or did not exit normally.
        int status = -1;
        QString out;
        QString err;
    };
    // The program with arguments; env entries NAME=VALUE are set, NAME= removed.
    static Run program(const QStringList& arguments, const QStringList& env = {},
                       const std::function<void(QProcess&)>& whileRunning = {})
    {
        // QUILLORY_CONFIG is set first, so an env entry can replace it or, with an empty value,
        // remove it; for example "DISPLAY=" drops DISPLAY from the child's environment.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLORY_CONFIG"), s_config);
        for (const QString& pair : env) {
            const QString name = pair.section(QLatin1Char('='), 0, 0);
            const QString value = pair.section(QLatin1Char('='), 1);
            if (value.isEmpty())
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(QUILLORY_BINARY), arguments);
        // Runs while the child runs, for example to send keys, before the bounded wait.
        if (whileRunning)
            whileRunning(child);
        Run run;
        // A run that times out is killed and keeps status -1, as does one that crashes.
        if (finish(child)) {
            run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        }
        // Both channels are read only after the end, and are kept apart.
        run.out = QString::fromUtf8(child.readAllStandardOutput());
        run.err = QString::fromUtf8(child.readAllStandardError());
        return run;
    }
    // Formats a rectangle as "x,y,w,h", the form --region takes.
    static QString regionOf(const QRect& r)
    {
        return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    static inline std::optional<QTemporaryDir> s_dir;
    static inline QString s_config;
    static inline QString s_portalConfig;
    static inline QRect s_codeRect;
};

TEST_F(CaptureProgram, RegionIsReadAtAnyScale)
{
    // Ten pixels of margin on each side: from (252, 320), 520 wide and 90 high.
    const QRect region = kTextRect.adjusted(-10, -10, 10, 10);
    // Without XDG_RUNTIME_DIR Qt says so while it starts: a line of the
    // program's like any other, never bare.
    for (const QStringList& env : {QStringList{}, QStringList{QStringLiteral("QT_SCALE_FACTOR=2")},
                                   QStringList{QStringLiteral("XDG_RUNTIME_DIR=")}}) {
        SCOPED_TRACE(env.join(QLatin1Char(' ')).toStdString());
        const Run run =
            program({QStringLiteral("capture"), QStringLiteral("--region"), regionOf(region)}, env);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // Exactly the text and one newline: nothing else on standard output.
        EXPECT_EQ(run.out, kText + QLatin1Char('\n'));
        // Any standard error output must be the program's own, prefixed lines.
        for (const QString& line : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(QLatin1String("quillory: "))) << line.toStdString();
        // Qt's fallback works; the person need not hear of it on every capture.
        EXPECT_FALSE(run.err.contains(QLatin1String("XDG_RUNTIME_DIR"))) << run.err.toStdString();
    }
    // -o DIR: the text in DIR/capture.txt, nothing on standard output.
    QTemporaryDir out;
    // With -o the text goes to DIR/capture.txt and nothing to standard output.
    const Run run = program({QStringLiteral("capture"), QStringLiteral("-o"), out.path(),
                             QStringLiteral("--region"), regionOf(region)});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
    QFile text(out.filePath(QStringLiteral("capture.txt")));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(text.readAll()), kText + QLatin1Char('\n'));
}

// A capture of a QR code gives the code's text (and with it the clipboard in
// the window), though there is no text to read.
TEST_F(CaptureProgram, AQrCodeOnTheScreenGivesItsText)
{
    // Only the code's rectangle is captured, so the output can come only from the code.
    const Run run =
        program({QStringLiteral("capture"), QStringLiteral("--region"), regionOf(s_codeRect)});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // Compared as byte strings, so a failure shows the decoded text as UTF-8.
    EXPECT_EQ(run.out.toStdString(), kCodeText.toStdString() + "\n");
}

TEST_F(CaptureProgram, BadRegionsAndNoSessionAreRefused)
{
    // The desktop size in device pixels, for example "1024x768", is expected in every region
    // refusal.
    const QSize desktop = QGuiApplication::primaryScreen()->geometry().size() *
                          QGuiApplication::primaryScreen()->devicePixelRatio();
    const QString size = QStringLiteral("%1x%2").arg(desktop.width()).arg(desktop.height());
    struct Case
    {
        QString region;
        QStringList env;
        QString said;
    };
    // Too few fields, no numbers, a negative x, a zero width, a width one past the desktop, and a
    // 2 by 2 at the last pixel that reaches one past the right and bottom edges.
    const Case cases[] = {
        {QStringLiteral("1,2,3"), {}, size},
        {QStringLiteral("a,b,c,d"), {}, size},
        {QStringLiteral("-1,0,10,10"), {}, size},
        {QStringLiteral("10,10,0,5"), {}, size},
        {QStringLiteral("0,0,%1,1").arg(desktop.width() + 1), {}, size},
        {QStringLiteral("%1,%2,2,2").arg(desktop.width() - 1).arg(desktop.height() - 1), {}, size},
        // No display to read, and no portal on the bus to ask.
        {QStringLiteral("0,0,10,10"),
         {QStringLiteral("QT_QPA_PLATFORM=offscreen")},
         QStringLiteral("图形界面")},
        {QStringLiteral("0,0,10,10"),
         {QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY="),
          QStringLiteral("QUILLORY_CONFIG=") + s_portalConfig},
         QStringLiteral("图形界面")},
        // A display named that no server answers: Qt would abort.
        {QStringLiteral("0,0,10,10"),
         {QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("WAYLAND_DISPLAY="),
          QStringLiteral("DISPLAY=:4242")},
         QStringLiteral("图形界面会话（X11 或 Wayland 桌面）：无法连接到显示（DISPLAY=:4242）")},
        {QStringLiteral("0,0,10,10"),
         {QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY="),
          QStringLiteral("WAYLAND_DISPLAY=wayland-4242")},
         QStringLiteral("图形界面会话（X11 或 Wayland 桌面）：无法连接到显示（WAYLAND_DISPLAY=")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.region + QLatin1Char(' ') + c.env.join(QLatin1Char(' '))).toStdString());
        const Run run =
            program({QStringLiteral("capture"), QStringLiteral("--region=") + c.region}, c.env);
        // Every refusal ends with status 2 and nothing on standard output.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        // The program's own line, not Qt's account of its platform plugins.
        EXPECT_FALSE(run.err.contains(QLatin1String("qt.qpa"))) << run.err.toStdString();
    }
}

// A bad --region is refused before anything is asked of the desktop (the
// portal may show its dialog first): malformed, off the desktop, or twice.
TEST_F(CaptureProgram, RegionIsCheckedBeforeAnyGrab)
{
    // The portal settings are used with a fake portal that would answer, so asking it would show
    // in its log.
    const QSize desktop = QGuiApplication::primaryScreen()->geometry().size() *
                          QGuiApplication::primaryScreen()->devicePixelRatio();
    const QString size = QStringLiteral("%1x%2").arg(desktop.width()).arg(desktop.height());
    struct Case
    {
        QStringList arguments;
        QString said;
    };
    const Case cases[] = {
        {{QStringLiteral("--region"), QStringLiteral("1,2,3")}, size},
        {{QStringLiteral("--region"), QStringLiteral("0,0,%1,1").arg(desktop.width() + 1)}, size},
        {{QStringLiteral("--region"), QStringLiteral("0,0,10,10"), QStringLiteral("--region"),
          QStringLiteral("0,0,20,20")},
         QStringLiteral("--region may be given only once")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // A new fake portal for each case, so its log holds only this run.
        FakePortal portal(QStringLiteral("ok"), s_dir->filePath(QStringLiteral("portal.png")));
        ASSERT_TRUE(portal.ready());
        const Run run = program(QStringList{QStringLiteral("capture")} + c.arguments,
                                {QStringLiteral("QUILLORY_CONFIG=") + s_portalConfig});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        // A portal asked has said so by the time the program ends.
        portal.process().waitForReadyRead(0);
        EXPECT_FALSE(portal.output().contains(QLatin1String("options "))) << "the portal was asked";
    }
}

TEST_F(CaptureProgram, EscInTheOverlayCancelsTheCommand)
{
    const Run run = program({QStringLiteral("capture")}, {}, [](QProcess& child) {
        // Until the overlay has the keyboard, Esc goes nowhere.
        QDeadlineTimer deadline(20000);
        // Escape is sent again every 200 ms until the program ends or twenty seconds pass.
        while (!child.waitForFinished(200) && !deadline.hasExpired())
            xdotool(QStringLiteral("key Escape"));
    });
    // A cancel ends the command with status 1 and its message on standard error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_TRUE(run.err.contains(QStringLiteral("已取消截图。"))) << run.err.toStdString();
}

TEST_F(CaptureProgram, CaptureIsHandedToTheRunningWindow)
{
    // This test process listens as the running window, so the child's --capture should hand over
    // and exit 0, with the request signalled once.
    SingleInstance window;
    ASSERT_TRUE(window.listen()) << window.errorString().toStdString();
    QSignalSpy requested(&window, &SingleInstance::captureRequested);
    QProcess child;
    child.start(QStringLiteral(QUILLORY_BINARY), {QStringLiteral("--capture")});
    // The listener answers from this event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(CaptureProgram, WithoutAWindowCaptureOpensOneThatCapturesFirst)
{
    // No listener is running here, so the --capture program becomes the window itself.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_CONFIG"), s_config);
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(QUILLORY_BINARY), {QStringLiteral("--capture")});
    ASSERT_TRUE(window.waitForStarted());
    // True when xdotool finds a visible window whose name is exactly the title; the anchors rule
    // out longer names.
    const auto shown = [](const QString& title) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
        return finish(search, 10000) && search.exitCode() == 0;
    };
    // The overlay comes first, with the window still hidden; Esc brings it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("截图识别")); }, 30000));
    EXPECT_FALSE(shown(QStringLiteral("Quillory")));
    QDeadlineTimer deadline(30000);
    // Escape is repeated until the main window shows, the deadline passes or the program has
    // ended.
    while (!shown(QStringLiteral("Quillory")) && !deadline.hasExpired() &&
           window.state() == QProcess::Running)
        xdotool(QStringLiteral("key Escape"));
    EXPECT_TRUE(shown(QStringLiteral("Quillory")));
    EXPECT_FALSE(shown(QStringLiteral("截图识别")));
    // It is the one window now: a later --capture goes to it.
    EXPECT_TRUE(SingleInstance::handOverCapture());
    // terminate sends SIGTERM.
    window.terminate();
    EXPECT_TRUE(finish(window, 10000));
}

// SIGTERM closes the window as its close button does: a normal exit, and
// its one-window socket goes with it.
TEST_F(CaptureProgram, TerminatedWindowLeavesNoSocket)
{
    // Must not exist beforehand, so the socket checked is the one this window makes.
    const QString socket = SingleInstance::defaultName();
    ASSERT_FALSE(QFileInfo::exists(socket));
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_CONFIG"), s_config);
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(QUILLORY_BINARY), QStringList());
    // Also stops waiting if the window has died; the ASSERT below then tells the two apart.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(socket) || window.state() == QProcess::NotRunning; },
        30000));
    ASSERT_TRUE(QFileInfo::exists(socket));
    window.terminate();
    ASSERT_TRUE(finish(window, 20000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));
}

// Makes a RecognitionRunner whose recognitions come from one static instance, shared by every
// window the tests build.
std::unique_ptr<RecognitionRunner> inProcessRunner(const Settings& settings)
{
    static const std::unique_ptr<Recognitions> recognitions = makeRecognitions();
    return std::make_unique<RecognitionRunner>(settings,
                                               []() -> Recognitions& { return *recognitions; });
}

// Builds the main window in this process with some text already in the editor, and keeps its
// ScreenCapture to drive and watch the overlay.
class CaptureWindow : public CaptureProgram
{
protected:
    void SetUp() override
    {
        // Emplaced per test, so each test gets a new window, destroyed with the fixture.
        form.emplace(inProcessRunner(Settings::load(s_config)));
        form->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->window.get()));
        // Known text, so tests can check that a cancel leaves it and that undo brings it back.
        form->ui.mmo1->setPlainText(QStringLiteral("原有的文字"));
        capture = form->window->findChild<ScreenCapture*>();
        ASSERT_NE(capture, nullptr);
    }

    // F4, and the overlay up with the keyboard.
    void startCapture()
    {
        // The spy exists before F4 is pressed, so the signal cannot be missed.
        QSignalSpy shown(capture, &ScreenCapture::overlayShown);
        QTest::keyClick(form->window.get(), Qt::Key_F4);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 10000));
        // Every overlay window must have the keyboard before xdotool sends anything.
        for (QWidget* window : capture->overlayWindows())
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    std::optional<ScriptedWindow> form;
    ScreenCapture* capture = nullptr;
};

TEST_F(CaptureWindow, DragReadsTheRegionIntoTheTextAndTheClipboard)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("之前的剪贴板"));
    QSignalSpy finished(form->window.get(), &MainWindow::recognitionFinished);
    startCapture();
    const QRect region = kTextRect.adjusted(-10, -10, 10, 10);
    // Presses at the region's top left (252, 320), passes its centre (511, 364), and releases one
    // past right() and bottom() at (772, 410), since QRect's right and bottom are the last pixels
    // inside.
    EXPECT_EQ(xdotool(QStringLiteral("mousemove %1 %2 mousedown 1 mousemove %3 %4 mousemove %5 %6 "
                                     "mouseup 1")
                          .arg(region.left())
                          .arg(region.top())
                          .arg(region.center().x())
                          .arg(region.center().y())
                          .arg(region.right() + 1)
                          .arg(region.bottom() + 1)),
              QString());
    // Up to a minute for recognition to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 60000));
    EXPECT_TRUE(form->boxes->errorReports.isEmpty())
        << form->boxes->errorReports.join(u'\n').toStdString();
    EXPECT_EQ(form->ui.mmo1->toPlainText(), kText);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText);
    EXPECT_TRUE(form->window->isVisible());
    // The status bar must report the copy to the clipboard.
    EXPECT_TRUE(form->ui.stat1Panel0->text().contains(QStringLiteral("已复制")))
        << form->ui.stat1Panel0->text().toStdString();
    // One edit: Ctrl+Z brings the old text back.
    form->ui.mmo1->undo();
    EXPECT_EQ(form->ui.mmo1->toPlainText(), QStringLiteral("原有的文字"));
}

TEST_F(CaptureWindow, EscRightClickOrF4LeaveEverythingAsItWas)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("之前的剪贴板"));
    // Escape, a right click and F4 again each must end the overlay as a cancel.
    for (const char* end : {"key Escape", "click 3", "key F4"}) {
        SCOPED_TRACE(end);
        // A new spy each iteration, so the count of 1 belongs to this ending.
        QSignalSpy cancelled(capture, &ScreenCapture::cancelled);
        startCapture();
        EXPECT_EQ(xdotool(QString::fromLatin1(end)), QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.count() == 1; }, 10000));
        EXPECT_FALSE(capture->isActive());
        EXPECT_TRUE(capture->overlayWindows().isEmpty());
        EXPECT_TRUE(form->window->isVisible());
        EXPECT_EQ(form->ui.mmo1->toPlainText(), QStringLiteral("原有的文字"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("之前的剪贴板"));
        EXPECT_TRUE(form->boxes->errorReports.isEmpty());
        // The window must be active again before the next iteration, so that its F4 reaches it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->window.get()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
