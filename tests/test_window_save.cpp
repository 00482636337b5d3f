// Saving the text area: Ctrl+S and the context menu, through the save dialog.

#include "settings/settings.h"
#include "support/windowdoubles.h"
#include "window/mainwindow.h"
#include "window/textsaving.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace quillory;
using namespace quillory::test;

namespace {

const QString kText = QStringLiteral("第一行\n second line ✓");

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WindowSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_window.window->show();
        m_window.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.window.get()));
        m_window.ui.mmo1->setPlainText(kText);
        m_window.ui.mmo1->setFocus();
    }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    ScriptedWindow m_window{Settings()};
};

TEST_F(WindowSaveTest, CtrlSWritesTheTextAsUtf8)
{
    const struct
    {
        const char* name;
        QString answer;
        QString written; // empty: nothing is written
        bool box;
    } cases[] = {
        {"a name without a suffix gets .txt", path("notes"), path("notes.txt"), false},
        {"a name with a suffix keeps it", path("notes.md"), path("notes.md"), false},
        {"a folder that does not exist", path("missing/notes.txt"), {}, true},
        {"the dialog cancelled", QString(), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_window.boxes->plainMessages.clear();
        m_window.dialogs->saveAnswer = c.answer;
        QTest::keyClick(m_window.ui.mmo1, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(m_window.dialogs->offeredSaveFilters,
                  QStringList{QStringLiteral("文本文件 (*.txt)")});
        if (!c.written.isEmpty()) {
            EXPECT_EQ(contentsOf(c.written), kText.toUtf8());
        }
        ASSERT_EQ(m_window.boxes->plainMessages.size(), c.box ? 1 : 0);
        if (c.box) {
            EXPECT_TRUE(m_window.boxes->plainMessages[0].contains(c.answer));
        }
    }
    EXPECT_FALSE(QFile::exists(path("missing")));
    // The text area is as it was.
    EXPECT_EQ(m_window.ui.mmo1->toPlainText(), kText);
}

TEST_F(WindowSaveTest, TheContextMenuSavesToo)
{
    auto* saving = m_window.window->findChild<TextSaving*>();
    ASSERT_NE(saving, nullptr);
    std::unique_ptr<QMenu> menu(saving->createContextMenu());
    auto* action = menu->findChild<QAction*>(QStringLiteral("actSaveText"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("保存文本"));
    // The editor's own entries stay.
    EXPECT_GT(menu->actions().size(), 3);

    m_window.dialogs->saveAnswer = path("menu.txt");
    action->trigger();
    EXPECT_EQ(contentsOf(path("menu.txt")), kText.toUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
