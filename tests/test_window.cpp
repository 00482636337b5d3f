// The main window, driven headless: layout and texts, keyboard, dialogs and
// boxes through the window's seams, both recognitions end to end against
// loopback services, cancelling them, and pictures pasted or files dropped.

#include "effects.h"
#include "error.h"
#include "settings/settings.h"
#include "support/documentfixtures.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/modalsequence.h"
#include "support/windowdoubles.h"
#include "window/intake.h"
#include "window/mainwindow.h"
#include "window/messageboxes.h"
#include "window/pngicon.h"
#include "window/windowapplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillory;
using quillory::test::CannedReply;
using quillory::test::LoopbackServer;
using quillory::test::ModalSequence;
using quillory::test::RecordedBoxes;
using quillory::test::renderedText;
using quillory::test::scannedPage;
using quillory::test::ScriptedDialogs;
using quillory::test::ScriptedWindow;
using quillory::test::WindowWidgets;
using quillory::test::writeFile;
using quillory::test::writePdf;

// Readable failure output for Qt strings.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The texts the person sees, as the recognitions word them.
const QString kStatusSpeech = QStringLiteral("音频识别中...");
// Matched against the status panel while a picture is recognised.
const QString kStatusPicture = QStringLiteral("图片识别中...");
// Every failed upload box starts with this, followed by the reason.
const QString kSpeechUploadFailedPrefix = QStringLiteral("提交音频到服务器出现问题: ");
// The same for failed OCR exchanges.
const QString kOcrFailedPrefix = QStringLiteral("提交图片到服务器进行OCR时出现问题: ");

// Upper bound, in milliseconds, for waits on workers and loopback exchanges; waits that succeed
// return as soon as their condition holds.
constexpr int kWaitMs = 15000;
// Given as the only argument, main runs the window instead of the tests; RunWindowTest starts this
// program with it.
const char kChildFlag[] = "--run-window-child";

// Whether the application has a display name of its own; without one,
// applicationDisplayName() follows applicationName().
bool displayNameSet()
{
    // Renames the application briefly and looks whether the display name moved with it, then
    // restores the name so nothing else sees the probe.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name + QStringLiteral("-probe"));
    const bool set =
        QGuiApplication::applicationDisplayName() != QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name);
    return set;
}

// The caption as the platform shows it: Qt appends the display name, when one
// is set, to every title that does not already end with it.
QString shownTitle(const QWidget* widget)
{
    // An empty title shows the display name alone; otherwise the two are joined by an em dash with
    // a space on each side.
    QString title = widget->windowTitle();
    const QString name = QGuiApplication::applicationDisplayName();
    if (displayNameSet() && !title.endsWith(name))
        title += (title.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + name;
    return title;
}

// What a message box showed, copied while it was still open.
struct SeenBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title; // as shown
    QString text;
    QList<QMessageBox::StandardButton> buttons;
    // Frame geometry, compared with the screen's centre by centredOn.
    QRect frame;
};

// Runs open(), which is expected to show one message box, and presses press on it.
std::optional<SeenBox> seeBox(const std::function<void()>& open,
                              QMessageBox::StandardButton press = QMessageBox::Ok)
{
    // Stays empty when no message box appears.
    std::optional<SeenBox> seen;
    // Called for each modal widget that shows; anything but a QMessageBox is passed over.
    ModalSequence answerer({[&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        SeenBox record;
        record.icon = box->icon();
        record.title = shownTitle(box);
        record.text = box->text();
        record.frame = box->frameGeometry();
        for (QAbstractButton* button : box->buttons())
            record.buttons << box->standardButton(button);
        // Recorded before the click, which closes the box.
        seen = record;
        // A press with no matching button on the box clicks nothing.
        if (QAbstractButton* button = box->button(press))
            button->click();
    }});
    open();
    return seen;
}

bool centredOn(const QRect& frame, const QRect& area)
{
    // Allows 2 px of rounding in total: centres off by (1, 1) still count as centred.
    return (frame.center() - area.center()).manhattanLength() <= 2;
}

// Points all three services at one base, so a single LoopbackServer sees token, upload and OCR
// requests in the order they are made, and replies queued on it must follow that order.
Settings loopbackSettings(const QString& base, bool withKeys = true)
{
    Settings settings;
    for (const SettingKey* key : {&keys::speechTokenBase, &keys::speechBase, &keys::ocrBase})
        settings.set(*key, base);
    if (withKeys) {
        settings.setCredentials({QStringLiteral("ak"), QStringLiteral("sk"),
                                 QStringLiteral("cloud-ak"), QStringLiteral("cloud-sk")});
    } else {
        // Without keys, only the cloud chosen outright asks for them.
        settings.set(keys::pictureEngine, QStringLiteral("cloud"));
    }
    settings.set(keys::connectTimeout, QStringLiteral("5"));
    settings.set(keys::idleTimeout, QStringLiteral("20"));
    return settings;
}

QFileDialog* dialogNamed(const QWidget* window, const char* name)
{
    // Null until the dialogs are built on first use.
    return window->findChild<QFileDialog*>(QLatin1String(name));
}

