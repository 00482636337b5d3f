// Screen capture in a desktop of the test's own (scripts/test-capture-session.sh:
// Xvfb with openbox and a private session bus): the X11 grab gives the pixels
// painted on the root window whatever the scale factor, a drag with the real
// mouse over the overlay gives those pixels, and the screenshot portal path
// against a fake portal.

#include "cancel.h"
#include "capture/captureoverlay.h"
#include "capture/screengrab.h"
#include "assembly.h"
#include "support/fakeportal.h"
#include "support/scopedvariable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// The test binary starts copies of itself with one of these flags as its first argument, and main
// sends each copy to the matching child function instead of running the tests.
const char kGrabFlag[] = "--grab";
const char kChooseFlag[] = "--choose";
const char kPortalFlag[] = "--portal";
// Exit status that chooseChild gives when the overlay reports a cancel; the Escape and right-click
// cases expect it, together with no output file.
constexpr int kCancelledStatus = 3;

// Waits, boundedly, until the process ends; false when it does not.
bool finish(QProcess& process, int ms = 30000)
{
    if (process.state() == QProcess::NotRunning || process.waitForFinished(ms))
        return true;
    // On timeout the child is killed so it cannot outlive the test, and reaped with a short second
    // wait whose result is ignored because false is returned anyway.
    process.kill();
    process.waitForFinished(5000);
    return false;
}

// Reads "x,y,w,h" as printed by the children; anything without exactly four comma-separated fields
// gives a null QRect, and a field that is not a number reads as 0, so "1,2,x,4" gives QRect(1, 2,
// 0, 4).
QRect parseRect(const QString& text)
{
    const QStringList v = text.split(QLatin1Char(','));
    return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : QRect();
}

// Paints a known picture on the X root window once for the whole suite, then lets each test start
// child copies of this binary that grab or choose from the desktop and compare what they saved
// against that picture.
class RootPicture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        // The root window holds device pixels, so the picture is sized as the logical geometry
        // times the ratio.
        const QSize size = screen->geometry().size() * screen->devicePixelRatio();
        s_picture = QImage(size, QImage::Format_RGB32);
        // Red is x mod 256, green is y mod 256, and blue numbers the 256-pixel tile, so pixel
        // (300, 10) is (44, 10, 1) while (44, 10) is (44, 10, 0); a grab that is shifted by a tile
        // or resampled does not compare equal.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                s_picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256 + 8 * (y / 256)) % 256));
        // The file is shown as the root window's background by ImageMagick's display, which must
        // exit within the bounded wait.
        const QString file = QDir(QDir::tempPath()).filePath(QStringLiteral("root.png"));
        ASSERT_TRUE(s_picture.save(file));
        QProcess display;
        display.start(QStringLiteral("display"),
                      {QStringLiteral("-window"), QStringLiteral("root"), file});
        ASSERT_TRUE(finish(display));
    }

    // Each child is owned by m_children, so it is destroyed when the fixture goes. Every env entry
    // is split at its first '=' only, so a value may hold further '='. Standard error is forwarded
    // to the test's log, while standard output stays readable for waitForLine.
    QProcess* start(const char* flag, const QString& out, const QStringList& env)
    {
        auto* child = new QProcess;
        m_children.emplace_back(child);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : env)
            environment.insert(pair.section(QLatin1Char('='), 0, 0),
                               pair.section(QLatin1Char('='), 1));
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(flag), out});
        return child;
    }

    // Gives an empty string when xdotool exits 0, otherwise its standard error, so EXPECT_EQ
    // against QString() prints the reason on failure.
    static QString xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        return finish(process) && process.exitCode() == 0
                   ? QString()
                   : QString::fromUtf8(process.readAllStandardError());
    }

    // Shared by every test in the suite and filled only in SetUpTestSuite.
    static inline QImage s_picture;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_children;
};

// No scale variables, a global factor, a per-screen factor, and both combined; the grab must not
// depend on any of them.
const QStringList kScaleCases[] = {
    {},
    {QStringLiteral("QT_SCALE_FACTOR=2")},
    {QStringLiteral("QT_SCREEN_SCALE_FACTORS=1.5")},
    {QStringLiteral("QT_SCALE_FACTOR=1.25"), QStringLiteral("QT_SCREEN_SCALE_FACTORS=2")},
};

