// The screen-capture pieces that need no desktop: region parsing, the choice
// of capture method, screens within a portal's picture, the selection overlay
// driven by synthesised events (offscreen), and the one-window-per-user socket.

#include "capture/captureoverlay.h"
#include "capture/region.h"
#include "capture/screengrab.h"
#include "support/scopedvariable.h"
#include "window/singleinstance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// The test binary re-runs itself with this flag; main checks for it before gtest reads the
// arguments, so the child only calls handOverCapture and exits with 0 on success or 1 otherwise.
const char kHandOverFlag[] = "--hand-over";
// With this flag main runs holdConnections instead of the tests; the parent drives that child only
// through its standard output lines and its standard input.
const char kHoldFlag[] = "--hold";

// Each case either parses to its rectangle or is refused with nullopt. A refusal must leave a
// problem that names --region and the 1920x1080 bounds. Example: "1900,0,21,10" ends at x=1921,
// one past the desktop, so it is refused, while "1919,1079,1,1" ends exactly at the last pixel and
// is accepted.
TEST(CaptureRegion, ParsesAndRefuses)
{
    const QSize desktop(1920, 1080);
    struct Case
    {
        const char* text;
        std::optional<QRect> expected;
    };
    const Case cases[] = {
        {"0,0,1920,1080", QRect(0, 0, 1920, 1080)},
        {"100,200,300,40", QRect(100, 200, 300, 40)},
        {" 1, 2 ,3,4 ", QRect(1, 2, 3, 4)},
        {"1919,1079,1,1", QRect(1919, 1079, 1, 1)},
        // Malformed.
        {"", std::nullopt},
        {"1,2,3", std::nullopt},
        {"1,2,3,4,5", std::nullopt},
        {"-1,0,10,10", std::nullopt},
        {"+1,0,10,10", std::nullopt},
        {"1.5,0,10,10", std::nullopt},
        {"0x10,0,10,10", std::nullopt},
        {"a,b,c,d", std::nullopt},
        {"1,,3,4", std::nullopt},
        {"\xef\xbc\x91,2,3,4", std::nullopt}, // a full-width digit
        {"1 0,0,10,10", std::nullopt},
        // A zero side.
        {"0,0,0,10", std::nullopt},
        {"0,0,10,0", std::nullopt},
        // Partly or wholly outside.
        {"1900,0,21,10", std::nullopt},
        {"0,1070,10,11", std::nullopt},
        {"1920,0,1,1", std::nullopt},
        {"99999999999,0,1,1", std::nullopt},
        {"0,0,4294967296,1", std::nullopt},
        {"0,0,9999999999999,1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString problem;
        const auto region = parseRegion(QString::fromUtf8(c.text), desktop, &problem);
        EXPECT_EQ(region, c.expected);
        // The problem text is checked both ways: it is empty whenever a rectangle comes back, and
        // it is filled in whenever none does.
        if (c.expected) {
            EXPECT_TRUE(problem.isEmpty());
        } else {
            EXPECT_TRUE(problem.contains(QLatin1String("--region"))) << problem.toStdString();
            EXPECT_TRUE(problem.contains(QLatin1String("1920x1080"))) << problem.toStdString();
        }
    }
    // The problem says which rule was broken, and shows no control character.
    QString problem;
    // "0,0,0,5" has a zero width, so it must be given the zero-side wording. "0,0,5000,5" is 5000
    // wide against a 1920-wide desktop, so it must be given the out-of-bounds wording.
    parseRegion(u"0,0,0,5", desktop, &problem);
    EXPECT_TRUE(problem.contains(QStringLiteral("不能为 0")));
    parseRegion(u"0,0,5000,5", desktop, &problem);
    EXPECT_TRUE(problem.contains(QStringLiteral("超出")));
    // 0x1b starts a terminal colour sequence. A message that quotes the bad input must not carry
    // it through to the terminal.
    parseRegion(u"1,2\x1b[31m,3,4", desktop, &problem);
    EXPECT_FALSE(problem.contains(QChar(0x1b)));
}

TEST(CaptureMethodChoice, NamesAndSessions)
{
    // Only the three exact lower-case names are accepted; upper case, a trailing space or another
    // spelling gives nullopt.
    EXPECT_EQ(captureMethodFromName(QStringLiteral("auto")), CaptureMethod::Auto);
    EXPECT_EQ(captureMethodFromName(QStringLiteral("x11")), CaptureMethod::X11);
    EXPECT_EQ(captureMethodFromName(QStringLiteral("portal")), CaptureMethod::Portal);
    for (const char* bad : {"", "X11", "wayland", "portal ", "xcb"})
        EXPECT_EQ(captureMethodFromName(QString::fromLatin1(bad)), std::nullopt) << bad;

    struct Case
    {
        CaptureMethod chosen;
        const char* waylandDisplay;
        const char* platform;
        CaptureMethod expected;
    };
    // Auto resolves to Portal when WAYLAND_DISPLAY is set or the platform is wayland or
    // wayland-egl. Otherwise it resolves to X11, even with an empty or offscreen platform. An
    // explicit X11 or Portal choice is kept whatever the session says.
    const Case cases[] = {
        {CaptureMethod::Auto, "", "xcb", CaptureMethod::X11},
        {CaptureMethod::Auto, "", "offscreen", CaptureMethod::X11},
        {CaptureMethod::Auto, "", "", CaptureMethod::X11},
        {CaptureMethod::Auto, "wayland-0", "xcb", CaptureMethod::Portal},
        {CaptureMethod::Auto, "", "wayland", CaptureMethod::Portal},
        {CaptureMethod::Auto, "", "wayland-egl", CaptureMethod::Portal},
        {CaptureMethod::X11, "wayland-0", "wayland", CaptureMethod::X11},
        {CaptureMethod::Portal, "", "xcb", CaptureMethod::Portal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveCaptureMethod(c.chosen, QString::fromLatin1(c.waylandDisplay),
                                       QString::fromLatin1(c.platform)),
                  c.expected)
            << c.waylandDisplay << " " << c.platform;
}

// The expected rectangles scale each screen by picture size over desktop size, measured from the
// desktop's top-left corner. Example: a 4480x1440 desktop in a 2240x720 picture scales by 0.5, so
// the right screen at x=1920, 2560 wide, becomes x=960, 1280 wide.
TEST(CaptureScreens, WithinAPortalPicture)
{
    // Two screens side by side, the right one at 200%.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    EXPECT_EQ(screenRectsInPicture(screens, QSize(4480, 1440)), screens);
    // A picture in logical pixels: half the size.
    EXPECT_EQ(screenRectsInPicture(screens, QSize(2240, 720)),
              (QList<QRect>{QRect(0, 0, 960, 540), QRect(960, 0, 1280, 720)}));
    // A desktop that does not start at the origin.
    EXPECT_EQ(screenRectsInPicture({QRect(100, 50, 800, 600)}, QSize(800, 600)),
              (QList<QRect>{QRect(0, 0, 800, 600)}));
    // When no screens are known, the whole picture counts as one screen.
    EXPECT_EQ(screenRectsInPicture({}, QSize(640, 480)), (QList<QRect>{QRect(0, 0, 640, 480)}));
}

// A desktop picture whose every pixel differs from its neighbours.
DesktopShot patternShot()
{
    // The image is sized in device pixels (logical geometry times the device pixel ratio), as a
    // capture of the primary screen would be.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
    QImage image(size, QImage::Format_RGB32);
    // Red and green follow x and y modulo 256, and blue counts the 256-pixel tile. A crop taken at
    // the wrong offset therefore compares unequal to the expected crop.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256 + 8 * (y / 256)) % 256));
    // Only one screen is listed, covering the whole image, so the overlay opens a single window.
    return {image, {QRect(QPoint(0, 0), size)}};
}

// Each case presses, moves and releases the left button and expects one regionChosen carrying the
// crop. A backwards drag is normalised, and a one-pixel click selects the whole screen. A drag
// past the right edge is clipped: from width-30 to width+50 leaves a width of 30.
TEST(CaptureOverlayEvents, DragClickAndCancel)
{
    const DesktopShot shot = patternShot();
    const QRect whole = shot.screens.first();
    struct Case
    {
        const char* name;
        QPoint from;
        QPoint to;
        QRect expected;
    };
    const Case cases[] = {
        {"drag", {10, 20}, {110, 70}, QRect(10, 20, 100, 50)},
        {"drag backwards", {110, 70}, {10, 20}, QRect(10, 20, 100, 50)},
        {"click", {40, 40}, {41, 40}, whole},
        {"drag past the edge",
         {whole.width() - 30, 5},
         {whole.width() + 50, 25},
         QRect(whole.width() - 30, 5, 30, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh overlay and fresh spies are made for each case, so no selection state carries
        // over between cases.
        CaptureOverlay overlay(shot);
        QSignalSpy chosen(&overlay, &CaptureOverlay::regionChosen);
        QSignalSpy cancelled(&overlay, &CaptureOverlay::cancelled);
        overlay.show();
        ASSERT_EQ(overlay.windows().size(), 1);
        QWidget* window = overlay.windows().first();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::mousePress(window, Qt::LeftButton, {}, c.from);
        // Half-way first, so the rectangle is drawn undimmed with its size.
        QTest::mouseMove(window, (c.from + c.to) / 2);
        QTest::mouseMove(window, c.to);
        QTest::mouseRelease(window, Qt::LeftButton, {}, c.to);
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(cancelled.size(), 0);
        EXPECT_FALSE(overlay.isShown());
        // regionChosen's arguments are read by index: 0 is the cropped image and 1 is the
        // rectangle in picture pixels.
        const QRect region = chosen.first().at(1).toRect();
        EXPECT_EQ(region, c.expected);
        // Because every pixel of the pattern is distinct, matching the crop checks both the offset
        // and the size of the region.
        EXPECT_EQ(chosen.first().at(0).value<QImage>(), shot.image.copy(c.expected));
    }
}

// Every way of cancelling must emit cancelled exactly once, never emit regionChosen, and leave the
// overlay hidden.
TEST(CaptureOverlayEvents, EscapeRightClickAndClosingCancel)
{
    const std::function<void(QWidget*)> ways[] = {
        [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
        [](QWidget* w) { QTest::mouseClick(w, Qt::RightButton, {}, QPoint(30, 30)); },
        // A right click in the middle of a drag.
        [](QWidget* w) {
            QTest::mousePress(w, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::mouseMove(w, QPoint(60, 60));
            // The right press arrives while the left button is still held, so the later left
            // release must not turn the drag into a selection.
            QTest::mousePress(w, Qt::RightButton, {}, QPoint(60, 60));
            QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(60, 60));
        },
        [](QWidget* w) { w->close(); },
    };
    // i only labels the trace with the index of the cancelling way being tried.
    int i = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(i++);
        CaptureOverlay overlay(patternShot());
        QSignalSpy chosen(&overlay, &CaptureOverlay::regionChosen);
        QSignalSpy cancelled(&overlay, &CaptureOverlay::cancelled);
        overlay.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.windows().first()));
        way(overlay.windows().first());
        EXPECT_EQ(cancelled.size(), 1);
        EXPECT_EQ(chosen.size(), 0);
        EXPECT_FALSE(overlay.isShown());
    }
    // Whoever owns the overlay may drop it at any moment: no window stays.
    QPointer<QWidget> window;
    {
        CaptureOverlay overlay(patternShot());
        overlay.show();
        // QPointer clears itself when the widget is deleted, so after the scope ends it shows
        // whether the window was destroyed.
        window = overlay.windows().first();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    EXPECT_TRUE(!window || !window->isVisible());
    // Deletions posted with deleteLater run here, and after them the window must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Runs handOverCapture in another process, as `quillory --capture` would.
int handOverFromChild(const QString& name)
{
    // The child is a separate client process, so the hand-over goes through the real socket to any
    // SingleInstance listening in this process.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kHandOverFlag), name});
    // The loop polls with qWait instead of blocking in waitForFinished, because this process's
    // event loop must keep running for the listener here to accept and answer the child.
    QDeadlineTimer deadline(20000);
    while (child.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    // A child still running after 20 s is killed and counted as -1, as is a crash. Otherwise its
    // exit code tells the outcome: 0 for handed over, 1 for not.
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

TEST(CaptureSingleInstance, HandsOverToTheRunningWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("quillory.socket"));

    // Nobody listens: the caller opens its own window.
    EXPECT_EQ(handOverFromChild(name), 1);

    // Each successful hand-over emits captureRequested once in the listener, so two hand-overs
    // give a count of 2.
    SingleInstance first(name);
    ASSERT_TRUE(first.listen()) << first.errorString().toStdString();
    QSignalSpy requested(&first, &SingleInstance::captureRequested);
    EXPECT_EQ(handOverFromChild(name), 0);
    EXPECT_EQ(requested.size(), 1);
    EXPECT_EQ(handOverFromChild(name), 0);
    EXPECT_EQ(requested.size(), 2);

    // A second window does not take the socket away.
    SingleInstance second(name);
    // The first listener keeps the socket, so the second listen fails and its error names the
    // socket path.
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(second.errorString().contains(name));

    // Anything but the one request is dropped, unanswered.
    QLocalSocket stranger;
    stranger.connectToServer(name);
    ASSERT_TRUE(stranger.waitForConnected(5000));
    // This line is not the request the listener expects, so the connection must be closed with no
    // reply and no signal; the count stays at 2.
    stranger.write("rm -rf /\n");
    stranger.flush();
    QDeadlineTimer deadline(5000);
    while (stranger.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_EQ(stranger.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(stranger.readAll(), QByteArray());
    EXPECT_EQ(requested.size(), 2);

    // A hand-over says nothing to a listener of another user (played through
    // the user the caller trusts), which could answer "ok" and capture nothing.
    EXPECT_FALSE(SingleInstance::handOverCapture(name, 5000, ::getuid() + 1));
    EXPECT_EQ(handOverFromChild(name), 0);
    EXPECT_EQ(requested.size(), 3);
}

TEST(CaptureSingleInstance, TakesOverASocketLeftBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("quillory.socket"));
    {
        // A socket bound and never unlinked, as a window that crashed leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        // sun_path needs room for a terminating zero, which the zero-initialised address supplies,
        // so the path must be strictly shorter than the field.
        ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Binding creates the socket file; closing it without unlinking leaves a file that no
        // process listens on.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::exists(name));
    SingleInstance instance(name);
    // listen must succeed over the stale file, and the new listener must then receive hand-overs
    // through it.
    ASSERT_TRUE(instance.listen()) << instance.errorString().toStdString();
    QSignalSpy requested(&instance, &SingleInstance::captureRequested);
    EXPECT_EQ(handOverFromChild(name), 0);
    EXPECT_EQ(requested.size(), 1);
}

// Counts this process's open descriptors from /proc/self/fd. Only differences between two counts
// are used, so any descriptor the iterator itself holds cancels out.
int openDescriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator()));
}

// The first line of the process's output that starts with prefix, while
// this event loop runs (the window answers from it); empty after ms.
QString lineWhileServing(QProcess& process, const QString& prefix, int ms)
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(prefix)) {
                    found = line;
                    return true;
                }
            }
            // Stops early once the process has exited; found is then still empty.
            return process.state() == QProcess::NotRunning;
        },
        ms);
    return found;
}