QRect rectIn(const QWidget* widget, const QWidget* ancestor)
{
    // The widget's rectangle in the ancestor's coordinates, for comparing layouts across parents.
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Filters every event the application delivers; catch returns true to drop one.
class EventCatcher : public QObject
{
public:
    // Installed on the application object, it sees events for every object.
    EventCatcher(QObject* target, std::function<bool(QObject*, QEvent*)> catcher)
        : m_target(target), m_catch(std::move(catcher))
    {
        m_target->installEventFilter(this);
    }
    // Removed on destruction, so a catcher declared in a test stops filtering when that scope
    // ends.
    ~EventCatcher() override { m_target->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The catcher decides first; whatever it lets pass gets QObject's default filtering, which
        // drops nothing.
        return m_catch(watched, event) || QObject::eventFilter(watched, event);
    }

private:
    QObject* m_target;
    std::function<bool(QObject*, QEvent*)> m_catch;
};

// ---------------------------------------------------------------------------
// The window at rest

class WindowTest : public ::testing::Test
{
protected:
    // Default settings; the window is shown and exposed so geometry and focus are real.
    void SetUp() override
    {
        makeForm(Settings());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The window is destroyed before the rest of the fixture.
    void TearDown() override { form.reset(); }

    // dialogs, boxes and ui come from the same ScriptedWindow as form, so after a rebuild they all
    // refer to the new window.
    void makeForm(const Settings& settings)
    {
        ScriptedWindow scripted(settings);
        form = std::move(scripted.window);
        dialogs = scripted.dialogs;
        boxes = scripted.boxes;
        ui = scripted.ui;
    }

    std::unique_ptr<MainWindow> form;
    ScriptedDialogs* dialogs = nullptr;
    RecordedBoxes* boxes = nullptr;
    WindowWidgets ui;
};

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
    // The window background takes the button colour.
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    // Sizeable, with no limits of its own.
    EXPECT_EQ(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_FALSE(form->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
}

// At 606 × 263 the central widget is 241 tall and the status bar 22; the panel sits 3 px from the
// right at 606 − 163 = 443, the text area is 434 = 606 − 172 wide, and the buttons step down 63 px
// apart.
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
    // The text area starts empty and editable, wraps at its width and never shows scroll bars.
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
    // Each button sits on the right panel, text under a 32 × 32 icon, enabled at rest.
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

// The file dialogs do not exist until prepare() builds them, and a second prepare() builds no
// more: exactly the two remain.
TEST_F(WindowTest, DialogsAreBuiltOnFirstUse)
{
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1"), nullptr);
    EXPECT_EQ(dialogNamed(form.get(), "dlgOpenPic1"), nullptr);
    dialogs->prepare();
    ASSERT_NE(dialogNamed(form.get(), "OpenDialog1"), nullptr);
    QFileDialog* built = dialogNamed(form.get(), "dlgOpenPic1");
    ASSERT_NE(built, nullptr);
    dialogs->prepare();
    EXPECT_EQ(form->findChildren<QFileDialog*>(),
              QList<QFileDialog*>({dialogNamed(form.get(), "OpenDialog1"), built}));
}

// The audio dialog offers two filters and opens existing files only; the picture dialog offers six
// entries, all readable formats with the usual ones first, then five single kinds.
TEST_F(WindowTest, DialogFilters)
{
    dialogs->prepare();
    const QString audio =
        QStringLiteral("音频文件 (*.wav *.mp3 *.m4a *.aac *.ogg *.oga *.opus *.flac "
                       "*.amr *.wma *.webm *.mkv *.mp4 *.mov *.pcm)");
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1")->nameFilters(),
              QStringList({audio, QStringLiteral("PCM音频(*.pcm)")}));
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1")->selectedNameFilter(), audio);
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1")->fileMode(), QFileDialog::ExistingFile);

    QFileDialog* pictures = dialogNamed(form.get(), "dlgOpenPic1");
    auto* combo = pictures->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    // Every kind of picture this Qt reads, the usual ones first.
    QStringList supported;
    for (const char* mask :
         {"*.png", "*.jpg", "*.jpeg", "*.jpe", "*.bmp", "*.pdf", "*.gif", "*.webp", "*.tif",
          "*.tiff", "*.pbm", "*.pgm", "*.ppm", "*.xbm", "*.xpm", "*.ico"})
        supported << QLatin1String(mask);
    // Appends each format this Qt build reads that the fixed list lacks, skipping ones already
    // there.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        if (!supported.contains("*." + QString::fromLatin1(format)))
            supported << "*." + QString::fromLatin1(format);
    const QString first = QStringLiteral("支持的格式 (") + supported.join(u';') + u')';
    ASSERT_EQ(shown.size(), 6);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("支持的格式 (*.png;*.jpg;*.jpeg;*.jpe;*.bmp;")))
        << shown[0].toStdString();
    // The window's own list of masks holds the same set, in whatever order.
    const QStringList offered = supportedPictureMasks();
    EXPECT_EQ(QSet<QString>(offered.begin(), offered.end()),
              QSet<QString>(supported.begin(), supported.end()));
    EXPECT_EQ(
        shown.mid(1),
        QStringList({QStringLiteral("Portable Network Graphics (*.png)"),
                     QStringLiteral("JPEG Image File (*.jpg)"), QStringLiteral("Bitmaps (*.bmp)"),
                     QStringLiteral("PDF 文档 (*.pdf)"), QStringLiteral("TIFF (*.tif *.tiff)")}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(pictures->selectedNameFilter(), shown[0]);
    // What each entry lets through.
    auto* model = pictures->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QStringList passed = model->nameFilters();
    EXPECT_EQ(QSet<QString>(passed.begin(), passed.end()),
              QSet<QString>(supported.begin(), supported.end()));
    // The masks each single entry should let through, in combo order from index 1.
    const QStringList masks[] = {{QStringLiteral("*.png")},
                                 {QStringLiteral("*.jpg")},
                                 {QStringLiteral("*.bmp")},
                                 {QStringLiteral("*.pdf")},
                                 {QStringLiteral("*.tif"), QStringLiteral("*.tiff")}};
    for (int i = 1; i <= 5; ++i) {
        combo->setCurrentIndex(i);
        // setCurrentIndex alone does not emit activated, the signal a user's choice sends, so it
        // is emitted by hand.
        Q_EMIT combo->activated(i);
        EXPECT_EQ(model->nameFilters(), masks[i - 1]) << i;
    }

    // No suffix is added to names typed without one.
    for (QFileDialog* dialog :
         {dialogNamed(form.get(), "OpenDialog1"), dialogNamed(form.get(), "dlgOpenPic1")})
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
}

// In the picture dialog the file list and the preview stand side by side, with room enough for
// both.
TEST_F(WindowTest, PictureDialogShowsListAndPreviewSideBySide)
{
    dialogs->prepare();
    QFileDialog* dialog = dialogNamed(form.get(), "dlgOpenPic1");
    ModalSequence look({[&](QWidget* modal) {
        ASSERT_EQ(modal, dialog);
        auto* list = dialog->findChild<QWidget*>(QStringLiteral("treeView"));
        auto* pane = dialog->findChild<QWidget*>(QStringLiteral("picturePreviewPane"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(pane, nullptr);
        const QRect listRect = rectIn(list, dialog);
        const QRect paneRect = rectIn(pane, dialog);
        EXPECT_LT(listRect.right(), paneRect.left()); // side by side
        EXPECT_GE(listRect.width(), 500) << "the file list is crowded";
        EXPECT_GE(paneRect.width(), 154);
        EXPECT_LE(paneRect.right(), dialog->width());
    }});
    // The qualified call skips ScriptedDialogs' override and runs the real dialog, which the
    // ModalSequence above inspects.
    dialogs->FileDialogs::choosePicture();
    EXPECT_EQ(look.seen(), 1);
}

// Loading a 32 × 32 icon also takes its 64 × 64 variant, used at a device pixel ratio of 2; a
// picture with no variant still loads, and a missing resource gives a null icon.
TEST(PngIcon, TakesThePictureAndItsDoubleSizeVariant)
{
    EXPECT_EQ(pngIcon(QStringLiteral(":/icons/microphone.png")).availableSizes(),
              QList<QSize>({QSize(32, 32), QSize(64, 64)}));
    EXPECT_EQ(pngIcon(QStringLiteral(":/icons/microphone.png")).pixmap(QSize(32, 32), 2.0).size(),
              QSize(64, 64));
    EXPECT_FALSE(pngIcon(QStringLiteral(":/icons/quillory.png")).isNull()); // no variant
    EXPECT_TRUE(pngIcon(QStringLiteral(":/icons/none.png")).isNull());
}

// Emitting currentChanged drives the preview without opening the dialog: 400 × 200 shrinks to 150
// × 75 keeping 2:1, 20 × 10 stays as it is, and a file that is not a picture, or a directory,
// clears both preview and size.
TEST_F(WindowTest, PicturePreviewShowsTheHighlightedPicture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.bmp"));
    // Named .png but holding plain text.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QImage(400, 200, QImage::Format_RGB32).save(wide);
    QImage(20, 10, QImage::Format_RGB32).save(tiny);
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();

    dialogs->prepare();
    auto* preview = dialogNamed(form.get(), "dlgOpenPic1")
                        ->findChild<QLabel*>(QStringLiteral("picturePreview"));
    auto* size = dialogNamed(form.get(), "dlgOpenPic1")
                     ->findChild<QLabel*>(QStringLiteral("picturePreviewSize"));
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(size, nullptr);

    Q_EMIT dialogNamed(form.get(), "dlgOpenPic1")->currentChanged(wide);
    EXPECT_EQ(preview->pixmap().size(), QSize(150, 75)); // shrunk, proportions kept
    EXPECT_EQ(size->text(), QStringLiteral("400 × 200"));

    Q_EMIT dialogNamed(form.get(), "dlgOpenPic1")->currentChanged(tiny);
    EXPECT_EQ(preview->pixmap().size(), QSize(20, 10)); // never enlarged

    for (const QString& nothing : {text, dir.path()}) {
        Q_EMIT dialogNamed(form.get(), "dlgOpenPic1")->currentChanged(nothing);
        EXPECT_TRUE(preview->pixmap().isNull());
        EXPECT_TRUE(size->text().isEmpty());
    }
}

// Focus starts in the text area, and Tab moves through the three buttons and back without typing a
// tab.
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

// Space, Return and Enter each press the focused button once, counted through the copied box.
TEST_F(WindowTest, KeyboardPressesFocusedButton)
{
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        ui.btn3->setFocus();
        const int before = boxes->copiedBoxes;
        QTest::keyClick(ui.btn3, key);
        EXPECT_EQ(boxes->copiedBoxes, before + 1) << "key " << key;
    }
}

// For 900 × 500, clientHeight is 478, the panel is at (737, 3, 160, 472) and the text area at (3,
// 3, 728, 472): only the text area grows, while the buttons and the first status panel's 200 px
// stay put.
TEST_F(WindowTest, ResizeKeepsPanelRightAndStatusBottom)
{
    for (const QSize size : {QSize(900, 500), QSize(606, 263), QSize(350, 150)}) {
        SCOPED_TRACE(size.width());
        form->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->size(), size);
        // 22 px of status bar below the client area.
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

// Names each parameterised case in gtest output.
void PrintTo(const CopyCase& c, std::ostream* out)
{
    *out << c.name;
}

class CopyAllTest : public WindowTest, public ::testing::WithParamInterface<CopyCase>
{
};

// Copying puts the whole text on the clipboard, replacing what was there even when the text is
// empty, selects it all and shows the copied box once.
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

// Test names come from each case's name.
INSTANTIATE_TEST_SUITE_P(Texts, CopyAllTest,
                         ::testing::Values(CopyCase{"lines", "第一行\n第二行 with ASCII"},
                                           CopyCase{"oneLine", "one line"}, CopyCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The copied box has its own caption and an information icon; the plain box and the error report
// carry the application name and are centred on the screen, not on the window.
TEST_F(WindowTest, RealBoxesHaveTheirCaptionsIconsAndButtons)
{
    // Off the screen's centre, so a box centred on the window would show it.
    const QRect screen = form->screen()->availableGeometry();
    // Ten pixels in from the top-left corner of the available area.
    form->move(screen.topLeft() + QPoint(10, 10));
    QCoreApplication::processEvents();

    MessageBoxes real; // the real boxes, not the recorded ones
    real.setWindow(form.get());
    const std::optional<SeenBox> copied = seeBox([&] { real.copied(); });
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->icon, QMessageBox::Information);
    EXPECT_EQ(copied->title, QStringLiteral("标题"));
    EXPECT_EQ(copied->text, QStringLiteral("已将所有文本复制到剪贴板!"));
    EXPECT_EQ(copied->buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});

    const std::optional<SeenBox> plain =
        seeBox([&] { real.plain(QStringLiteral("识别结果为空")); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->icon, QMessageBox::NoIcon);
    EXPECT_EQ(plain->title, QStringLiteral("Quillory"));
    EXPECT_EQ(plain->text, QStringLiteral("识别结果为空"));
    EXPECT_EQ(plain->buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    EXPECT_TRUE(centredOn(plain->frame, screen)) << plain->frame.x() << "," << plain->frame.y();

    const std::optional<SeenBox> report = seeBox([&] { real.errorReport(QStringLiteral("出错")); });
    ASSERT_TRUE(report);
    EXPECT_EQ(report->title, QStringLiteral("Quillory"));
    EXPECT_TRUE(centredOn(report->frame, screen)) << report->frame.x() << "," << report->frame.y();
}

// Each file dialog keeps the caption QFileDialog gives it, without the application name added.
TEST_F(WindowTest, FileDialogsKeepThePlatformsOwnCaption)
{
    dialogs->prepare();
    for (QFileDialog* dialog :
         {dialogNamed(form.get(), "OpenDialog1"), dialogNamed(form.get(), "dlgOpenPic1")}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        QString title;
        ModalSequence look({[&](QWidget* modal) { title = shownTitle(modal); }});
        dialog->exec();
        ASSERT_EQ(look.seen(), 1);
        // QFileDialog's own caption for opening a file, with nothing added.
        EXPECT_EQ(title, QFileDialog::tr("Open"));
    }
}

// A full stop is added when the last character sorts above '.': after letters, after '/' and after
// '”'. Nothing is added after '.' itself, after '-', '!' and ')' which sort below it, or after the
// full-width '。' and '！'. Every report uses the critical icon, the application name and one OK
// button.
TEST_F(WindowTest, ErrorReportAppendsFullStopAfterCharactersAboveIt)
{
    const struct
    {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Could not resolve host", "Could not resolve host."},
        {"无法打开音频文件", "无法打开音频文件."},
        {"HTTP/1.1 500 Internal Server Error", "HTTP/1.1 500 Internal Server Error."},
        {"path ends in a slash/", "path ends in a slash/."}, // '/' is just above '.'
        {"already stopped.", "already stopped."},
        {"dash-", "dash-"}, // '-' is just below '.'
        {"Failed!", "Failed!"},
        {"(quoted)", "(quoted)"},
        {"全角句号。", "全角句号。"},
        {"全角叹号！", "全角叹号！"},
        {"全角引号”", "全角引号”."},
    };
    MessageBoxes real;
    real.setWindow(form.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::optional<SeenBox> box =
            seeBox([&] { real.errorReport(QString::fromUtf8(c.message)); });
        ASSERT_TRUE(box);
        EXPECT_EQ(box->icon, QMessageBox::Critical);
        EXPECT_EQ(box->title, QStringLiteral("Quillory"));
        EXPECT_EQ(box->text, QString::fromUtf8(c.shown));
        EXPECT_EQ(box->buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    }
}

// ---------------------------------------------------------------------------
// The real file dialogs

class DialogTest : public WindowTest
{
protected:
    // The recording is 320 zero bytes, and the clipboard and text hold known values so
    // expectNothingChanged can see any change.
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        pcm = dir.filePath(QStringLiteral("clip.pcm"));
        QFile file(pcm);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(320, '\0'));
        QGuiApplication::clipboard()->setText(QStringLiteral("clipboard before"));
        ui.mmo1->setPlainText(QStringLiteral("typed by the user"));
    }

    // Idle, ready, text and clipboard as SetUp left them, no box or report, and no request at the
    // server.
    void expectNothingChanged(const LoopbackServer& server)
    {
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("就绪"));
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("clipboard before"));
        EXPECT_TRUE(boxes->plainMessages.isEmpty());
        EXPECT_TRUE(boxes->errorReports.isEmpty());
        EXPECT_TRUE(server.requests().empty());
    }

    QTemporaryDir dir;
    QString pcm;
};

TEST_F(DialogTest, CancelledDialogsChangeNothing)
{
    LoopbackServer server;
    // Rebuilt on loopback settings so any request a cancelled dialog let through would be
    // recorded.
    makeForm(loopbackSettings(server.baseUrl()));
    form->show();
    // Typed again because the rebuilt window starts with an empty text area.
    ui.mmo1->setPlainText(QStringLiteral("typed by the user"));
    dialogs->prepare();

    const struct
    {
        QToolButton* button;
        QFileDialog* dialog;
    } cases[] = {{ui.btn1, dialogNamed(form.get(), "OpenDialog1")},
                 {ui.btn2, dialogNamed(form.get(), "dlgOpenPic1")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        QWidget* shown = nullptr;
        // Rejects whichever modal shows and remembers it.
        ModalSequence cancel({[&](QWidget* modal) {
            shown = modal;
            static_cast<QDialog*>(modal)->reject();
        }});
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(shown, c.dialog);
        EXPECT_FALSE(form->isBusy());
        // Lets anything queued by the click run before checking.
        QTest::qWait(50);
        expectNothingChanged(server);
    }
}

// A path typed into the name field and accepted comes back as an absolute path.
TEST_F(DialogTest, SpeechDialogReturnsTheChosenFile)
{
    ModalSequence choose({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_EQ(dialog, dialogNamed(form.get(), "OpenDialog1"));
        // As a user would: the path typed into the name field, then Open.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(pcm);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own checks run
    }});
    // The qualified call runs the real dialog instead of the scripted answer.
    EXPECT_EQ(dialogs->FileDialogs::chooseRecording(), QFileInfo(pcm).absoluteFilePath());
    EXPECT_EQ(choose.seen(), 1);
}

// ---------------------------------------------------------------------------
// Recognitions end to end against loopback services

class RecognitionTest : public ::testing::Test
{
protected:
    // A 3200-byte raw recording and a small white PNG are what the scripted dialogs answer with.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pcm = dir.filePath(QStringLiteral("speech.pcm"));
        QFile file(pcm);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3200, '\x01'));
        file.close();
        png = dir.filePath(QStringLiteral("words.png"));
        QImage picture(32, 16, QImage::Format_RGB32);
        picture.fill(Qt::white);
        ASSERT_TRUE(picture.save(png));
        makeForm(loopbackSettings(server.baseUrl()));
    }

    // The settings overload wraps them in a real RecognitionRunner.
    void makeForm(const Settings& settings)
    {
        makeForm(std::make_unique<RecognitionRunner>(settings));
    }

    // Takes any runner, so a test can substitute one such as NoThreadRunner. The dialogs answer
    // with the fixture's files, and known text is typed so a test can see whether a run replaced
    // it.
    void makeForm(std::unique_ptr<RecognitionRunner> runner)
    {
        ScriptedWindow scripted(std::move(runner));
        form = std::move(scripted.window);
        dialogs = scripted.dialogs;
        boxes = scripted.boxes;
        ui = scripted.ui;
        dialogs->recordingAnswer = pcm;
        dialogs->pictureAnswer = png;
        form->show();
        ui.mmo1->setPlainText(QStringLiteral("typed by the user"));
    }

    // Holds a reply back, 700 ms by default, long enough to watch the busy window.
    static CannedReply delayed(CannedReply reply, int ms = 700)
    {
        reply.delayMs = ms;
        return reply;
    }

    // Clicks the button and checks the window while the exchange is under way.
    void clickAndWatchRun(QToolButton* button, const QString& busyStatus)
    {
        // Spied before the click so the signal cannot be missed.
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(form->isBusy());
        // Waits for the busy status or for the end; the next line tells which, so a reply that is
        // not delayed shows as a failure rather than a hang.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ui.stat1Panel0->text() == busyStatus || !form->isBusy(); }, kWaitMs));
        EXPECT_TRUE(form->isBusy()) << "finished before it could be watched";
        EXPECT_EQ(ui.stat1Panel0->text(), busyStatus);
        for (QToolButton* b : {ui.btn1, ui.btn2, ui.btn3})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_TRUE(ui.busyIndicator->isVisible());

        // A second start while busy asks for no file.
        const int asked = dialogs->recordingDialogs + dialogs->pictureDialogs;
        form->recognizeChosenRecording();
        form->recognizeChosenPicture();
        EXPECT_EQ(dialogs->recordingDialogs + dialogs->pictureDialogs, asked);

        // The signal may already have come, in which case wait() times out; a count of 1 is then
        // enough.
        EXPECT_TRUE(finished.wait(kWaitMs) || finished.count() == 1);
        EXPECT_EQ(finished.count(), 1);
        expectIdle();
    }

    // At rest: ready status, all buttons enabled, no busy indicator.
    void expectIdle()
    {
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
        for (QToolButton* b : {ui.btn1, ui.btn2, ui.btn3})
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(ui.busyIndicator->isVisible());
    }

    // Waits only when the click left a run going, since some runs end during the click.
    void runToEnd(QToolButton* button)
    {
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        if (form->isBusy()) {
            EXPECT_TRUE(finished.wait(kWaitMs));
        }
        expectIdle();
    }

    QTemporaryDir dir;
    QString pcm, png;
    LoopbackServer server;
    std::unique_ptr<MainWindow> form;
    ScriptedDialogs* dialogs = nullptr;
    RecordedBoxes* boxes = nullptr;
    WindowWidgets ui;
};

