#include "window/filedialogs.h"

#include "window/intake.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace quillory {

namespace {

constexpr QSize kPreviewSize(150, 150);
// Room for the file list, its details and the preview side by side.
constexpr QSize kPictureDialogSize(1000, 560);

QFileDialog* newRecordingDialog(QWidget* window)
{
    auto* dialog = new QFileDialog(window);
    dialog->setObjectName(QStringLiteral("OpenDialog1"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Every recording the decoder reads comes first and is chosen by default.
    QStringList masks;
    for (const QString& suffix : kRecordingSuffixes)
        masks << QStringLiteral("*.") + suffix;
    dialog->setNameFilters({QStringLiteral("音频文件 (%1)").arg(masks.join(u' ')), kSpeechFilter});
    return dialog;
}

void showPreview(QLabel* size, QLabel* preview, const QString& path)
{
    preview->clear();
    size->clear();
    if (!QFileInfo(path).isFile())
        return;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid())
        return;
    // Decode at preview size: a camera picture need not be read in full.
    if (full.width() > kPreviewSize.width() || full.height() > kPreviewSize.height())
        reader.setScaledSize(full.scaled(kPreviewSize, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return;
    size->setText(QStringLiteral("%1 × %2").arg(full.width()).arg(full.height()));
    preview->setPixmap(QPixmap::fromImage(image));
}

QFileDialog* newPictureDialog(QWidget* window)
{
    auto* dialog = new QFileDialog(window);
    dialog->setObjectName(QStringLiteral("dlgOpenPic1"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Each entry shows its description without Qt's own list of its masks;
    // the first one's description lists them itself, as the user knows it.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setFileMode(QFileDialog::ExistingFile);
    const QStringList masks = supportedPictureMasks();
    const QString supported =
        QStringLiteral("支持的格式 (%1) (%2)").arg(masks.join(u';'), masks.join(u' '));
    dialog->setNameFilters({supported, QStringLiteral("Portable Network Graphics (*.png) (*.png)"),
                            QStringLiteral("JPEG Image File (*.jpg) (*.jpg)"),
                            QStringLiteral("Bitmaps (*.bmp) (*.bmp)"),
                            QStringLiteral("PDF 文档 (*.pdf) (*.pdf)"),
                            QStringLiteral("TIFF (*.tif *.tiff) (*.tif *.tiff)")});
    dialog->selectNameFilter(supported);
    dialog->resize(kPictureDialogSize);

    // The preview pane: the highlighted picture's size and the picture itself,
    // shrunk to fit.
    auto* pane = new QFrame(dialog);
    pane->setObjectName(QStringLiteral("picturePreviewPane"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* size = new QLabel(pane);
    size->setObjectName(QStringLiteral("picturePreviewSize"));
    size->setAlignment(Qt::AlignCenter);
    auto* preview = new QLabel(pane);
    preview->setObjectName(QStringLiteral("picturePreview"));
    preview->setFrameShape(QFrame::StyledPanel);
    preview->setFrameShadow(QFrame::Sunken);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFixedSize(kPreviewSize + QSize(4, 4));
    layout->addWidget(size);
    layout->addWidget(preview);
    layout->addStretch();
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(pane, 1, grid->columnCount(), 1, 1);
    QObject::connect(dialog, &QFileDialog::currentChanged, pane,
                     [size, preview](const QString& path) { showPreview(size, preview, path); });
    return dialog;
}

QString chosenFile(QFileDialog* dialog)
{
    const int answer = dialog->exec();
    // The dialog is kept for next time, hidden; a name's completions shown
    // when Return took it would stay on the screen without it.
    for (QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (QAbstractItemView* popup = completer->popup())
            popup->hide();
    if (answer != QDialog::Accepted)
        return {};
    return dialog->selectedFiles().value(0);
}

} // namespace

void FileDialogs::prepare()
{
    // Built on first use: the dialogs (a file system model, its watcher
    // thread, the picture readers) cost more at start-up than the window.
    if (!m_recordingDialog)
        m_recordingDialog = newRecordingDialog(m_window);
    if (!m_pictureDialog)
        m_pictureDialog = newPictureDialog(m_window);
}

QString FileDialogs::chooseRecording()
{
    prepare();
    return chosenFile(m_recordingDialog);
}

QString FileDialogs::choosePicture()
{
    prepare();
    return chosenFile(m_pictureDialog);
}

QString FileDialogs::chooseSaveFile(const QStringList& filters, QString& chosenFilter)
{
    QFileDialog dialog(m_window);
    dialog.setObjectName(QStringLiteral("dlgSaveText"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(chosenFilter);
    const QString path = chosenFile(&dialog);
    chosenFilter = dialog.selectedNameFilter();
    return path;
}

} // namespace quillory