// A thousand connections opened and held without a word: the window keeps a
// handful of them at a time, answers a real request all the same, and closes
// every one it holds.
TEST(CaptureSingleInstance, StaysResponsiveUnderAFloodOfIdleConnections)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("quillory.socket"));
    SingleInstance window(name);
    ASSERT_TRUE(window.listen()) << window.errorString().toStdString();
    QSignalSpy requested(&window, &SingleInstance::captureRequested);
    // The baseline taken before the flood shows how many descriptors the listener gains while the
    // idle connections are held.
    const int before = openDescriptors();

    // 1200 connections are requested; holdConnections raises its own descriptor limit to fit them.
    constexpr int kHeld = 1200;
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kHoldFlag), QString::number(kHeld), name});
    // The holder reports how many connects succeeded, and all 1200 must have succeeded.
    EXPECT_EQ(lineWhileServing(holder, QStringLiteral("held"), 60000),
              QStringLiteral("held %1").arg(kHeld));
    // This process may hold at most 40 more descriptors than before, so it cannot be keeping one
    // per idle connection.
    EXPECT_LE(openDescriptors() - before, 40);
    // A real hand-over must still go through while the idle connections are outstanding.
    EXPECT_EQ(handOverFromChild(name), 0);
    EXPECT_EQ(requested.size(), 1);
    // The held ones are closed, however long their holder waits.
    EXPECT_EQ(lineWhileServing(holder, QStringLiteral("dropped"), 60000),
              QStringLiteral("dropped"));
    // Closing the holder's standard input gives it an event on entry 0, which makes it return 0.
    holder.closeWriteChannel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return holder.state() == QProcess::NotRunning; }, 20000));
}