// Token and upload both reach the one server, in that order, and the upload carries the token T
// and the 3200-byte body.
TEST_F(RecognitionTest, SpeechPutsTheResultInTheTextArea)
{
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    server.enqueue(delayed(CannedReply::http(200, R"({"result":["北京科技馆，"]})")));

    clickAndWatchRun(ui.btn1, kStatusSpeech);

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("北京科技馆，"));
    EXPECT_TRUE(boxes->plainMessages.isEmpty());
    EXPECT_TRUE(boxes->errorReports.isEmpty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].target.startsWith("/oauth/2.0/token?"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/server_api?cuid=8913773&token=T");
    EXPECT_EQ(requests[1].bodyLength, 3200);
}

// The words of an OCR reply are joined with a space: "A" and "B" give "A B".
TEST_F(RecognitionTest, PicturePutsTheWordsInTheTextArea)
{
    server.enqueue(
        delayed(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})")));

    clickAndWatchRun(ui.btn2, kStatusPicture);

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A B"));
    EXPECT_TRUE(boxes->plainMessages.isEmpty());
    EXPECT_TRUE(boxes->errorReports.isEmpty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].target.startsWith("/api/v1/ocr/general"));
}

// A failed upload or OCR exchange keeps the typed text and explains itself in a plain box that
// starts with the matching prefix and says more after it; nothing reaches the error report.
TEST_F(RecognitionTest, FailedExchangeKeepsTheTextAndSaysWhy)
{
    const struct
    {
        const char* name;
        std::function<void(LoopbackServer&)> replies;
        QToolButton* WindowWidgets::*button;
        QString prefix;
    } cases[] = {
        {"speech upload",
         [](LoopbackServer& s) {
             s.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
             s.enqueue(delayed(CannedReply::http(500, "{}")));
         },
         &WindowWidgets::btn1, kSpeechUploadFailedPrefix},
        {"speech reply without result",
         [](LoopbackServer& s) {
             s.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
             s.enqueue(
                 CannedReply::http(200, R"({"err_no":3301,"err_msg":"speech quality error."})"));
         },
         &WindowWidgets::btn1, kSpeechUploadFailedPrefix},
        {"ocr", [](LoopbackServer& s) { s.enqueue(delayed(CannedReply::http(500, "{}"))); },
         &WindowWidgets::btn2, kOcrFailedPrefix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and window per case, so replies and boxes never carry over.
        LoopbackServer fresh;
        c.replies(fresh);
        makeForm(loopbackSettings(fresh.baseUrl()));

        // The member pointer picks the button from the rebuilt window's widgets.
        runToEnd(ui.*c.button);

        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        ASSERT_EQ(boxes->plainMessages.size(), 1);
        EXPECT_TRUE(boxes->plainMessages[0].startsWith(c.prefix))
            << boxes->plainMessages[0].toStdString();
        EXPECT_GT(boxes->plainMessages[0].size(), c.prefix.size());
        EXPECT_TRUE(boxes->errorReports.isEmpty());
    }
}

// A refused token request reaches the error report, mentions its status, keeps the text and stops
// after that one request.
TEST_F(RecognitionTest, EscapingErrorsReachTheErrorReport)
{
    const struct
    {
        const char* name;
        bool withKeys;
        std::function<void(LoopbackServer&)> replies;
        QToolButton* WindowWidgets::*button;
        QString mentions;
        size_t requests;
    } cases[] = {
        // A missing key has a box of its own: test_window_settings.cpp.
        {"token refused", true,
         [](LoopbackServer& s) {
             s.enqueue(CannedReply::http(401, R"({"error":"invalid_client"})"));
         },
         &WindowWidgets::btn1, QStringLiteral("401"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        c.replies(fresh);
        makeForm(loopbackSettings(fresh.baseUrl(), c.withKeys));

        runToEnd(ui.*c.button);

        ASSERT_EQ(boxes->errorReports.size(), 1);
        EXPECT_TRUE(boxes->errorReports[0].contains(c.mentions))
            << boxes->errorReports[0].toStdString();
        EXPECT_TRUE(boxes->plainMessages.isEmpty());
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        EXPECT_EQ(fresh.requests().size(), c.requests);
    }
}

// While a box is up the worker waits for it: 200 ms into the box the status is still busy.
TEST_F(RecognitionTest, EffectsKeepTheirOrderAndBoxesHoldTheWorker)
{
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    server.enqueue(CannedReply::http(500, "{}"));
    // While the box is up the worker waits: the status is still the busy one.
    QString statusDuringBox;
    bool busyDuringBox = false;
    boxes->onPlainMessage = [&] {
        // qWait keeps the event loop running while the box call sits inside this callback.
        QTest::qWait(200);
        statusDuringBox = ui.stat1Panel0->text();
        busyDuringBox = form->isBusy();
    };
    runToEnd(ui.btn1);
    ASSERT_EQ(boxes->plainMessages.size(), 1);
    EXPECT_EQ(statusDuringBox, kStatusSpeech);
    EXPECT_TRUE(busyDuringBox);
}

// Closing during a stalled exchange is refused at first; the window stays visible while the worker
// is ended, then hides itself with no box or report.
TEST_F(RecognitionTest, ClosingDuringAnExchangeEndsItAndThenCloses)
{
    // A cut token request would reach the error report, a cut upload a box:
    // neither may show once the user has closed the window.
    for (const int stallAt : {1, 2}) {
        SCOPED_TRACE(stallAt == 1 ? "token request" : "upload");
        LoopbackServer fresh;
        // For the upload case the token is answered, so the stall falls on the second request.
        if (stallAt == 2)
            fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        fresh.enqueue(CannedReply::stalled());
        makeForm(loopbackSettings(fresh.baseUrl()));
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::mouseClick(ui.btn1, Qt::LeftButton);
        // Closes only once the stalled request has reached the server.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return fresh.requests().size() == size_t(stallAt); }, kWaitMs));

        EXPECT_FALSE(form->close()); // held open until the worker is done
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, kWaitMs));
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(form->isBusy());
        EXPECT_TRUE(boxes->plainMessages.isEmpty())
            << boxes->plainMessages.join(u'|').toStdString();
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    }
}

// Destroying the window mid-run must return and show nothing, with the worker either stuck on a
// stalled upload or waiting for the UI thread to show the box the 500 reply causes.
TEST_F(RecognitionTest, DestroyingMidRunNeitherHangsNorShowsAnything)
{
    // Once with the worker inside the exchange, once with it waiting for the
    // UI thread to show a box.
    for (const bool workerWaitsForUi : {false, true}) {
        SCOPED_TRACE(workerWaitsForUi ? "waiting for a box" : "in the exchange");
        LoopbackServer fresh;
        fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        CannedReply second = CannedReply::http(500, "{}");
        // Stalled only when the worker should still be inside the exchange.
        second.stall = !workerWaitsForUi;
        fresh.enqueue(second);
        makeForm(loopbackSettings(fresh.baseUrl()));
        auto shown = std::make_shared<int>(0);
        // Counts boxes shown; read after the window is gone.
        boxes->onPlainMessage = [shown] { ++*shown; };

        // The worker's call for its box is held back, so the worker waits on
        // the UI thread when the window goes away.
        bool boxCallHeld = false;
        EventCatcher holdBoxCall(qApp, [&](QObject* receiver, QEvent* event) {
            // Drops just one event: the first queued call delivered to the runner once both
            // requests have arrived while the status is busy; every later event passes.
            if (!workerWaitsForUi || boxCallHeld || !qobject_cast<RecognitionRunner*>(receiver) ||
                event->type() != QEvent::MetaCall || fresh.requests().size() < 2 ||
                ui.stat1Panel0->text() != kStatusSpeech)
                return false;
            boxCallHeld = true;
            return true;
        });

        QTest::mouseClick(ui.btn1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return workerWaitsForUi ? boxCallHeld
                                        : fresh.requests().size() == 2 &&
                                              ui.stat1Panel0->text() == kStatusSpeech;
            },
            kWaitMs));
        // Destroyed with the worker still busy; processEvents then delivers anything left over,
        // which must show no box.
        form.reset();
        QCoreApplication::processEvents();
        EXPECT_EQ(*shown, 0);
    }
}

