// The window's 截图识别 without a desktop to read (offscreen): where its
// button sits, and that a grab that cannot be made is reported in the usual
// box with the window back as it was.

#include "assembly.h"
#include "support/windowdoubles.h"
#include "window/screencapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillory;
using namespace quillory::test;

namespace {

// Builds the recognitions once, on first call, and keeps them in a static, so every runner made
// here shares them and the reference the lambda hands out stays valid for the whole run.
std::unique_ptr<RecognitionRunner> inProcessRunner(const Settings& settings)
{
    static const std::unique_ptr<Recognitions> recognitions = makeRecognitions();
    return std::make_unique<RecognitionRunner>(settings,
                                               []() -> Recognitions& { return *recognitions; });
}

TEST(WindowCapture, CompactRowSharesThePanelWidthBelowTheBigButtons)
{
    ScriptedWindow form{Settings()};
    form.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.window.get()));
    auto* capture = WindowWidgets::find<QToolButton>(*form.window, "btnCapture");
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->parentWidget(), form.ui.pnl1);
    EXPECT_EQ(capture->text(), QStringLiteral("截图识别"));
    // The big buttons stack 63 px apart: each is 57 tall with a 6 px gap, so 25 + 57 + 6 = 88 and
    // 88 + 63 = 151.
    EXPECT_EQ(form.ui.btn1->geometry(), QRect(38, 25, 75, 57));
    EXPECT_EQ(form.ui.btn2->geometry(), QRect(38, 88, 75, 57));
    EXPECT_EQ(form.ui.btn3->geometry(), QRect(38, 151, 75, 57));
    EXPECT_EQ(form.window->size(), QSize(606, 263));

    // The compact row: 设置, 截图识别, 听写 across the panel, each as wide as
    // its longest caption asks (test_window_layout.cpp: the captions fit).
    auto* listen = WindowWidgets::find<QToolButton>(*form.window, "btnListen");
    ASSERT_NE(listen, nullptr);
    const QRect settings = form.ui.btnSettings->geometry();
    const QRect row = capture->geometry();
    const QRect last = listen->geometry();
    for (const QRect& button : {settings, row, last}) {
        // The row starts 3 px under the last big button (151 + 57 = 208).
        EXPECT_EQ(button.top(), 211);
        EXPECT_EQ(button.height(), 22);
        // The panel's rect is taken at the origin because child geometry is in the panel's own
        // coordinates.
        EXPECT_TRUE(QRect(QPoint(0, 0), form.ui.pnl1->size()).contains(button));
    }
    // Four characters each (截图识别, 停止听写) against 设置's two.
    EXPECT_LE(std::abs(row.width() - last.width()), 1);
    EXPECT_LT(settings.width(), row.width());
    EXPECT_LT(settings.right(), row.left());
    EXPECT_LT(row.right(), last.left());
    EXPECT_EQ(row.left() - settings.right(), last.left() - row.right());
    // The same room on either side.
    EXPECT_EQ(settings.left(), form.ui.pnl1->width() - 1 - last.right());
}

TEST(WindowCapture, AGrabThatCannotBeMadeIsReportedAndTheWindowComesBack)
{
    // The ini picks the x11 grab method, which has no desktop to read under the offscreen
    // platform, so the grab must fail.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("quillory.ini"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[capture]\nmethod = x11\n");
    file.close();
    ScriptedWindow form(inProcessRunner(Settings::load(ini)));
    form.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.window.get()));
    form.ui.mmo1->setPlainText(QStringLiteral("原有的文字"));

    auto* capture = form.window->findChild<ScreenCapture*>();
    ASSERT_NE(capture, nullptr);
    // Both the F4 shortcut and the button must take the same failing path.
    const QList<std::function<void()>> ways = {
        [&] { QTest::keyClick(form.window.get(), Qt::Key_F4); },
        [&] { WindowWidgets::find<QToolButton>(*form.window, "btnCapture")->click(); },
    };
    for (const auto& start : ways) {
        // Cleared each round so the single report checked below belongs to this start only.
        form.boxes->errorReports.clear();
        QSignalSpy failed(capture, &ScreenCapture::failed);
        start();
        // The failure may arrive asynchronously, so the test waits up to ten seconds for exactly
        // one signal.
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 10000));
        ASSERT_EQ(form.boxes->errorReports.size(), 1);
        EXPECT_TRUE(form.boxes->errorReports.first().contains(QStringLiteral("图形界面")))
            << form.boxes->errorReports.first().toStdString();
        EXPECT_FALSE(capture->isActive());
        EXPECT_TRUE(form.window->isVisible());
        // The failed grab must leave the text already in the editor untouched.
        EXPECT_EQ(form.ui.mmo1->toPlainText(), QStringLiteral("原有的文字"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Set before QApplication is built, since the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