// For each scale case a child grabs through X11. Its reported screens must cover exactly the
// picture's device-pixel rectangle, and its saved image must match the picture pixel for pixel.
TEST_F(RootPicture, X11GrabIsThePaintedPixelsAtAnyScale)
{
    for (const QStringList& env : kScaleCases) {
        SCOPED_TRACE(env.join(QLatin1Char(' ')).toStdString());
        const QString out = m_dir.filePath(QStringLiteral("grab.png"));
        QProcess* child = start(kGrabFlag, out, env);
        // The "screens " line is read while the child runs, before waiting for it to end.
        const QString screens = waitForLine(*child, QStringLiteral("screens "));
        ASSERT_TRUE(finish(*child));
        ASSERT_EQ(child->exitCode(), 0);
        // section(' ', 1) drops the "screens" word and keeps the "x,y,w,h" text.
        EXPECT_EQ(parseRect(screens.section(QLatin1Char(' '), 1)), s_picture.rect());
        const QImage grabbed = QImage(out).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(grabbed.size(), s_picture.size());
        // Exact equality, with no tolerance: any resampling between the root window and the saved
        // file fails here.
        EXPECT_TRUE(grabbed == s_picture);
    }
}

// A child shows the capture overlay, xdotool moves the real pointer, and the region the child
// prints must be in the same device pixels xdotool used, whatever Qt's scale factor.
TEST_F(RootPicture, MouseOverTheOverlayChoosesDevicePixels)
{
    struct Case
    {
        QStringList env;
        QStringList mouse; // xdotool commands
        QRect expected;    // empty: cancelled
        // Qt's mouse positions are whole logical pixels: at 150% an edge may
        // land one device pixel off.
        int slack = 0;
    };
    const QRect whole = s_picture.rect();
    // Pressing at (100, 120) and releasing at (300, 220) gives the rectangle at (100, 120), 200
    // wide and 100 high; the middle move makes it a drag.
    const auto drag = QStringLiteral("mousemove 100 120 mousedown 1 mousemove 200 170 "
                                     "mousemove 300 220 mouseup 1")
                          .split(QLatin1Char(' '));
    // A click without movement is expected to choose the whole desktop.
    const auto click = QStringLiteral("mousemove 500 400 click 1").split(QLatin1Char(' '));
    // The last two cases end the overlay with Escape and with a right click, and both expect a
    // cancel.
    const Case cases[] = {
        {{}, drag, QRect(100, 120, 200, 100)},
        {{QStringLiteral("QT_SCALE_FACTOR=2")}, drag, QRect(100, 120, 200, 100)},
        {{QStringLiteral("QT_SCREEN_SCALE_FACTORS=1.5")}, drag, QRect(100, 120, 200, 100), 1},
        {{QStringLiteral("QT_SCALE_FACTOR=2")}, click, whole},
        {{}, {QStringLiteral("key"), QStringLiteral("Escape")}, QRect()},
        {{QStringLiteral("QT_SCALE_FACTOR=2")},
         QStringLiteral("mousemove 50 50 click 3").split(QLatin1Char(' ')),
         QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (c.env.join(QLatin1Char(' ')) + QLatin1Char(' ') + c.mouse.join(QLatin1Char(' ')))
                .toStdString());
        const QString out = m_dir.filePath(QStringLiteral("chosen.png"));
        // Removed first, so that in a cancelled case a missing file proves this run wrote nothing,
        // not that an earlier case left one behind.
        QFile::remove(out);
        QProcess* child = start(kChooseFlag, out, c.env);
        // Input is sent only after the child says its overlay windows are up; earlier input would
        // miss the overlay.
        ASSERT_FALSE(waitForLine(*child, QStringLiteral("shown")).isEmpty());
        EXPECT_EQ(xdotool(c.mouse), QString());
        const QString region = waitForLine(*child, QStringLiteral("region "));
        ASSERT_TRUE(finish(*child));
        if (c.expected.isEmpty()) {
            EXPECT_EQ(child->exitCode(), kCancelledStatus);
            EXPECT_FALSE(QFile::exists(out));
            continue;
        }
        ASSERT_EQ(child->exitCode(), 0);
        const QRect chosen = parseRect(region.section(QLatin1Char(' '), 1));
        // Each edge may differ by at most the case's slack; at 1.5 with slack 1, a right edge of
        // 299 may come back as 298 or 300.
        for (const auto& [got, want] : {std::pair{chosen.left(), c.expected.left()},
                                        {chosen.top(), c.expected.top()},
                                        {chosen.right(), c.expected.right()},
                                        {chosen.bottom(), c.expected.bottom()}})
            EXPECT_LE(std::abs(got - want), c.slack) << got << " " << want;
        // The pixels are compared against the crop of the rectangle the child actually chose, so
        // the edge slack does not also fail the picture check.
        EXPECT_TRUE(QImage(out).convertToFormat(QImage::Format_RGB32) == s_picture.copy(chosen));
    }
}