// ---------------------------------------------------------------------------
// Cancelling a recognition

TEST_F(RecognitionTest, CancelEndsAStalledExchangeAndTheNextRunWorks)
{
    // A stall in the token fetch, the upload or the OCR request is ended by the cancel button or
    // Esc within 2 s; the status reads 已取消, the text stays, and the same window then runs again.
    const struct
    {
        const char* name;
        QToolButton* WindowWidgets::*button;
        size_t stallAt; // the request left unanswered
        bool byEsc;
    } cases[] = {
        {"speech token, 取消 clicked", &WindowWidgets::btn1, 1, false},
        {"speech upload, Esc", &WindowWidgets::btn1, 2, true},
        {"picture, Esc", &WindowWidgets::btn2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decides which replies the follow-up run needs queued.
        const bool speech = c.button == &WindowWidgets::btn1;
        LoopbackServer fresh;
        if (c.stallAt == 2)
            fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        fresh.enqueue(CannedReply::stalled());
        makeForm(loopbackSettings(fresh.baseUrl()));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);

        QTest::mouseClick(ui.*c.button, Qt::LeftButton);
        // Cancels only once the stalled request has arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.requests().size() == c.stallAt; }, kWaitMs));
        QToolButton* cancel = ui.cancelButton;
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        // Beside the busy indicator, inside the status text's panel.
        EXPECT_TRUE(ui.stat1Panel0->rect().contains(rectIn(cancel, ui.stat1Panel0)));
        EXPECT_FALSE(
            rectIn(cancel, ui.stat1Panel0).intersects(rectIn(ui.busyIndicator, ui.stat1Panel0)));

        const auto asked = std::chrono::steady_clock::now();
        if (c.byEsc)
            QTest::keyClick(ui.mmo1, Qt::Key_Escape);
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
        // The signal may already have come before the wait starts.
        ASSERT_TRUE(finished.count() == 1 || finished.wait(kWaitMs));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count();
        // Prints how long the cancel took, for reading in the test log.
        std::printf("[ cancel   ] %s: ended %.1f ms after the request\n", c.name, ms);
        EXPECT_LT(ms, 2000.0);

        EXPECT_FALSE(form->isBusy());
        EXPECT_FALSE(cancel->isVisible());
        EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("已取消"));
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
        EXPECT_TRUE(boxes->plainMessages.isEmpty())
            << boxes->plainMessages.join(u'|').toStdString();
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
        // The cancelled status later gives way to ready by itself.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return ui.stat1Panel0->text() == kStatusReady; }, kWaitMs));

        // The same window and session go on working.
        if (speech) {
            // A token fetched before the cancel is kept by the session.
            if (c.stallAt == 1)
                fresh.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
            fresh.enqueue(CannedReply::http(200, R"({"result":["又一次"]})"));
        } else {
            fresh.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"又一次"}]})"));
        }
        runToEnd(ui.*c.button);
        EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("又一次"));
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    }
}