// The window listens only in a folder of the user's own that no one else
// may enter, and only on a path that is its own socket: elsewhere another
// user could listen first and answer in its place.
TEST(CaptureSingleInstance, RefusesPlacesAnotherUserCouldTake)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkdir(QStringLiteral("open")) && root.mkdir(QStringLiteral("private")));
    // "open" gets mode 0755, so other users can enter it; "private" gets 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("open"))).constData(), 0755),
              0);
    ASSERT_EQ(
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("private"))).constData(), 0700), 0);
    // "linked" is a symbolic link to the private folder, so a path through it reaches a private
    // folder by way of a link.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("private")),
                            root.filePath(QStringLiteral("linked"))));
    // A regular file sits where a socket would go, and link.socket points to that file.
    const QString file = root.filePath(QStringLiteral("private/file.socket"));
    QFile taken(file);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("not a socket");
    taken.close();
    const QString link = root.filePath(QStringLiteral("private/link.socket"));
    ASSERT_TRUE(QFile::link(file, link));

    struct Case
    {
        QString name;
        QString said;
    };
    // Each path is paired with text its listen error must contain: the folder's mode, a linked
    // folder, or a path that is not the user's own socket.
    const Case cases[] = {
        {root.filePath(QStringLiteral("open/quillory.socket")),
         QStringLiteral("其他用户也能进入（权限为 0755，应为 0700）")},
        {root.filePath(QStringLiteral("linked/quillory.socket")), QStringLiteral("它是符号链接")},
        {file, QStringLiteral("不是当前用户的套接字")},
        {link, QStringLiteral("不是当前用户的套接字")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        SingleInstance window(c.name);
        EXPECT_FALSE(window.listen());
        EXPECT_TRUE(window.errorString().contains(c.said)) << window.errorString().toStdString();
    }
    // After the refused attempts, the link and the file are untouched: listen neither removed the
    // link nor overwrote the file's content.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("not a socket"));
}