// The portal as the window and the command line reach it: through the
// recognitions, which alone talk D-Bus.
PortalScreenshot recognitionsPortal()
{
    // Static, so one Recognitions is made on first use and shared by every portal test in this
    // process.
    static const std::unique_ptr<Recognitions> recognitions = makeRecognitions();
    // The returned callable captures nothing and forwards the stop token and timeout to the shared
    // recognitions.
    return [](std::stop_token stop, std::chrono::milliseconds timeout) {
        return recognitions->portalScreenshot(std::move(stop), timeout);
    };
}

// The pixel the portal tests expect at (x, y); for example (10, 20) gives (40, 100, 30).
QRgb portalPixel(int x, int y)
{
    return qRgb(4 * x % 256, 5 * y % 256, (x + y) % 256);
}

// The person's pictures folder, named as a Chinese desktop names it.
QDir picturesFolder()
{
    // user-dirs.dirs is written only when it does not exist yet, so a file already present is
    // kept. The folder is made under the home directory whether or not the file was written.
    QFile dirs(
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("user-dirs.dirs")));
    if (!dirs.exists() && dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_PICTURES_DIR=\"$HOME/图片\"\n");
    const QString folder = QDir::home().filePath(QStringLiteral("图片"));
    QDir().mkpath(folder);
    return QDir(folder);
}

// The picture is read, and its file stays where the portal put it: in the
// temporary folder or in the person's pictures, whatever TMPDIR says.
TEST(CapturePortal, AnswersWithAPicture)
{
    // Holds the files the fake portal is told to answer with in the first two cases.
    QTemporaryDir temporary;
    ASSERT_TRUE(QDir(QDir::tempPath()).exists());
    const QString kept = picturesFolder().filePath(QStringLiteral("截图 1.png"));
    struct Case
    {
        const char* mode;
        QString png;
        QString tmpdir;
    };
    // "ok" and "early" are modes of the fake portal. The last two cases name a file in the
    // pictures folder, once with TMPDIR unset and once with TMPDIR pointing at that folder.
    const Case cases[] = {
        {"ok", temporary.filePath(QStringLiteral("Screenshot from now.png")), {}},
        {"early", temporary.filePath(QStringLiteral("early.png")), {}},
        // The desktop keeps its copy in the person's pictures.
        {"ok", kept, {}},
        {"ok", kept, picturesFolder().path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.png + QStringLiteral(" TMPDIR=") + c.tmpdir).toStdString());
        // The optional lives for one iteration, so TMPDIR is set only for the case that names one.
        std::optional<ScopedVariable> tmpdir;
        if (!c.tmpdir.isEmpty())
            tmpdir.emplace("TMPDIR", QFile::encodeName(c.tmpdir));
        FakePortal portal(QString::fromLatin1(c.mode), c.png);
        ASSERT_TRUE(portal.ready());
        const DesktopShot shot = grabDesktop(CaptureMethod::Portal, recognitionsPortal());
        // The picture must be 64 by 48 with every pixel matching portalPixel; same stays false
        // after the first mismatch.
        ASSERT_EQ(shot.image.size(), QSize(64, 48));
        bool same = true;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                same = same && shot.image.pixel(x, y) == portalPixel(x, y);
        EXPECT_TRUE(same);
        EXPECT_EQ(shot.screens, (QList<QRect>{QRect(0, 0, 64, 48)}));
        // The grab must leave the portal's file where it was.
        EXPECT_TRUE(QFile::exists(c.png));
        // The fake portal logs the options it was called with; the request must be
        // non-interactive, modal, with no parent window and the expected token.
        EXPECT_TRUE(portal.output().contains(
            QStringLiteral("options parent='' interactive=False modal=True token=quillory")));
    }
}