// Cancels the run under way as soon as the status shows it, and checks that
// it ends within the bound, says so and leaves the text alone.
void cancelWhenShown(MainWindow& form, const WindowWidgets& ui, const RecordedBoxes* boxes,
                     QToolButton* button, const QString& busyStatus)
{
    // Spied before the click so the signal cannot be missed.
    QSignalSpy finished(&form, &MainWindow::recognitionFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.stat1Panel0->text() == busyStatus || !form.isBusy(); }, kWaitMs));
    // A run that ended before its status showed cannot be cancelled.
    ASSERT_TRUE(form.isBusy()) << "finished before it could be cancelled";
    const auto asked = std::chrono::steady_clock::now();
    form.cancelRecognition();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(kWaitMs));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::printf("[ cancel   ] %s: ended %.1f ms after the request\n", qPrintable(busyStatus), ms);
    EXPECT_LT(ms, 2000.0);
    EXPECT_EQ(ui.stat1Panel0->text(), QStringLiteral("已取消"));
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));
    EXPECT_TRUE(boxes->plainMessages.isEmpty()) << boxes->plainMessages.join(u'|').toStdString();
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
}

// Cancel also ends the reading of a recording that never reaches its end, before any request is
// made; an ordinary recording is then recognised as usual.
TEST_F(RecognitionTest, CancelStopsReadingARecordingThatNeverEnds)
{
    // A FIFO whose writer holds it open and writes nothing.
    const QString fifo = dir.filePath(QStringLiteral("live.pcm"));
    // Readable and writable by the owner only.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // On Linux, O_RDWR opens the FIFO without waiting for a reader, and holding this end keeps the
    // reader from ever seeing end of file.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    dialogs->recordingAnswer = fifo;
    cancelWhenShown(*form, ui, boxes, ui.btn1, QStringLiteral("音频识别中..."));
    ::close(writer);
    // Not even a token was requested, so the recording is read before the token fetch.
    EXPECT_TRUE(server.requests().empty());

    dialogs->recordingAnswer = pcm;
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    server.enqueue(CannedReply::http(200, R"({"result":["又一次"]})"));
    runToEnd(ui.btn1);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("又一次"));
}

