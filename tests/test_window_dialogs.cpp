// The main window's file dialogs and message boxes, the real ones: built on
// first use, their filters and preview, their captions, and what a cancelled
// dialog leaves behind.

#include "support/windowfixtures.h"
#include "window/intake.h"
#include "window/messageboxes.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace quillory;
using namespace quillory::test;

namespace {

// True when the two rectangles' centres are at most 2 pixels apart, counting x and y distance
// together, which leaves room for rounding when a box of odd size is centred; centres (500,300)
// and (501,301) give 1 + 1 = 2 and pass.
bool centredOn(const QRect& frame, const QRect& area)
{
    return (frame.center() - area.center()).manhattanLength() <= 2;
}

// Neither file dialog is a child of the form until prepare() runs, and after it runs each one can
// be found by its object name.
TEST_F(WindowTest, DialogsAreBuiltOnFirstUse)
{
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1"), nullptr);
    EXPECT_EQ(dialogNamed(form.get(), "dlgOpenPic1"), nullptr);
    dialogs->prepare();
    ASSERT_NE(dialogNamed(form.get(), "OpenDialog1"), nullptr);
    QFileDialog* built = dialogNamed(form.get(), "dlgOpenPic1");
    ASSERT_NE(built, nullptr);
    // A second prepare() must reuse the dialogs it built. The form still holds exactly two
    // QFileDialog children, with the speech dialog listed before the picture dialog.
    dialogs->prepare();
    EXPECT_EQ(form->findChildren<QFileDialog*>(),
              QList<QFileDialog*>({dialogNamed(form.get(), "OpenDialog1"), built}));
}

TEST_F(WindowTest, DialogFilters)
{
    // The speech dialog offers one combined audio filter and one for PCM alone. It preselects the
    // combined filter and accepts only a file that already exists.
    dialogs->prepare();
    const QString audio =
        QStringLiteral("音频文件 (*.wav *.mp3 *.m4a *.aac *.ogg *.oga *.opus *.flac "
                       "*.amr *.wma *.webm *.mkv *.mp4 *.mov *.pcm)");
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1")->nameFilters(),
              QStringList({audio, QStringLiteral("PCM音频(*.pcm)")}));
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1")->selectedNameFilter(), audio);
    EXPECT_EQ(dialogNamed(form.get(), "OpenDialog1")->fileMode(), QFileDialog::ExistingFile);