// A file the portal names that is no screenshot of its own: refused at once,
// with what it is, a pipe or a device never read, and nothing removed. Each
// case runs in a child process, so that a hang or a runaway read ends in a
// bounded time.
TEST(CapturePortal, RefusesWhatIsNoScreenshotAndRemovesNothing)
{
    // Creates a text file, two FIFOs, a real picture in the pictures folder, and a symbolic link
    // to that picture in the temporary folder: each case names one of them, or a system file, as
    // the portal's answer.
    QTemporaryDir temporary;
    const QString notes = temporary.filePath(QStringLiteral("notes.txt"));
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("a text the portal did not make\n");
    text.close();
    const QString silent = temporary.filePath(QStringLiteral("silent.fifo"));
    const QString endless = temporary.filePath(QStringLiteral("endless.fifo"));
    for (const QString& fifo : {silent, endless})
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString picture = picturesFolder().filePath(QStringLiteral("真的截图.png"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(picture));
    const QString link = temporary.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(picture, link));

    const QString elsewhere = QStringLiteral("不在截图门户存放截图的位置");
    struct Case
    {
        QString path;
        QString said;
    };
    // Each case pairs a path with a piece of the message the child must print for it.
    const Case cases[] = {
        {notes, QStringLiteral("不是可识别的图片")},
        {silent, QStringLiteral("“") + silent + QStringLiteral("”：它是管道（FIFO）")},
        {endless, QStringLiteral("它是管道（FIFO）")},
        {QStringLiteral("/dev/zero"), elsewhere},
        {QStringLiteral("/etc/passwd"), elsewhere},
        {link, QStringLiteral("它是符号链接")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A writer that never stops, once a reader opens the pipe.
        QProcess writer;
        // Only the endless case gets a writer; the shell passes the FIFO's path as $0 and yes
        // replaces the shell through exec.
        if (c.path == endless)
            writer.start(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"), QStringLiteral("exec yes > \"$0\""), endless});
        FakePortal portal(QStringLiteral("name"), c.path);
        ASSERT_TRUE(portal.ready());
        // The grab runs in a child with the portal flag, where portalChild's memory limit and the
        // timeouts below bound a read that never ends.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPortalFlag)});
        // Up to a minute for the child's "error " line.
        const QString said = waitForLine(child, QStringLiteral("error "), 60000);
        // After its line the child must end within ten seconds.
        EXPECT_TRUE(finish(child, 10000));
        EXPECT_TRUE(said.contains(QStringLiteral("截图门户"))) << said.toStdString();
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        // Kills the writer each iteration; for cases where it was never started this does nothing.
        writer.kill();
        writer.waitForFinished(5000);
    }
    // The file the portal named is to be left alone in every case: each path must still exist
    // afterwards.
    for (const QString& left : {notes, silent, endless, link, picture})
        EXPECT_TRUE(QFileInfo::exists(left)) << left.toStdString();
}