// Without $XDG_RUNTIME_DIR the socket goes in a folder of its own in the
// temporary folder, made private; one that someone made first, open to
// others, is not used.
TEST(CaptureSingleInstance, WithoutARuntimeFolderMakesAPrivateOne)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // These set the environment that defaultName reads: no runtime folder, and TMPDIR pointing to
    // a fresh temporary folder.
    const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedVariable tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    // defaultName must place the socket in a folder named with the quillory- prefix directly under
    // TMPDIR.
    const QString name = SingleInstance::defaultName();
    const QFileInfo folder(QFileInfo(name).path());
    EXPECT_EQ(folder.path().toStdString(), tmp.path().toStdString());
    EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("quillory-")));
    {
        SingleInstance window;
        ASSERT_TRUE(window.listen()) << window.errorString().toStdString();
        struct stat made;
        // lstat does not follow a link, so this checks that the folder is a real directory with
        // mode exactly 0700 and owned by this user.
        ASSERT_EQ(::lstat(QFile::encodeName(folder.filePath()).constData(), &made), 0);
        EXPECT_TRUE(S_ISDIR(made.st_mode));
        EXPECT_EQ(made.st_mode & 0777, 0700u);
        EXPECT_EQ(made.st_uid, ::getuid());
        EXPECT_EQ(handOverFromChild(name), 0);
    }
    // With the folder opened to everyone, the next listen must refuse it and name the folder in
    // its error.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.filePath()).constData(), 0777), 0);
    SingleInstance window;
    EXPECT_FALSE(window.listen());
    EXPECT_TRUE(window.errorString().contains(folder.filePath()))
        << window.errorString().toStdString();
}