    QFileDialog* pictures = dialogNamed(form.get(), "dlgOpenPic1");
    // The picture dialog's type list is the combo QFileDialog names fileTypeCombo. Its item texts
    // are what the user reads.
    auto* combo = pictures->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    // Every kind of picture this Qt reads: the usual ones first, then the
    // documents, then the rest in Qt's order.
    QStringList supported;
    // The expected masks are built as the dialog must build them. The eight usual ones come first,
    // then each lowercased format QImageReader reports that is not already listed, so "jpg" and
    // "png" are not added twice.
    for (const char* mask :
         {"*.png", "*.jpg", "*.jpeg", "*.jpe", "*.bmp", "*.pdf", "*.tif", "*.tiff"})
        supported << QLatin1String(mask);
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        if (!supported.contains("*." + QString::fromLatin1(format).toLower()))
            supported << "*." + QString::fromLatin1(format).toLower();
    // These formats must be readable by the Qt under test, so a build without one of these image
    // plugins fails here instead of quietly offering a shorter list.
    for (const char* mask :
         {"*.gif", "*.webp", "*.pbm", "*.pgm", "*.ppm", "*.xbm", "*.xpm", "*.ico"})
        EXPECT_TRUE(supported.contains(QLatin1String(mask))) << mask;
    // One combined "supported formats" entry followed by five single-kind entries.
    ASSERT_EQ(shown.size(), 6);
    // The combined entry joins every mask with ';' inside one pair of parentheses.
    EXPECT_EQ(shown[0], QStringLiteral("支持的格式 (") + supported.join(u';') + u')');
    // supportedPictureMasks() is compared as a set, so its order is free, but it must hold every
    // mask and nothing else.
    const QStringList offered = supportedPictureMasks();
    EXPECT_EQ(QSet<QString>(offered.begin(), offered.end()),
              QSet<QString>(supported.begin(), supported.end()));
    EXPECT_EQ(
        shown.mid(1),
        QStringList({QStringLiteral("Portable Network Graphics (*.png)"),
                     QStringLiteral("JPEG Image File (*.jpg)"), QStringLiteral("Bitmaps (*.bmp)"),
                     QStringLiteral("PDF 文档 (*.pdf)"), QStringLiteral("TIFF (*.tif *.tiff)")}));
    // The combined entry is preselected, both in the combo and as the dialog's name filter.
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(pictures->selectedNameFilter(), shown[0]);
    // What each entry lets through.
    auto* model = pictures->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // The file system model's name filters are what the list actually lets through. With the
    // combined entry, that is the whole ordered list.
    EXPECT_EQ(model->nameFilters(), supported);
    const QStringList masks[] = {{QStringLiteral("*.png")},
                                 {QStringLiteral("*.jpg")},
                                 {QStringLiteral("*.bmp")},
                                 {QStringLiteral("*.pdf")},
                                 {QStringLiteral("*.tif"), QStringLiteral("*.tiff")}};
    // activated is emitted by hand because setCurrentIndex alone does not emit it. After each
    // choice the model filters by that entry's masks only, so index 5 gives *.tif and *.tiff.
    for (int i = 1; i <= 5; ++i) {
        combo->setCurrentIndex(i);
        Q_EMIT combo->activated(i);
        EXPECT_EQ(model->nameFilters(), masks[i - 1]) << i;
    }

    // No suffix is added to a name typed without one, in either dialog.
    for (QFileDialog* dialog :
         {dialogNamed(form.get(), "OpenDialog1"), dialogNamed(form.get(), "dlgOpenPic1")})
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
}

