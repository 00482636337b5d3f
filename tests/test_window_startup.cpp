// Start-up: the style sheet (or a box saying it is missing) and the look
// under it, and the window refused in one line without a display.

#include "support/windowfixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using namespace quillory;
using namespace quillory::test;

namespace {

const char kChildFlag[] = "--run-window-child";

// ---------------------------------------------------------------------------
// Start-up

class StyleTest : public ::testing::Test
{
protected:
    // Clears the application-wide sheet after each test so later tests in the same process start
    // without it.
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// Each case applies one sheet path and checks both outcomes: either the sheet text lands in qApp
// with no box shown, or a Critical box with a Close button appears and qApp keeps no sheet.
TEST_F(StyleTest, TheSheetIsAppliedOrItsAbsenceSaidInABox)
{
    // The blank file holds only a space and a newline, so "an empty sheet" means whitespace only,
    // not a zero-length file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blank = dir.filePath(QStringLiteral("blank.qss"));
    QFile file(blank);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(" \n");
    file.close();
    const struct
    {
        const char* name;
        QString path;
        bool applied;
    } cases[] = {
        {"the program's sheet", kStyleSheetPath, true},
        {"no such sheet", QStringLiteral(":/style/none.qss"), false},
        {"an empty sheet", blank, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each case so the empty-sheet check below reflects this case alone, not one
        // applied earlier in the loop.
        qApp->setStyleSheet(QString());
        // Starts as the opposite of the expected result, so if the lambda never runs, the
        // comparison below fails instead of passing by chance.
        bool applied = !c.applied;
        const std::optional<SeenBox> box =
            seeBox([&] { applied = applyStyleSheet(c.path); }, QMessageBox::Close);
        EXPECT_EQ(applied, c.applied);
        if (c.applied) {
            // The streamed message is evaluated only when the expectation fails, that is when a
            // box was seen, so the dereference only happens when a value is present.
            EXPECT_FALSE(box) << box->text.toStdString();
            QFile sheet(c.path);
            ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
            // Compares against the raw file bytes, so the sheet must be applied exactly as read,
            // with nothing added or trimmed.
            EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(sheet.readAll()));
            continue;
        }
        ASSERT_TRUE(box);
        EXPECT_EQ(box->icon, QMessageBox::Critical);
        EXPECT_EQ(box->text, QStringLiteral("Style 'Metropolis UI Green' not found"));
        EXPECT_EQ(box->title, QStringLiteral("Quillory"));
        EXPECT_EQ(box->buttons, QList<QMessageBox::StandardButton>{QMessageBox::Close});
        EXPECT_TRUE(qApp->styleSheet().isEmpty());
    }
}

TEST_F(StyleTest, GeometryKeptAndSizeGripStillDrawnUnderTheStyle)
{
    // The fixed sizes below are checked after the sheet is applied, so the sheet must not move or
    // resize these widgets.
    ASSERT_TRUE(applyStyleSheet());
    MainWindow form{Settings()};
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.size(), QSize(606, 263));
    EXPECT_EQ(WindowWidgets(form).stat1->height(), 22);
    EXPECT_EQ(WindowWidgets(form).btn2->geometry(), QRect(38, 88, 75, 57));
    auto* grip = WindowWidgets(form).stat1->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    ASSERT_TRUE(grip->isVisible());
    // A grip painted in one flat colour is there but cannot be seen.
    const QImage image = grip->grab().toImage();
    // A set counts distinct pixel colours; one colour means the grip area is uniform.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 1) << "the style sheet paints over the size grip";
}

TEST_F(StyleTest, FirstStatusPanelIs200PixelsAsDrawn)
{
    ASSERT_TRUE(applyStyleSheet());
    MainWindow form{Settings()};
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // With 96 DPI, logical pixels in the grab match the expected edge positions directly.
    ASSERT_EQ(WindowWidgets(form).stat1->logicalDpiX(), 96);
    // The style draws each panel's left edge as a line: find those lines.
    const QImage image = WindowWidgets(form).stat1->grab().toImage();
    // The reference colour is taken from column 0 at mid-height, where the first panel's edge line
    // is expected.
    const QRgb line = image.pixel(0, image.height() / 2);
    QList<int> edges;
    for (int x = 0; x < image.width(); ++x) {
        bool whole = true;
        // Four rows at the top and bottom are skipped, so a column only needs to match in the
        // middle rows to count as an edge.
        for (int y = 4; y < image.height() - 4 && whole; ++y)
            whole = image.pixel(x, y) == line;
        if (whole)
            edges << x;
    }
    // Edges at 0 and 200 mean the first panel spans exactly 200 pixels.
    EXPECT_EQ(edges, QList<int>({0, 200}));
}

// runWindow in a child process of this test program, with the display
// environment the case gives.
TEST(RunWindowTest, WithoutDisplaySaysSoInOneLine)
{
    const struct
    {
        const char* name;
        QStringList set;
        QString reason;
    } cases[] = {
        {"nothing set", {}, QStringLiteral("no display (DISPLAY/WAYLAND_DISPLAY not set)")},
        {"dead X display",
         {QStringLiteral("DISPLAY=:4711")},
         QStringLiteral("no usable display (could not connect to DISPLAY=:4711)")},
        {"dead X display, platform forced",
         {QStringLiteral("DISPLAY=:4711"), QStringLiteral("QT_QPA_PLATFORM=xcb")},
         QStringLiteral("no usable display (could not connect to DISPLAY=:4711)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child gets the system environment minus every display variable, plus only the pairs
        // this case sets.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        for (const QString& pair : c.set)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildFlag)});
        // The test fails here if the child does not finish within kWaitMs.
        ASSERT_TRUE(child.waitForFinished(kWaitMs));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        // Empty parts are dropped so a trailing newline does not count; the message must be
        // exactly one line.
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << err.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("quillory: cannot open the window: %1. Use 'quillory "
                                           "speech FILE' or 'quillory picture FILE' on the "
                                           "command line.")
                                .arg(c.reason));
    }
}

} // namespace

// The same binary serves as the child: only exactly one argument equal to kChildFlag runs the
// window; everything else runs the tests.
int main(int argc, char** argv)
{
    // The child a case starts: the window as the program opens it.
    if (argc == 2 && qstrcmp(argv[1], kChildFlag) == 0)
        return runWindow(argc, argv, Settings());
    return quillory::test::runWindowTests(argc, argv);
}