// Opens count connections to the socket, says "held N", then "dropped" once
// the listener has closed every one; ends when its standard input does.
int holdConnections(int count, const QByteArray& path)
{
    // Every held connection costs a descriptor, so the soft limit becomes count plus 64 for
    // standard streams and the like, capped at the hard limit.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t(count) + 64);
    ::setrlimit(RLIMIT_NOFILE, &files);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof minus one bytes are copied, so the zero-filled last byte always ends the
    // path.
    std::memcpy(address.sun_path, path.constData(),
                std::min(size_t(path.size()), sizeof address.sun_path - 1));
    // Entry 0 watches standard input; the held sockets follow from index 1.
    std::vector<pollfd> entries{{STDIN_FILENO, POLLIN, 0}};
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Connecting stops at the first failed socket or connect, and "held" then reports how many
        // succeeded; the parent compares that with the count it asked for.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            break;
        entries.push_back({fd, POLLIN, 0});
    }
    std::printf("held %d\n", int(entries.size()) - 1);
    std::fflush(stdout);
    size_t open = entries.size() - 1;
    // poll blocks until the listener closes something or standard input changes; if poll fails,
    // the loop ends and the holder returns 1.
    while (::poll(entries.data(), entries.size(), -1) >= 0) {
        // Any event on standard input, including end of file once the parent closes it, ends the
        // holder with 0.
        if (entries[0].revents)
            return 0;
        for (size_t i = 1; i < entries.size(); ++i) {
            char byte;
            // The listener never writes, so a readable socket whose recv gives 0 or an error has
            // been closed, and the holder closes its end too.
            if (entries[i].fd >= 0 && entries[i].revents &&
                ::recv(entries[i].fd, &byte, 1, 0) <= 0) {
                ::close(entries[i].fd);
                entries[i].fd = -1; // poll skips it from now on
                // "dropped" is printed only once, when the last held connection is closed.
                if (--open == 0) {
                    std::printf("dropped\n");
                    std::fflush(stdout);
                }
            }
        }
    }
    return 1;
}

} // namespace

// Both child modes are handled before InitGoogleTest and before any QApplication. The hand-over
// mode builds only a QCoreApplication, and the holder builds no application object at all.
int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], kHandOverFlag) == 0) {
        QCoreApplication app(argc, argv);
        return SingleInstance::handOverCapture(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    if (argc == 4 && qstrcmp(argv[1], kHoldFlag) == 0)
        return holdConnections(std::atoi(argv[2]), argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    // The platform defaults to offscreen, so overlay windows can be shown and exposed without a
    // display; a platform that is already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
