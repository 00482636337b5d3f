// The main window at rest, driven headless: its caption, geometry, texts and
// widgets, what stays in sight (the compact row's captions, the status text
// beside the busy indicator), the keyboard, resizing, and 复制文本.

#include "support/windowfixtures.h"
#include "window/pngicon.h"
#include "window/statusbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

using namespace quillory;
using namespace quillory::test;

namespace {

TEST_F(WindowTest, CaptionFontAndBackground)
{
    EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(shownTitle(form.get()), QStringLiteral("Quillory"));
    EXPECT_EQ(
        form->font().families(),
        QStringList({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                     QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")}));
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_EQ(ui.mmo1->font().pixelSize(), 12);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    // Sizeable, with no limits of its own.
    EXPECT_EQ(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_FALSE(form->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
}

TEST_F(WindowTest, GeometryAtStart)
{
    EXPECT_EQ(form->size(), QSize(606, 263));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((form->geometry().center() - screen.center()).manhattanLength(), 2);

    EXPECT_EQ(form->centralWidget()->geometry(), QRect(0, 0, 606, 241));
    EXPECT_EQ(rectIn(ui.pnl1, form.get()), QRect(443, 3, 160, 235));
    EXPECT_EQ(rectIn(ui.mmo1, form.get()), QRect(3, 3, 434, 235));
    EXPECT_EQ(ui.btn1->geometry(), QRect(38, 25, 75, 57));
    EXPECT_EQ(ui.btn2->geometry(), QRect(38, 88, 75, 57));
    EXPECT_EQ(ui.btn3->geometry(), QRect(38, 151, 75, 57));

    EXPECT_EQ(ui.stat1->geometry(), QRect(0, 241, 606, 22));
    const QRect panel0 = rectIn(ui.stat1Panel0, ui.stat1);
    const QRect panel1 = rectIn(ui.stat1Panel1, ui.stat1);
    // The status bar frames each item 2 px outside it: the first panel, as
    // drawn, ends where the second one's frame begins.
    EXPECT_EQ(panel1.left() - 2, 200);
    EXPECT_LE(panel0.left(), 4);
    EXPECT_GT(panel1.left(), panel0.right());
    EXPECT_GT(panel1.width(), 300);
    EXPECT_LE(panel1.right(), 606);
    auto* grip = ui.stat1->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(grip->isVisible());
}

TEST_F(WindowTest, TextsAndWidgets)
{
    EXPECT_TRUE(ui.mmo1->toPlainText().isEmpty());
    EXPECT_FALSE(ui.mmo1->isReadOnly());
    EXPECT_EQ(ui.mmo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(ui.mmo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(ui.mmo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("就绪"));
    EXPECT_EQ(ui.stat1Panel1->text(),
              QStringLiteral("注意：本程序可以将图片和音频转换成文字，使用时需要互联网连接。"));
    EXPECT_FALSE(ui.busyIndicator->isVisible());

    const struct
    {
        QToolButton* button;
        const char* name;
        QString caption;
    } buttons[] = {
        {ui.btn1, "btn1", QStringLiteral("音频识别")},
        {ui.btn2, "btn2", QStringLiteral("图片识别")},
        {ui.btn3, "btn3", QStringLiteral("复制文本")},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.button->objectName(), QLatin1String(b.name));
        EXPECT_EQ(b.button->parentWidget(), ui.pnl1);
        EXPECT_EQ(b.button->text(), b.caption);
        EXPECT_EQ(b.button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_EQ(b.button->iconSize(), QSize(32, 32));
        EXPECT_FALSE(b.button->icon().isNull()) << "icon resource missing";
        EXPECT_TRUE(b.button->isEnabled());
    }
}

TEST(PngIcon, TakesThePictureAndItsDoubleSizeVariant)
{
    EXPECT_EQ(pngIcon(QStringLiteral(":/icons/microphone.png")).availableSizes(),
              QList<QSize>({QSize(32, 32), QSize(64, 64)}));
    EXPECT_EQ(pngIcon(QStringLiteral(":/icons/microphone.png")).pixmap(QSize(32, 32), 2.0).size(),
              QSize(64, 64));
    EXPECT_FALSE(pngIcon(QStringLiteral(":/icons/quillory.png")).isNull()); // no variant
    EXPECT_TRUE(pngIcon(QStringLiteral(":/icons/none.png")).isNull());
}

TEST_F(WindowTest, FocusStartsInTextAndTabsThroughButtons)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), ui.mmo1);

    ui.mmo1->setPlainText(QStringLiteral("abc"));
    const QList<QWidget*> order = {ui.btn1, ui.btn2, ui.btn3, ui.mmo1};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("abc")); // Tab typed nothing
}

TEST_F(WindowTest, KeyboardPressesFocusedButton)
{
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        ui.btn3->setFocus();
        const int before = boxes->copiedBoxes;
        QTest::keyClick(ui.btn3, key);
        EXPECT_EQ(boxes->copiedBoxes, before + 1) << "key " << key;
    }
}

TEST_F(WindowTest, ResizeKeepsPanelRightAndStatusBottom)
{
    for (const QSize size : {QSize(900, 500), QSize(606, 263), QSize(350, 150)}) {
        SCOPED_TRACE(size.width());
        form->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->size(), size);
        const int clientHeight = size.height() - 22;
        EXPECT_EQ(ui.stat1->geometry(), QRect(0, clientHeight, size.width(), 22));
        EXPECT_EQ(rectIn(ui.pnl1, form.get()), QRect(size.width() - 163, 3, 160, clientHeight - 6));
        EXPECT_EQ(rectIn(ui.mmo1, form.get()), QRect(3, 3, size.width() - 172, clientHeight - 6));
        EXPECT_EQ(ui.btn3->geometry(), QRect(38, 151, 75, 57));
        EXPECT_EQ(rectIn(ui.stat1Panel1, ui.stat1).left() - 2, 200);
    }
}

// ---------------------------------------------------------------------------
// Copying and the real boxes

struct CopyCase
{
    const char* name;
    const char* text;
};

void PrintTo(const CopyCase& c, std::ostream* out)
{
    *out << c.name;
}

class CopyAllTest : public WindowTest, public ::testing::WithParamInterface<CopyCase>
{
};

TEST_P(CopyAllTest, CopiesEverythingLeavesItSelectedAndSaysSo)
{
    const QString text = QString::fromUtf8(GetParam().text);
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier clipboard"));
    ui.mmo1->setPlainText(text);

    QTest::mouseClick(ui.btn3, Qt::LeftButton);

    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_EQ(ui.mmo1->toPlainText(), text);
    const QTextCursor cursor = ui.mmo1->textCursor();
    EXPECT_EQ(cursor.selectionStart(), 0);
    EXPECT_EQ(cursor.selectionEnd(), text.size());
    EXPECT_EQ(boxes->copiedBoxes, 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, CopyAllTest,
                         ::testing::Values(CopyCase{"lines", "第一行\n第二行 with ASCII"},
                                           CopyCase{"oneLine", "one line"}, CopyCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    return quillory::test::runWindowTests(argc, argv);
}