// A local picture recognition is cancelled as well and the next local one works; neither touches
// the network.
TEST_F(RecognitionTest, CancelStopsALocalRecognition)
{
    Settings settings = loopbackSettings(server.baseUrl());
    settings.set(keys::pictureEngine, QStringLiteral("local"));
    makeForm(settings);
    QStringList page;
    // Twelve long lines rendered 1400 wide, so the local run is still going when the cancel comes.
    for (int i = 0; i < 12; ++i)
        page << QStringLiteral("第 %1 行 The quick brown fox jumps over the lazy dog").arg(i + 1);
    dialogs->pictureAnswer = writeFile(dir, QStringLiteral("page.png"), renderedText(page, 1400));
    cancelWhenShown(*form, ui, boxes, ui.btn2, QStringLiteral("图片识别中..."));

    dialogs->pictureAnswer =
        writeFile(dir, QStringLiteral("short.png"), renderedText({QStringLiteral("你好世界")}));
    runToEnd(ui.btn2);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("你好世界"));
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    // No connection reached the server at all.
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

// A run started right after a cancel shows its own busy status, and the ready status pending from
// the cancel does not overwrite it.
TEST_F(RecognitionTest, CancelledStatusGivesWayToTheNextRun)
{
    LoopbackServer fresh;
    fresh.enqueue(CannedReply::stalled());
    fresh.enqueue(delayed(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})")));
    makeForm(loopbackSettings(fresh.baseUrl()));
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    QTest::mouseClick(ui.btn2, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.requests().size() == 1; }, kWaitMs));
    form->cancelRecognition();
    ASSERT_TRUE(finished.wait(kWaitMs));
    ASSERT_EQ(ui.stat1Panel0->text(), QStringLiteral("已取消"));

    // Started at once: its own status shows, and the pending "就绪" does not cut in.
    clickAndWatchRun(ui.btn2, kStatusPicture);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A"));
}

