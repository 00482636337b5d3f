// Qt's own texts follow the desktop's language (this test runs with
// LANG=zh_CN.UTF-8); the program's own texts stay as they are.

#include "support/windowdoubles.h"
#include "window/filedialogs.h"
#include "window/mainwindow.h"
#include "window/messageboxes.h"
#include "window/windowapplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace quillory;

namespace {

TEST(LocaleTest, BoxButtonsAndDialogsSpeakTheDesktopsLanguage)
{
    // Every expected translation below assumes a zh_CN system locale, so the test stops at once
    // without it.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("zh_CN")) << "run with LANG=zh_CN.UTF-8";
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, QStringLiteral("文本"),
                    QMessageBox::Ok);
    // The Ok button's caption comes from Qt's translation, not from the program.
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    QFileDialog dialog;
    // Without this option a platform dialog may be used, and that has no QDialogButtonBox child to
    // look up.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // In ExistingFile mode the dialog's title becomes Qt's translated word for Open.
    dialog.setFileMode(QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打开"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST(LocaleTest, TheProgramsOwnTextsStayAsTheyAre)
{
    // Default settings are enough here, since only texts are read and nothing is recognised.
    quillory::test::ScriptedWindow scripted{Settings()};
    const quillory::test::WindowWidgets& ui = scripted.ui;
    EXPECT_EQ(scripted.window->windowTitle(), QStringLiteral("Quillory"));
    EXPECT_EQ(ui.btn1->text(), QStringLiteral("音频识别"));
    // 取消 here is the program's own caption; it matches Qt's translation only because it is written
    // that way.
    EXPECT_EQ(ui.cancelButton->text(), QStringLiteral("取消"));
    // prepare makes the window's file dialogs exist as its children, so the lookup by object name
    // can find one.
    scripted.dialogs->prepare();
    auto* recordings = scripted.window->findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
    ASSERT_NE(recordings, nullptr);
    // value(1) picks the second filter, and gives an empty string if there is none, so a missing
    // filter fails the comparison instead of crashing.
    EXPECT_EQ(recordings->nameFilters().value(1), QStringLiteral("PCM音频(*.pcm)"));
    EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("就绪"));
}

} // namespace

// InitGoogleTest runs first so that gtest's own flags are taken out of argv before QApplication
// sees it.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Headless by default, but a platform chosen from outside is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Application-wide setup needs the QApplication object to exist, so it follows its
    // construction.
    setUpApplication();
    return RUN_ALL_TESTS();
}