// Each fake portal mode must end the grab with one kind of exception, and every kind except a
// cancel must carry a message naming the portal interface plus a case-specific piece.
TEST(CapturePortal, RefusalsAndFailures)
{
    struct Case
    {
        const char* mode; // "" : no portal at all
        int timeoutMs;
        const char* kind; // cancelled, unavailable, error
        QString said;
    };
    const Case cases[] = {
        {"cancel", 60000, "cancelled", {}},
        {"fail", 60000, "error", QStringLiteral("响应 2")},
        {"error", 60000, "error", QStringLiteral("Screenshot not allowed")},
        {"", 60000, "unavailable", QStringLiteral("需要图形界面会话")},
        {"silent", 300, "error", QStringLiteral("没有回答")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::optional<FakePortal> portal;
        // An empty mode starts no fake portal, so nothing on the private bus answers for the
        // portal.
        if (*c.mode) {
            portal.emplace(QString::fromLatin1(c.mode));
            ASSERT_TRUE(portal->ready());
        }
        QString kind;
        QString message;
        // Handlers are tried in order, so the specific ones stand first; "none" records that the
        // grab returned instead of throwing.
        try {
            grabDesktop(CaptureMethod::Portal, recognitionsPortal(), {},
                        std::chrono::milliseconds(c.timeoutMs));
            kind = QStringLiteral("none");
        } catch (const Cancelled&) {
            kind = QStringLiteral("cancelled");
        } catch (const CaptureUnavailableError& e) {
            kind = QStringLiteral("unavailable");
            message = e.message();
        } catch (const Error& e) {
            kind = QStringLiteral("error");
            message = e.message();
        }
        EXPECT_EQ(kind, QString::fromLatin1(c.kind));
        // A cancel is expected to carry no message, so only the other kinds are checked for text.
        if (kind != QLatin1String("cancelled")) {
            EXPECT_TRUE(message.contains(QLatin1String("org.freedesktop.portal.Screenshot")))
                << message.toStdString();
            EXPECT_TRUE(message.contains(c.said)) << message.toStdString();
        }
    }
}

TEST(CapturePortal, StoppingWhileItWaitsClosesTheRequest)
{
    // The silent portal takes the request but never answers, so the grab can end only through the
    // stop token.
    FakePortal portal(QStringLiteral("silent"));
    ASSERT_TRUE(portal.ready());
    std::stop_source stop;
    // Goes before stop and portal do, and the connection with it.
    QObject alive;
    // Stops as soon as the portal has the call, from within the wait.
    QObject::connect(&portal.process(), &QProcess::readyReadStandardOutput, &alive, [&] {
        if (portal.output().contains(QLatin1String("options ")))
            stop.request_stop();
    });
    // No timeout is passed here; the stop requested from within the wait must end the grab with
    // Cancelled.
    EXPECT_THROW(grabDesktop(CaptureMethod::Portal, recognitionsPortal(), stop.get_token()),
                 Cancelled);
    // The portal is told to drop the request (and its dialog).
    QDeadlineTimer deadline(10000);
    // Polls the portal's output for up to ten seconds for its record that the request was closed.
    while (!portal.output().contains(QLatin1String("closed")) && !deadline.hasExpired())
        portal.process().waitForReadyRead(50);
    EXPECT_TRUE(portal.output().contains(QLatin1String("closed")));
}

// Asks the portal once and says what came of it: "picture WxH" or "error MESSAGE".
int portalChild()
{
    // A read that runs away ends here, not in the machine's memory.
    const rlimit data{rlim_t(2) << 30, rlim_t(2) << 30};
    ::setrlimit(RLIMIT_DATA, &data);
    // The parent reads this one line from standard output. The catch-all turns any other exception
    // into a line too, and the status is 0 either way, because the parent judges only by the line.
    QString line;
    try {
        const DesktopShot shot = grabDesktop(CaptureMethod::Portal, recognitionsPortal());
        line = QStringLiteral("picture %1x%2").arg(shot.image.width()).arg(shot.image.height());
    } catch (const Error& error) {
        line = QStringLiteral("error ") + error.message();
    } catch (...) {
        line = QStringLiteral("error (unexpected)");
    }
    std::printf("%s\n", line.toUtf8().constData());
    // Flushed so the line reaches the parent even if exit is delayed or abnormal.
    std::fflush(stdout);
    return 0;
}

// Grabs through X11, saves to out (status 1 if saving fails), and prints the union of the screen
// rectangles the grab reports.
int grabChild(const QString& out)
{
    const DesktopShot shot = grabDesktop(CaptureMethod::X11);
    if (!shot.image.save(out))
        return 1;
    // A null QRect united with a rectangle gives that rectangle, so the union starts out empty.
    QRect all;
    for (const QRect& r : shot.screens)
        all |= r;
    std::printf("screens %d,%d,%d,%d\n", all.x(), all.y(), all.width(), all.height());
    return 0;
}

int chooseChild(const QString& out)
{
    // The overlay works on a fresh X11 grab; status stays -1 if the event loop ends without either
    // signal.
    CaptureOverlay overlay(grabDesktop(CaptureMethod::X11));
    int status = -1;
    QObject::connect(&overlay, &CaptureOverlay::regionChosen,
                     [&](const QImage& picture, const QRect& r) {
                         // 0 when the chosen picture is saved, 1 when not; the region line is
                         // printed in both cases, and the parent then checks the status.
                         status = picture.save(out) ? 0 : 1;
                         std::printf("region %d,%d,%d,%d\n", r.x(), r.y(), r.width(), r.height());
                         QCoreApplication::quit();
                     });
    QObject::connect(&overlay, &CaptureOverlay::cancelled, [&] {
        status = kCancelledStatus;
        QCoreApplication::quit();
    });
    overlay.show();
    // Each overlay window must become active, or at least exposed, before the parent is told to
    // send input; otherwise the child ends with 1.
    for (QWidget* window : overlay.windows())
        if (!QTest::qWaitForWindowActive(window) && !QTest::qWaitForWindowExposed(window))
            return 1;
    // The parent waits for this line before it moves the pointer or presses keys.
    std::printf("shown\n");
    std::fflush(stdout);
    QCoreApplication::exec();
    // Flushed again so the region line reaches the parent before the process ends.
    std::fflush(stdout);
    return status;
}

} // namespace

// Child modes are told apart by flag and argument count: the portal flag alone, or the grab and
// choose flags with an output path. Any other command line runs the tests, with Google Test taking
// its flags from argv before QApplication sees them.
int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], kPortalFlag) == 0) {
        QApplication app(argc, argv);
        return portalChild();
    }
    if (argc == 3 && (qstrcmp(argv[1], kGrabFlag) == 0 || qstrcmp(argv[1], kChooseFlag) == 0)) {
        QApplication app(argc, argv);
        const QString out = QString::fromLocal8Bit(argv[2]);
        return qstrcmp(argv[1], kGrabFlag) == 0 ? grabChild(out) : chooseChild(out);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