TEST_F(WindowTest, PictureDialogShowsListAndPreviewSideBySide)
{
    dialogs->prepare();
    QFileDialog* dialog = dialogNamed(form.get(), "dlgOpenPic1");
    // The handler runs while the picture dialog is shown modally, so the layout is measured as the
    // user would see it.
    ModalSequence look({[&](QWidget* modal) {
        ASSERT_EQ(modal, dialog);
        auto* list = dialog->findChild<QWidget*>(QStringLiteral("treeView"));
        auto* pane = dialog->findChild<QWidget*>(QStringLiteral("picturePreviewPane"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(pane, nullptr);
        // Both rectangles are mapped into dialog coordinates so the list and the pane can be
        // compared directly.
        const QRect listRect = rectIn(list, dialog);
        const QRect paneRect = rectIn(pane, dialog);
        EXPECT_LT(listRect.right(), paneRect.left()); // side by side
        EXPECT_GE(listRect.width(), 500) << "the file list is crowded";
        EXPECT_GE(paneRect.width(), 154);
        // The pane must end inside the dialog, not be cut off at the right edge.
        EXPECT_LE(paneRect.right(), dialog->width());
    }});
    // The qualified call runs FileDialogs' own choosePicture, not an override, so the real dialog
    // is shown. seen() confirms the handler ran exactly once.
    dialogs->FileDialogs::choosePicture();
    EXPECT_EQ(look.seen(), 1);
}

// The dialogs are kept for next time: completions of a typed name still
// shown when Return took the name go with the dialog, not stay on the screen.
TEST_F(WindowTest, AChosenNamesCompletionsGoWithTheDialog)
{
    dialogs->prepare();
    QFileDialog* dialog = dialogNamed(form.get(), "dlgOpenPic1");
    QWidget* popup = nullptr;
    // The handler shows the completer's popup by hand, as typing part of a name would, and then
    // closes the dialog. After choosePicture returns, the popup must be hidden even though the
    // dialog object is kept.
    ModalSequence choose({[&](QWidget*) {
        auto* completer = dialog->findChild<QCompleter*>();
        ASSERT_NE(completer, nullptr);
        popup = completer->popup();
        popup->show();
        ASSERT_TRUE(popup->isVisible());
        dialog->reject();
    }});
    dialogs->FileDialogs::choosePicture();
    ASSERT_EQ(choose.seen(), 1);
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(WindowTest, PicturePreviewShowsTheHighlightedPicture)
{
    // There are three files: a 400×200 PNG, a 20×10 BMP, and a text file with a .png name that
    // cannot be decoded.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.bmp"));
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

    // currentChanged is what the dialog emits when the highlighted entry moves, so emitting it
    // drives the preview without showing the dialog.
    Q_EMIT dialogNamed(form.get(), "dlgOpenPic1")->currentChanged(wide);
    // A 2:1 picture brought down to 150 wide keeps its ratio and becomes 150×75. The size label
    // still reports the picture's own 400×200.
    EXPECT_EQ(preview->pixmap().size(), QSize(150, 75)); // shrunk, proportions kept
    EXPECT_EQ(size->text(), QStringLiteral("400 × 200"));

    Q_EMIT dialogNamed(form.get(), "dlgOpenPic1")->currentChanged(tiny);
    EXPECT_EQ(preview->pixmap().size(), QSize(20, 10)); // never enlarged

    // A file that fails to decode despite its .png name, and a directory, must both clear the
    // picture and the size label.
    for (const QString& nothing : {text, dir.path()}) {
        Q_EMIT dialogNamed(form.get(), "dlgOpenPic1")->currentChanged(nothing);
        EXPECT_TRUE(preview->pixmap().isNull());
        EXPECT_TRUE(size->text().isEmpty());
    }
}

TEST_F(WindowTest, RealBoxesHaveTheirCaptionsIconsAndButtons)
{
    // Off the screen's centre, so a box centred on the window would show it.
    const QRect screen = form->screen()->availableGeometry();
    // Moving the window near the screen's top-left corner puts its centre away from the screen's
    // centre. The centredOn checks can then tell a box centred on the screen from one centred on
    // the window.
    form->move(screen.topLeft() + QPoint(10, 10));
    // The move is processed before any box is shown, so the boxes see the window's new place.
    QCoreApplication::processEvents();

    MessageBoxes real; // the real boxes, not the recorded ones
    real.setWindow(form.get());
    // seeBox captures the box the call shows. An empty optional means no box was captured, and
    // ASSERT_TRUE stops the test there.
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
    // The plain message is centred on the available screen area, not on the window moved to its
    // corner.
    EXPECT_TRUE(centredOn(plain->frame, screen)) << plain->frame.x() << "," << plain->frame.y();

    const std::optional<SeenBox> report = seeBox([&] { real.errorReport(QStringLiteral("出错")); });
    ASSERT_TRUE(report);
    EXPECT_EQ(report->title, QStringLiteral("Quillory"));
    // The error report uses the same caption and the same screen-centred placement as the plain
    // message.
    EXPECT_TRUE(centredOn(report->frame, screen)) << report->frame.x() << "," << report->frame.y();
}

TEST_F(WindowTest, FileDialogsKeepThePlatformsOwnCaption)
{
    dialogs->prepare();
    for (QFileDialog* dialog :
         {dialogNamed(form.get(), "OpenDialog1"), dialogNamed(form.get(), "dlgOpenPic1")}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        QString title;
        // The handler only records the caption shown while each dialog runs under exec().
        ModalSequence look({[&](QWidget* modal) { title = shownTitle(modal); }});
        dialog->exec();
        ASSERT_EQ(look.seen(), 1);
        // QFileDialog's own caption for opening a file, with nothing added.
        EXPECT_EQ(title, QFileDialog::tr("Open"));
    }
}

TEST_F(WindowTest, ErrorReportAppendsFullStopAfterCharactersAboveIt)
{
    // Each message is paired with the text its box must show. ASCII endings at or below '.' in
    // code order ('-', '.', '!', ')') get nothing added, and '/' just above it gets '.'. Messages
    // in Chinese take the full-width stop '。', unless they already end in a full-width stop or
    // exclamation mark.
    const struct
    {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Could not resolve host", "Could not resolve host."},
        {"无法打开音频文件", "无法打开音频文件。"},
        {"HTTP/1.1 500 Internal Server Error", "HTTP/1.1 500 Internal Server Error."},
        {"path ends in a slash/", "path ends in a slash/."}, // '/' is just above '.'
        {"already stopped.", "already stopped."},
        {"dash-", "dash-"}, // '-' is just below '.'
        {"Failed!", "Failed!"},
        {"(quoted)", "(quoted)"},
        {"全角句号。", "全角句号。"},
        {"全角叹号！", "全角叹号！"},
        {"全角引号”", "全角引号”。"},
        {"读取失败（Unable to read image data）", "读取失败（Unable to read image data）。"},
    };
    MessageBoxes real;
    real.setWindow(form.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::optional<SeenBox> box =
            seeBox([&] { real.errorReport(QString::fromUtf8(c.message)); });
        ASSERT_TRUE(box);
        // Every error report is a Critical box titled Quillory with only an OK button, whatever
        // its text.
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
    // The fixture writes 320 zero bytes as clip.pcm and puts known text in the clipboard and the
    // text area. A test can then check that a cancelled dialog left each of them untouched.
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

    // Checks every trace a started action would leave: the busy flag, the "就绪" status, the text
    // area, the clipboard, any recorded box, and any request that reached the loopback server.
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

    // The directory lives as long as the fixture, so clip.pcm stays on disk through the whole
    // test.
    QTemporaryDir dir;
    QString pcm;
};

TEST_F(DialogTest, CancelledDialogsChangeNothing)
{
    LoopbackServer server;
    // The form is rebuilt against the loopback server, so any recognition a cancel wrongly started
    // would show up as a recorded request.
    makeForm(loopbackSettings(server.baseUrl()));
    form->show();
    ui.mmo1->setPlainText(QStringLiteral("typed by the user"));
    dialogs->prepare();

    const struct
    {
        QToolButton* button;
        QFileDialog* dialog;
    } cases[] = {{ui.btn1, dialogNamed(form.get(), "OpenDialog1")},
                 {ui.btn2, dialogNamed(form.get(), "dlgOpenPic1")}};
    // Each button must open its own dialog. The handler rejects it at once, as Cancel would.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        QWidget* shown = nullptr;
        ModalSequence cancel({[&](QWidget* modal) {
            shown = modal;
            static_cast<QDialog*>(modal)->reject();
        }});
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(shown, c.dialog);
        EXPECT_FALSE(form->isBusy());
        // The short wait lets any queued work triggered by the cancel run before checking that
        // nothing changed.
        QTest::qWait(50);
        expectNothingChanged(server);
    }
}

TEST_F(DialogTest, SpeechDialogReturnsTheChosenFile)
{
    ModalSequence choose({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_EQ(dialog, dialogNamed(form.get(), "OpenDialog1"));
        // As a user would: the path typed into the name field, then Open.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(pcm);
        // accept() goes through QFileDialog's checks for an existing file, so an unusable path
        // would keep the dialog open instead of returning it.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own checks run
    }});
    // The result is the absolute path of the chosen file, compared through QFileInfo so the
    // temporary directory's spelling does not matter.
    EXPECT_EQ(dialogs->FileDialogs::chooseRecording(), QFileInfo(pcm).absoluteFilePath());
    EXPECT_EQ(choose.seen(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    return quillory::test::runWindowTests(argc, argv);
}