// ---------------------------------------------------------------------------
// Undo, and failures that must not end the window

TEST_F(RecognitionTest, RecognisedTextIsOneUndoableEdit)
{
    // Empties the undo history so the first undo can only undo the recognition.
    ui.mmo1->clear();
    ui.mmo1->document()->clearUndoRedoStacks();
    // Typed key by key, an ordinary edit in the undo history.
    QTest::keyClicks(ui.mmo1, QStringLiteral("typed"));
    server.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})"));
    runToEnd(ui.btn2);
    ASSERT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A B"));

    // One undo removes the whole recognised text, and redo puts it back.
    QTest::keyClick(ui.mmo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed"));
    QTest::keyClick(ui.mmo1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A B"));
}

// A result given as a JSON string rather than an array is shown as it is, its \n escape becoming a
// real line break.
TEST_F(RecognitionTest, LineBreaksArriveUnchanged)
{
    server.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
    server.enqueue(CannedReply::http(200, R"({"result":"第一行\n第二行"})"));
    runToEnd(ui.btn1);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("第一行\n第二行"));
}

// A runner whose worker thread cannot be started.
class NoThreadRunner : public RecognitionRunner
{
public:
    using RecognitionRunner::RecognitionRunner;
    // Throws the error std::thread raises when no thread can be created.
    std::thread startWorker(std::function<void()>) override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
    }
};

// The failure is reported during the click itself: finished has already been emitted, the window
// is idle with its cancel button hidden, and nothing was sent.
TEST_F(RecognitionTest, AThreadThatCannotStartIsReported)
{
    makeForm(std::make_unique<NoThreadRunner>(loopbackSettings(server.baseUrl())));
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    QTest::mouseClick(ui.btn1, Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(boxes->errorReports.size(), 1);
    EXPECT_TRUE(boxes->errorReports[0].startsWith(QStringLiteral("no thread")))
        << boxes->errorReports[0].toStdString();
    EXPECT_FALSE(form->isBusy());
    EXPECT_TRUE(ui.btn1->isEnabled());
    EXPECT_FALSE(ui.cancelButton->isVisible());
    EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
    EXPECT_TRUE(server.requests().empty());
}

// Throws out of its event handler.
class Thrower : public QObject
{
public:
    // Throws for User events and handles every other event normally.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw Error(QStringLiteral("处理器里出错"));
        return QObject::event(event);
    }
};

// sendEvent delivers synchronously, so the error has escaped the handler by the next line; it
// lands in the error report and the window goes on working.
TEST_F(RecognitionTest, WhatAHandlerLeavesUncaughtGoesToTheErrorReport)
{
    Thrower thrower;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);
    EXPECT_EQ(boxes->errorReports, QStringList{QStringLiteral("处理器里出错")});
    // The window still works.
    server.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"}]})"));
    runToEnd(ui.btn2);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("A"));
}

// ---------------------------------------------------------------------------
// Pictures pasted, files dropped

class PasteDropTest : public RecognitionTest
{
protected:
    // TMPDIR points at a directory of the test's own, so a picture written to disk would show up
    // there; TearDown restores the old value.
    void SetUp() override
    {
        RecognitionTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        savedTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        form->activateWindow();
        ui.mmo1->setFocus();
    }
    void TearDown() override
    {
        qputenv("TMPDIR", savedTemp);
        RecognitionTest::TearDown();
    }

    // Presses Ctrl+V in the text area and waits if that started a recognition.
    void paste()
    {
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::keyClick(ui.mmo1, Qt::Key_V, Qt::ControlModifier);
        if (form->isBusy()) {
            EXPECT_TRUE(finished.wait(kWaitMs));
        }
    }

    // Drags files onto target and drops them there, as the platform would.
    bool drop(QWidget* target, const QStringList& files)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        mime.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // A refused drag enter means no drop follows, as on the platform.
        if (!enter.isAccepted())
            return false;
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        if (form->isBusy()) {
            EXPECT_TRUE(finished.wait(kWaitMs));
        }
        // Whether the window accepted the drop.
        return dropped.isAccepted();
    }

    // The picture the OCR request carried.
    static QImage uploadedPicture(const quillory::test::RecordedRequest& request)
    {
        if (!request.body.startsWith("image="))
            return {};
        return QImage::fromData(
            QByteArray::fromBase64(QByteArray::fromPercentEncoding(request.body.mid(6))));
    }

    // Queues one OCR reply.
    static void expectOcrWords(LoopbackServer& s)
    {
        s.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"图上的字"}]})"));
    }
    // Queues the token and upload replies one recording needs.
    static void expectSpeech(LoopbackServer& s)
    {
        s.enqueue(CannedReply::http(200, R"({"access_token":"T"})"));
        s.enqueue(CannedReply::http(200, R"({"result":["说的话"]})"));
    }

    QTemporaryDir temp;
    QByteArray savedTemp;
};

