// The main window at rest, driven headless: its caption, geometry, texts and
// widgets, what stays in sight (the compact row's captions, the status text
// beside the busy indicator), the keyboard, resizing, and 复制文本.

#include "support/windowfixtures.h"
#include "window/pngicon.h"
#include "window/statusbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QToolTip>

using namespace quillory;
using namespace quillory::test;

namespace {

// Font and palette are read off the window itself, not the style, so both checks hold under any
// platform style; matching Window to Button colours gives the window the same face as its buttons.
TEST_F(WindowTest, CaptionFontAndBackground)
{
    EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(shownTitle(form.get()), QStringLiteral("Quillory"));
    // The whole family list is compared, so the fallback order matters as much as the first
    // family.
    EXPECT_EQ(
        form->font().families(),
        QStringList({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                     QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")}));
    EXPECT_EQ(form->font().pixelSize(), 12);
    // The text area is checked on its own because a widget can carry its own font and keep it when
    // the window's font changes.
    EXPECT_EQ(ui.mmo1->font().pixelSize(), 12);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    // Sizeable, with no limits of its own.
    EXPECT_EQ(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_FALSE(form->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
}

TEST_F(WindowTest, GeometryAtStart)
{
    // The status bar takes 22 px of the 263, leaving 241 for the central widget.
    EXPECT_EQ(form->size(), QSize(606, 263));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is centred on the available screen area; up to 2 px of rounding is allowed.
    EXPECT_LE((form->geometry().center() - screen.center()).manhattanLength(), 2);

    EXPECT_EQ(form->centralWidget()->geometry(), QRect(0, 0, 606, 241));
    // The side panel sits 3 px in from the right edge: 606 - 160 - 3 = 443, and 241 - 3 - 3 = 235
    // high.
    EXPECT_EQ(rectIn(ui.pnl1, form.get()), QRect(443, 3, 160, 235));
    // The text area spans x 3 to 437, which leaves a 6 px gap before the panel at 443.
    EXPECT_EQ(rectIn(ui.mmo1, form.get()), QRect(3, 3, 434, 235));
    // The buttons step down by 63 px, which is their 57 px height plus 6 px, at a fixed x of 38
    // inside the panel.
    EXPECT_EQ(ui.btn1->geometry(), QRect(38, 25, 75, 57));
    EXPECT_EQ(ui.btn2->geometry(), QRect(38, 88, 75, 57));
    EXPECT_EQ(ui.btn3->geometry(), QRect(38, 151, 75, 57));

    EXPECT_EQ(ui.stat1->geometry(), QRect(0, 241, 606, 22));
    // Panel rectangles are taken in the status bar's coordinates, so the x values below are
    // offsets from the bar's left edge.
    const QRect panel0 = rectIn(ui.stat1Panel0, ui.stat1);
    const QRect panel1 = rectIn(ui.stat1Panel1, ui.stat1);
    // The status bar frames each item 2 px outside it: the first panel, as
    // drawn, ends where the second one's frame begins.
    EXPECT_EQ(panel1.left() - 2, 200);
    EXPECT_LE(panel0.left(), 4);
    EXPECT_GT(panel1.left(), panel0.right());
    // A second panel wider than 300 px shows that it stretches to take what the fixed first panel
    // leaves.
    EXPECT_GT(panel1.width(), 300);
    EXPECT_LE(panel1.right(), 606);
    // The size grip is looked up as a child widget rather than through an accessor, so this also
    // catches a bar built without one.
    auto* grip = ui.stat1->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(grip->isVisible());
}

TEST_F(WindowTest, TextsAndWidgets)
{
    // The text area starts empty and editable, and wraps at its own width; with no scroll bars,
    // long text has to wrap rather than scroll sideways.
    EXPECT_TRUE(ui.mmo1->toPlainText().isEmpty());
    EXPECT_FALSE(ui.mmo1->isReadOnly());
    EXPECT_EQ(ui.mmo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(ui.mmo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(ui.mmo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("就绪"));
    EXPECT_EQ(ui.stat1Panel1->text(),
              QStringLiteral("注意：本程序可以将图片和音频转换成文字，使用时需要互联网连接。"));
    EXPECT_FALSE(ui.busyIndicator->isVisible());

    // Each row carries the button's object name, which serves as the trace label and is also
    // checked against the button itself.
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
        // A null icon means the image resource could not be loaded.
        EXPECT_FALSE(b.button->icon().isNull()) << "icon resource missing";
        EXPECT_TRUE(b.button->isEnabled());
    }
}

TEST(PngIcon, TakesThePictureAndItsDoubleSizeVariant)
{
    // Two available sizes show that the 64 px double-size file was picked up beside the 32 px
    // picture.
    EXPECT_EQ(pngIcon(QStringLiteral(":/icons/microphone.png")).availableSizes(),
              QList<QSize>({QSize(32, 32), QSize(64, 64)}));
    // Asking for 32x32 at a device pixel ratio of 2.0 yields the 64x64 pixmap, not a scaled-up 32
    // px one.
    EXPECT_EQ(pngIcon(QStringLiteral(":/icons/microphone.png")).pixmap(QSize(32, 32), 2.0).size(),
              QSize(64, 64));
    // A picture with no double-size file still gives an icon; only a missing file gives a null
    // one.
    EXPECT_FALSE(pngIcon(QStringLiteral(":/icons/quillory.png")).isNull()); // no variant
    EXPECT_TRUE(pngIcon(QStringLiteral(":/icons/none.png")).isNull());
}

TEST_F(WindowTest, FocusStartsInTextAndTabsThroughButtons)
{
    // Focus is only reported for an active window, so the test waits for activation before reading
    // it.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), ui.mmo1);

    // With text in place, a Tab typed into the editor would show up as a changed text; the check
    // after the loop relies on this.
    ui.mmo1->setPlainText(QStringLiteral("abc"));
    const QList<QWidget*> order = {ui.btn1, ui.btn2, ui.btn3, ui.mmo1};
    for (QWidget* next : order) {
        // Each Tab goes to whichever widget holds focus at that moment, so the loop walks the real
        // tab chain and ends back in the text area.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("abc")); // Tab typed nothing
}

TEST_F(WindowTest, KeyboardPressesFocusedButton)
{
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        // Focus is set again on every pass so that each key goes to the copy button itself.
        ui.btn3->setFocus();
        const int before = boxes->copiedBoxes;
        QTest::keyClick(ui.btn3, key);
        // Every one of Space, Return and Enter must raise the copy confirmation box exactly once.
        EXPECT_EQ(boxes->copiedBoxes, before + 1) << "key " << key;
    }
}

TEST_F(WindowTest, ResizeKeepsPanelRightAndStatusBottom)
{
    for (const QSize size : {QSize(900, 500), QSize(606, 263), QSize(350, 150)}) {
        SCOPED_TRACE(size.width());
        form->resize(size);
        // Layouts apply on posted events, so they are flushed before geometry is read.
        QCoreApplication::processEvents();
        ASSERT_EQ(form->size(), size);
        // The status bar keeps its 22 px at every size; at 350x150 the client area is 128 px high.
        const int clientHeight = size.height() - 22;
        EXPECT_EQ(ui.stat1->geometry(), QRect(0, clientHeight, size.width(), 22));
        // The panel keeps its 160 px width and stays 3 px from the right edge; at 350 wide it
        // starts at 187.
        EXPECT_EQ(rectIn(ui.pnl1, form.get()), QRect(size.width() - 163, 3, 160, clientHeight - 6));
        // The text area takes the width that is left: at 350 wide it is 178 px, 3 px margin on the
        // left and 6 px gap on the right.
        EXPECT_EQ(rectIn(ui.mmo1, form.get()), QRect(3, 3, size.width() - 172, clientHeight - 6));
        // The buttons keep their positions inside the panel, so growing the window moves only the
        // panel.
        EXPECT_EQ(ui.btn3->geometry(), QRect(38, 151, 75, 57));
        // The first status panel keeps its 200 px at every width; the second one takes up the
        // change.
        EXPECT_EQ(rectIn(ui.stat1Panel1, ui.stat1).left() - 2, 200);
    }
}

// ---------------------------------------------------------------------------
// What stays in sight at 606 px, with the desktop's look and the program's

// The look a case is seen in: the platform's own, then the program's sheet.
class LookTest : public WindowTest, public ::testing::WithParamInterface<bool>
{
protected:
    // The sheet must be in place before the base class builds the window, so that every widget is
    // polished under it.
    void SetUp() override
    {
        // A true parameter stands for the program's style sheet, a false one for the platform's
        // own look.
        if (GetParam()) {
            ASSERT_TRUE(applyStyleSheet());
        }
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        // The sheet is cleared only after the window is gone, so the next case begins with the
        // platform's look.
        WindowTest::TearDown();
        qApp->setStyleSheet(QString());
    }

    // Returns null if the window has no such status bar; each caller checks for that before using
    // it.
    RecognitionStatusBar* statusBar() const { return form->findChild<RecognitionStatusBar*>(); }
};

TEST_P(LookTest, CompactRowCaptionsKeepClearOfTheirButtonsEdges)
{
    // The width limits below only mean something at the starting size.
    ASSERT_EQ(form->size(), QSize(606, 263));
    // These buttons are found by object name because the compact row is not part of the widget
    // accessors.
    auto* listen = WindowWidgets::find<QToolButton>(*form, "btnListen");
    const struct
    {
        QToolButton* button;
        // The listen button switches captions while it runs, so each of its captions has to fit.
        QStringList captions; // every one it shows
    } row[] = {
        {ui.btnSettings, {QStringLiteral("设置")}},
        {WindowWidgets::find<QToolButton>(*form, "btnCapture"), {QStringLiteral("截图识别")}},
        {listen, {QStringLiteral("听写"), QStringLiteral("停止听写")}},
    };
    for (const auto& entry : row) {
        // The button's geometry before any caption change is the reference that each caption is
        // held to.
        const QRect before = entry.button->geometry();
        for (const QString& caption : entry.captions) {
            SCOPED_TRACE(caption.toStdString());
            entry.button->setText(caption);
            QCoreApplication::processEvents();
            // A caption 3 px clear of the 1 px frame on either side.
            const int room = entry.button->width() - 2 * (1 + 3);
            EXPECT_LE(entry.button->fontMetrics().horizontalAdvance(caption), room);
            EXPECT_EQ(entry.button->geometry(), before) << "the row moves with a caption";
        }
    }
    // The listen button is left with its resting caption, since the loop ends on the running one.
    listen->setText(QStringLiteral("听写"));
}

TEST_P(LookTest, StatusTextIsNotCoveredByTheLevelMeterOrCancel)
{
    RecognitionStatusBar* bar = statusBar();
    ASSERT_NE(bar, nullptr);
    // Busy mode with a level set shows the meter and the cancel button, the two things the text
    // must stay clear of.
    bar->setBusy(true);
    bar->setLevel(0.6);
    // Both rectangles are taken in the label's own coordinates so they can be compared with the
    // text's rectangle.
    const QRect meter = rectIn(ui.busyIndicator, ui.stat1Panel0);
    const QRect cancel = rectIn(ui.cancelButton, ui.stat1Panel0);
    for (const QString& status :
         {QStringLiteral("听写中...（3 句）"), kStatusSpeech, kStatusPicture}) {
        SCOPED_TRACE(status.toStdString());
        bar->setStatusText(status);
        // The label's contents rectangle and alignment give where the text is actually laid out,
        // not just how wide it is.
        const QRect drawn = ui.stat1Panel0->fontMetrics().boundingRect(
            ui.stat1Panel0->contentsRect(), int(ui.stat1Panel0->alignment()), status);
        EXPECT_FALSE(drawn.intersects(meter)) << drawn.right() << " reaches " << meter.left();
        EXPECT_FALSE(drawn.intersects(cancel));
    }
}

TEST_P(LookTest, ALongStatusEndsShortOfTheMeterAndIsWholeInItsTip)
{
    RecognitionStatusBar* bar = statusBar();
    ASSERT_NE(bar, nullptr);
    // Busy mode is switched on first so that the meter, and with it its left edge, takes its
    // place.
    bar->setBusy(true);
    const QString status = QStringLiteral("正在识别最后一句...（12 句）");
    bar->setStatusText(status);
    // The label keeps the whole status as its text; any shortening happens only when it is drawn.
    EXPECT_EQ(ui.stat1Panel0->text(), status);
    QCoreApplication::processEvents();

    // The label's own drawing, without the meter and 取消 on top of it.
    QImage drawn(ui.stat1Panel0->size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    // Only the label is rendered, into a transparent image, so any non-transparent pixel is ink
    // from the label's own text.
    ui.stat1Panel0->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
    // inked reports whether any pixel in the columns from `from` up to, but not including, `to` is
    // not transparent.
    const auto inked = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int y = 0; y < drawn.height(); ++y)
                if (qAlpha(drawn.pixel(x, y)) != 0)
                    return true;
        return false;
    };
    const int meter = rectIn(ui.busyIndicator, ui.stat1Panel0).left();
    // Some ink has to fall left of the meter, otherwise the text would be elided down to nothing.
    EXPECT_TRUE(inked(0, meter)) << "no status text at all";
    EXPECT_FALSE(inked(meter, drawn.width())) << "status text under the level meter";

    // A tooltip help event at local point (5, 5) is sent straight to the label, so no real
    // hovering or timer is needed.
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), ui.stat1Panel0->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(ui.stat1Panel0, &tip);
    EXPECT_EQ(QToolTip::text(), status);
    // The tooltip is hidden so that its text does not carry over into a later case.
    QToolTip::hideText();
}

// The names turn the bool parameter into readable suffixes for each case.
INSTANTIATE_TEST_SUITE_P(Looks, LookTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ProgramsSheet" : "PlatformsOwn");
});

// ---------------------------------------------------------------------------
// Copying and the real boxes

struct CopyCase
{
    const char* name;
    const char* text;
};

// gtest calls PrintTo when it prints a parameter, so failure output shows the case's name instead
// of its raw text.
void PrintTo(const CopyCase& c, std::ostream* out)
{
    *out << c.name;
}

class CopyAllTest : public WindowTest, public ::testing::WithParamInterface<CopyCase>
{
};

TEST_P(CopyAllTest, CopiesEverythingLeavesItSelectedAndSaysSo)
{
    // The text is stored as UTF-8 bytes and decoded here, so the Chinese characters survive.
    const QString text = QString::fromUtf8(GetParam().text);
    // Filling the clipboard first proves that a copy replaces it; in the empty case, the clipboard
    // has to become empty.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier clipboard"));
    ui.mmo1->setPlainText(text);

    QTest::mouseClick(ui.btn3, Qt::LeftButton);

    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_EQ(ui.mmo1->toPlainText(), text);
    const QTextCursor cursor = ui.mmo1->textCursor();
    // The whole text is left selected: for "one line" the selection runs from 0 to 8; for an empty
    // text it runs from 0 to 0.
    EXPECT_EQ(cursor.selectionStart(), 0);
    EXPECT_EQ(cursor.selectionEnd(), text.size());
    // One confirmation box is shown even when the text is empty.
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