// Pasted image data is sent from memory: the upload holds the 40 × 24 red picture and the
// temporary directory stays empty.
TEST_F(PasteDropTest, PastedImageDataIsRecognisedFromMemory)
{
    expectOcrWords(server);
    QImage picture(40, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto* mime = new QMimeData;
    mime->setImageData(picture);
    // The clipboard takes ownership of the mime data.
    QGuiApplication::clipboard()->setMimeData(mime);

    paste();

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("图上的字"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QImage sent = uploadedPicture(requests[0]);
    EXPECT_EQ(sent.size(), QSize(40, 24));
    EXPECT_EQ(sent.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "the pasted picture was written to disk";
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
}

// A file copied the way a file manager copies it is recognised as the picture it names, not pasted
// as its path.
TEST_F(PasteDropTest, PastedPictureFileIsRecognised)
{
    expectOcrWords(server);
    // As a file manager copies a file: its URL and its path as text.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(png)});
    mime->setText(png);
    QGuiApplication::clipboard()->setMimeData(mime);

    paste();

    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("图上的字"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(uploadedPicture(requests[0]).size(), QSize(32, 16));
}

// Text on the clipboard is pasted as text, even when image data comes with it, and no request is
// made.
TEST_F(PasteDropTest, PastedTextGoesIntoTheTextArea)
{
    const struct
    {
        const char* name;
        std::function<QMimeData*()> make;
        QString pasted;
    } cases[] = {
        {"text",
         [] {
             auto* mime = new QMimeData;
             mime->setText(QStringLiteral("粘贴的字"));
             return mime;
         },
         QStringLiteral("粘贴的字")},
        // A spreadsheet's cells: text with a picture of them.
        {"text with image data",
         [] {
             auto* mime = new QMimeData;
             mime->setText(QStringLiteral("单元格"));
             mime->setImageData(QImage(8, 8, QImage::Format_RGB32));
             return mime;
         },
         QStringLiteral("单元格")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.mmo1->clear();
        QGuiApplication::clipboard()->setMimeData(c.make());
        paste();
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(ui.mmo1->toPlainText(), c.pasted);
    }
    EXPECT_TRUE(server.requests().empty());
}

// Dropped files are recognised by kind, one after another: a suffixless PNG by its content and
// dropped on the window itself, a recording, a two-page PDF as two OCR requests, and a recording
// with a picture; results are joined with a blank line.
TEST_F(PasteDropTest, DroppedFilesAreRecognisedByTheirKind)
{
    QTemporaryDir files;
    const QString noSuffix = files.filePath(QStringLiteral("scan")); // a PNG by its bytes
    ASSERT_TRUE(QFile::copy(png, noSuffix));
    const struct
    {
        const char* name;
        QStringList files;
        std::function<void(LoopbackServer&)> replies;
        QString text;
        QList<QByteArray> targets;
        bool onTextArea;
    } cases[] = {
        {"one picture",
         {png},
         expectOcrWords,
         QStringLiteral("图上的字"),
         {"/api/v1/ocr/general"},
         true},
        {"one picture without a suffix, on the buttons' side",
         {noSuffix},
         expectOcrWords,
         QStringLiteral("图上的字"),
         {"/api/v1/ocr/general"},
         false},
        {"one recording",
         {pcm},
         expectSpeech,
         QStringLiteral("说的话"),
         {"/oauth/2.0/token", "/server_api"},
         true},
        {"a document of two scanned pages, one after the other",
         {writePdf(files, QStringLiteral("scans.pdf"), {scannedPage(), scannedPage()})},
         [](LoopbackServer& s) {
             expectOcrWords(s);
             expectOcrWords(s);
         },
         QStringLiteral("图上的字\n\n图上的字"),
         {"/api/v1/ocr/general", "/api/v1/ocr/general"},
         true},
        {"a recording and a picture",
         {pcm, png},
         [](LoopbackServer& s) {
             expectSpeech(s);
             expectOcrWords(s);
         },
         QStringLiteral("说的话\n\n图上的字"),
         {"/oauth/2.0/token", "/server_api", "/api/v1/ocr/general"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        c.replies(fresh);
        makeForm(loopbackSettings(fresh.baseUrl()));
        // A QPlainTextEdit takes drops on its viewport, so that is where they are sent.
        QWidget* target = c.onTextArea ? ui.mmo1->viewport() : static_cast<QWidget*>(form.get());
        EXPECT_TRUE(drop(target, c.files));
        EXPECT_EQ(ui.mmo1->toPlainText(), c.text);
        const auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), size_t(c.targets.size()));
        for (int i = 0; i < c.targets.size(); ++i)
            EXPECT_TRUE(requests[i].target.startsWith(c.targets[i])) << requests[i].target.data();
        EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
        EXPECT_TRUE(boxes->plainMessages.isEmpty())
            << boxes->plainMessages.join(u'|').toStdString();
    }
}

// While a run is under way a drop is refused and a paste changes nothing, not even as text; after
// the cancel the server has still seen only the one request.
TEST_F(PasteDropTest, NothingIsTakenWhileARecognitionRuns)
{
    server.enqueue(CannedReply::stalled());
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    QTest::mouseClick(ui.btn2, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, kWaitMs));

    EXPECT_FALSE(drop(ui.mmo1->viewport(), {png}));
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(png)});
    mime->setText(png);
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(ui.mmo1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("typed by the user"));

    form->cancelRecognition();
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(server.requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Start-up

class StyleTest : public ::testing::Test
{
protected:
    // Clears the application-wide sheet so later tests start unstyled.
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// The program's sheet applies without a box; a missing or blank sheet is not applied and is
// reported in a critical box with a Close button.
TEST_F(StyleTest, TheSheetIsAppliedOrItsAbsenceSaidInABox)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blank = dir.filePath(QStringLiteral("blank.qss"));
    QFile file(blank);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Whitespace only, which counts as empty.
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
        qApp->setStyleSheet(QString());
        // Starts opposite to the expected value so the check fails if applyStyleSheet never ran.
        bool applied = !c.applied;
        const std::optional<SeenBox> box =
            seeBox([&] { applied = applyStyleSheet(c.path); }, QMessageBox::Close);
        EXPECT_EQ(applied, c.applied);
        if (c.applied) {
            EXPECT_FALSE(box) << box->text.toStdString();
            EXPECT_TRUE(qApp->styleSheet().contains(QLatin1String("QStatusBar")));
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

// Under the sheet the window keeps its size, status bar height and button places, and the size
// grip is still painted in more than one colour.
TEST_F(StyleTest, GeometryKeptAndSizeGripStillDrawnUnderTheStyle)
{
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
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 1) << "the style sheet paints over the size grip";
}

// At 96 dpi the sheet draws panel edges at x = 0 and x = 200, found as columns whose pixels, 4 px
// in from top and bottom, all match the line colour sampled at x = 0.
TEST_F(StyleTest, FirstStatusPanelIs200PixelsAsDrawn)
{
    ASSERT_TRUE(applyStyleSheet());
    MainWindow form{Settings()};
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The pixel positions hold only at this resolution.
    ASSERT_EQ(WindowWidgets(form).stat1->logicalDpiX(), 96);
    // The style draws each panel's left edge as a line: find those lines.
    const QImage image = WindowWidgets(form).stat1->grab().toImage();
    const QRgb line = image.pixel(0, image.height() / 2);
    QList<int> edges;
    for (int x = 0; x < image.width(); ++x) {
        bool whole = true;
        for (int y = 4; y < image.height() - 4 && whole; ++y)
            whole = image.pixel(x, y) == line;
        if (whole)
            edges << x;
    }
    EXPECT_EQ(edges, QList<int>({0, 200}));
}

// runWindow in a child process of this test program, with the display
// environment the case gives.
TEST(RunWindowTest, WithoutDisplaySaysSoInOneLine)
{
    // Each child must exit with code 2 and a single error line that starts with the program's
    // prefix, names the missing or dead display, and mentions the command-line use quillory speech
    // FILE.
    const struct
    {
        const char* name;
        QStringList set;
        QString mentions;
    } cases[] = {
        {"nothing set", {}, QStringLiteral("DISPLAY/WAYLAND_DISPLAY not set")},
        {"dead X display", {QStringLiteral("DISPLAY=:4711")}, QStringLiteral("DISPLAY=:4711")},
        {"dead X display, platform forced",
         {QStringLiteral("DISPLAY=:4711"), QStringLiteral("QT_QPA_PLATFORM=xcb")},
         QStringLiteral("DISPLAY=:4711")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The display variables are cleared first, then the case's own are added.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        for (const QString& pair : c.set)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildFlag)});
        ASSERT_TRUE(child.waitForFinished(kWaitMs));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QLatin1String("quillory: cannot open the window: ")));
        EXPECT_TRUE(lines[0].contains(c.mentions)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String("quillory speech FILE")));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before gtest sees the arguments: the child runs the window with default settings and
    // exits with its status.
    if (argc == 2 && qstrcmp(argv[1], kChildFlag) == 0)
        return runWindow(argc, argv, Settings());

    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs this program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application exists, and setUpApplication has run, before any test builds a widget.
    WindowApplication app(argc, argv);
    setUpApplication();
    return RUN_ALL_TESTS();
}
