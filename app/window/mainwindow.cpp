#include "window/mainwindow.h"

#include "effects.h"
#include "error.h"
#include "window/settingsdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quillory {

namespace {

constexpr int kMargin = 3;
constexpr int kPanelWidth = 160;
constexpr QSize kClientSize(606, 263);
constexpr int kStatusHeight = 22;
constexpr int kStatusTextWidth = 200;
// QStatusBar sets its items 6 px apart and frames each 2 px outside the item,
// so the next panel's frame starts 6 px after the label ends.
constexpr int kStatusItemSpacing = 6;
constexpr QSize kPreviewSize(150, 150);
// Room for the file list, its details and the preview side by side.
constexpr QSize kPictureDialogSize(1000, 560);
constexpr int kCancelledShownMs = 1500;

// A box centred on the screen that holds its parent, still modal to it.
// QDialog centres it on the parent when shown; this moves it on from there,
// before it is mapped.
class ScreenCentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
        const QScreen* screen = anchor->screen();
        if (!screen)
            return;
        const QRect frame = frameGeometry();
        QRect centred = frame;
        centred.moveCenter(screen->availableGeometry().center());
        move(pos() + centred.topLeft() - frame.topLeft());
    }
};

// The recordings the decoder is offered by name: the speech dialog's first
// entry, and names a drop gives to speech recognition whatever a picture
// reader makes of their bytes.
const QStringList kRecordingSuffixes = {
    QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("aac"),
    QStringLiteral("ogg"), QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("flac"),
    QStringLiteral("amr"), QStringLiteral("wma"), QStringLiteral("webm"), QStringLiteral("mkv"),
    QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("pcm")};

bool isSoundName(const QString& path)
{
    return kRecordingSuffixes.contains(QFileInfo(path).suffix().toLower());
}

bool isPictureFile(const QString& path)
{
    if (isSoundName(path))
        return false;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!suffix.isEmpty() && supportedPictureMasks().contains(QStringLiteral("*.") + suffix))
        return true;
    return QImageReader(path).canRead();
}

// The local files a drop or the clipboard names, in their order.
QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}

QToolButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& icon, QPoint position)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->setIcon(pngIcon(icon));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Clicking a button takes the focus, as it does everywhere else on the desktop.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setGeometry(QRect(position, QSize(75, 57)));
    return button;
}

} // namespace

QIcon pngIcon(const QString& path)
{
    // Read as PNG outright: QIcon(path) asks every picture plugin whether it
    // reads PNG first, loading them all (and their libraries) at start-up.
    QIcon icon;
    QString variant = path;
    variant.insert(path.lastIndexOf(u'.'), QStringLiteral("@2x"));
    for (const QString& file : {path, variant}) {
        if (!QFileInfo::exists(file))
            continue;
        QImageReader reader(file, "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (image.isNull())
            continue;
        if (file == variant)
            image.setDevicePixelRatio(2);
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}

QStringList supportedPictureMasks()
{
    QStringList masks = {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                         QStringLiteral("*.jpe"), QStringLiteral("*.bmp")};
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString mask = QStringLiteral("*.") + QString::fromLatin1(format).toLower();
        if (!masks.contains(mask))
            masks << mask;
    }
    return masks;
}

QString pictureFilter()
{
    const QString masks = supportedPictureMasks().join(u';');
    return QStringLiteral("支持的格式 (%1)|%1|").arg(masks) + kPictureFilterRest;
}

QStringList pictureNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts[i + 1];
        masks.replace(u';', u' ');
        filters << parts[i] + QStringLiteral(" (") + masks + u')';
    }
    return filters;
}

// The recognition's window effects, carried out on the UI thread while the
// worker waits, so they keep their order and the worker never races the UI.
// The worker is released at once when the window goes away.
class TForm1::Bridge : public RecognitionEffects, public std::enable_shared_from_this<Bridge>
{
public:
    explicit Bridge(TForm1* form) : m_form(form) {}

    void setStatusText(const QString& text) override
    {
        runOnUi([form = m_form, text] { form->m_statusText->setText(text); });
    }
    void replaceText(const QString& text) override
    {
        runOnUi([form = m_form, text] { form->replaceText(text); });
    }
    void showMessage(const QString& text) override
    {
        runOnUi([form = m_form, text] {
            // A run cut short by the user has nothing left to tell.
            if (!form->m_closeRequested && !form->m_stop.stop_requested())
                form->showPlainMessage(text);
        });
    }

    // The worker's last act: hand its outcome over without waiting.
    void finish(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        if (m_detached)
            return;
        QMetaObject::invokeMethod(
            m_form, [form = m_form, error] { form->finishRecognition(error); },
            Qt::QueuedConnection);
    }

    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_detached = true;
        m_changed.notify_all();
    }

private:
    void runOnUi(std::function<void()> effect)
    {
        std::unique_lock lock(m_mutex);
        if (m_detached)
            return;
        const quint64 ticket = ++m_posted;
        QMetaObject::invokeMethod(
            m_form,
            [self = shared_from_this(), effect = std::move(effect), ticket] {
                effect();
                std::lock_guard lock(self->m_mutex);
                self->m_done = ticket;
                self->m_changed.notify_all();
            },
            Qt::QueuedConnection);
        m_changed.wait(lock, [&] { return m_detached || m_done >= ticket; });
    }

    TForm1* const m_form;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_detached = false;
    quint64 m_posted = 0;
    quint64 m_done = 0;
};

TForm1::TForm1(const Settings& settings, QWidget* parent, RecognitionsSource recognitions)
    : QMainWindow(parent), m_settings(settings), m_recognitions(std::move(recognitions))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kApplicationTitle);

    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    setFont(font);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->installEventFilter(this);
    setCentralWidget(client);

    mmo1 = new QPlainTextEdit(client);
    mmo1->setObjectName(QStringLiteral("mmo1"));
    mmo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmo1->setTabChangesFocus(true);

    pnl1 = new QFrame(client);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFrameShape(QFrame::Panel);
    pnl1->setFrameShadow(QFrame::Raised);
    btn1 = makeButton(pnl1, "btn1", QStringLiteral("音频识别"),
                      QStringLiteral(":/icons/microphone.png"), QPoint(38, 25));
    btn2 = makeButton(pnl1, "btn2", QStringLiteral("图片识别"),
                      QStringLiteral(":/icons/picture.png"), QPoint(38, 88));
    btn3 = makeButton(pnl1, "btn3", QStringLiteral("复制文本"), QStringLiteral(":/icons/copy.png"),
                      QPoint(38, 151));
    for (QToolButton* button : {btn1, btn2, btn3})
        button->installEventFilter(this);
    connect(btn1, &QToolButton::clicked, this, &TForm1::btn1Click);
    connect(btn2, &QToolButton::clicked, this, &TForm1::btn2Click);
    connect(btn3, &QToolButton::clicked, this, &TForm1::btn3Click);
    buildSettingsAccess();

    stat1 = new QStatusBar(this);
    stat1->setObjectName(QStringLiteral("stat1"));
    stat1->setSizeGripEnabled(true);
    stat1->setFixedHeight(kStatusHeight);
    // The status bar keeps the desktop's own font rather than the window's.
    QFont statusFont = QApplication::font(stat1);
    statusFont.setResolveMask(QFont::AllPropertiesResolved);
    stat1->setFont(statusFont);
    m_statusText = new QLabel(kStatusReady, stat1);
    m_statusText->setObjectName(QStringLiteral("stat1Panel0"));
    m_statusText->setFixedWidth(kStatusTextWidth - kStatusItemSpacing);
    m_statusText->installEventFilter(this);
    stat1->addWidget(m_statusText);
    m_statusNote = new QLabel(kStatusNote, stat1);
    m_statusNote->setObjectName(QStringLiteral("stat1Panel1"));
    // The note is clipped, never widening the window.
    m_statusNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stat1->addWidget(m_statusNote, 1);
    setStatusBar(stat1);

    // Sits at the right end of the status text panel, so no panel moves.
    m_busyIndicator = new QProgressBar(m_statusText);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(56, 10);
    m_busyIndicator->hide();
    m_cancelButton = new QToolButton(m_statusText);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setText(kCancelCaption);
    m_cancelButton->setToolTip(QStringLiteral("Esc"));
    m_cancelButton->setFocusPolicy(Qt::NoFocus);
    m_cancelButton->hide();
    connect(m_cancelButton, &QToolButton::clicked, this, &TForm1::cancelRecognition);
    // Its own shortcut rather than the button's, which clicks 100 ms late.
    m_cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_cancelShortcut->setEnabled(false);
    connect(m_cancelShortcut, &QShortcut::activated, this, &TForm1::cancelRecognition);
    m_readyTimer = new QTimer(this);
    m_readyTimer->setSingleShot(true);
    m_readyTimer->setInterval(kCancelledShownMs);
    connect(m_readyTimer, &QTimer::timeout, this, [this] {
        if (!m_running)
            m_statusText->setText(kStatusReady);
    });

    // Files dropped on the text area are recognised rather than inserted.
    setAcceptDrops(true);
    mmo1->installEventFilter(this);
    mmo1->viewport()->installEventFilter(this);

    setTabOrder(mmo1, btn1);
    setTabOrder(btn1, btn2);
    setTabOrder(btn2, btn3);
    mmo1->setFocus();

    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, kClientSize,
                                        screen->availableGeometry()));
    else
        resize(kClientSize);
}

TForm1::~TForm1()
{
    // The worker may be waiting for this thread: release it, cut its exchange
    // short and drop whatever it has posted before waiting for it.
    if (m_bridge)
        m_bridge->detach();
    m_stop.request_stop();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    stopWorker();
}

void TForm1::prepareDialogs()
{
    // Built on first use: the dialogs (a file system model, its watcher
    // thread, the picture readers) cost more at start-up than the window.
    if (!OpenDialog1)
        buildDialogs();
}

void TForm1::buildDialogs()
{
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Every recording the decoder reads comes first and is chosen by default.
    QStringList masks;
    for (const QString& suffix : kRecordingSuffixes)
        masks << QStringLiteral("*.") + suffix;
    OpenDialog1->setNameFilters(
        {QStringLiteral("音频文件 (%1)").arg(masks.join(u' ')), kSpeechFilter});

    dlgOpenPic1 = new QFileDialog(this);
    dlgOpenPic1->setObjectName(QStringLiteral("dlgOpenPic1"));
    dlgOpenPic1->setOption(QFileDialog::DontUseNativeDialog);
    dlgOpenPic1->setOption(QFileDialog::HideNameFilterDetails);
    dlgOpenPic1->setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = pictureNameFilters(pictureFilter());
    dlgOpenPic1->setNameFilters(filters);
    dlgOpenPic1->selectNameFilter(filters.value(0));
    dlgOpenPic1->resize(kPictureDialogSize);

    // The preview pane: the highlighted picture's size and the picture itself,
    // shrunk to fit.
    auto* preview = new QFrame(dlgOpenPic1);
    preview->setObjectName(QStringLiteral("picturePreviewPane"));
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    m_pictureSize = new QLabel(preview);
    m_pictureSize->setObjectName(QStringLiteral("picturePreviewSize"));
    m_pictureSize->setAlignment(Qt::AlignCenter);
    m_picturePreview = new QLabel(preview);
    m_picturePreview->setObjectName(QStringLiteral("picturePreview"));
    m_picturePreview->setFrameShape(QFrame::StyledPanel);
    m_picturePreview->setFrameShadow(QFrame::Sunken);
    m_picturePreview->setAlignment(Qt::AlignCenter);
    m_picturePreview->setFixedSize(kPreviewSize + QSize(4, 4));
    previewLayout->addWidget(m_pictureSize);
    previewLayout->addWidget(m_picturePreview);
    previewLayout->addStretch();
    if (auto* grid = qobject_cast<QGridLayout*>(dlgOpenPic1->layout()))
        grid->addWidget(preview, 1, grid->columnCount(), 1, 1);
    connect(dlgOpenPic1, &QFileDialog::currentChanged, this, &TForm1::updatePicturePreview);
}

void TForm1::buildSettingsAccess()
{
    // In the panel's free room below 复制文本; the three buttons keep their places.
    btnSettings = new QToolButton(pnl1);
    btnSettings->setObjectName(QStringLiteral("btnSettings"));
    btnSettings->setText(kSettingsTitle);
    btnSettings->setToolTip(QStringLiteral("设置（Ctrl+,）"));
    btnSettings->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Out of the Tab cycle of the text and the three buttons; Ctrl+, reaches it.
    btnSettings->setFocusPolicy(Qt::ClickFocus);
    btnSettings->setGeometry(QRect(QPoint(38, 211), QSize(75, 22)));
    btnSettings->installEventFilter(this);
    connect(btnSettings, &QToolButton::clicked, this, [this] { openSettings(); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });
}

void TForm1::openSettings(bool atKeys)
{
    if (m_running)
        return;
    // The dialog asks the keyring, which the recognitions' module reaches.
    Recognitions* recognitions = nullptr;
    try {
        recognitions = &m_recognitions();
    } catch (...) {
        showErrorReport(errorText(std::current_exception()));
        return;
    }
    SettingsDialog dialog(m_settings.path(), *recognitions, this);
    if (atKeys)
        dialog.showPage(SettingsDialog::Page::Keys);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_settings = dialog.savedSettings();
    if (m_session)
        m_session->setSettings(m_settings);
}

bool TForm1::showMissingKeyBox(const QString& message)
{
    QMessageBox box(QMessageBox::Warning, kApplicationTitle, message, QMessageBox::Close, this);
    QPushButton* open = box.addButton(QStringLiteral("打开设置"), QMessageBox::AcceptRole);
    open->setObjectName(QStringLiteral("openSettingsButton"));
    box.setDefaultButton(open);
    box.exec();
    return box.clickedButton() == open;
}

// A missing key is the first run's usual failure: instead of the default error
// report, a box that leads to the keys. False for any other error.
bool TForm1::offerSettingsForMissingKey(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MissingKeyError& missing) {
        if (showMissingKeyBox(missing.message()))
            openSettings(true);
        return true;
    } catch (...) {
        return false;
    }
}

void TForm1::updatePicturePreview(const QString& path)
{
    m_picturePreview->clear();
    m_pictureSize->clear();
    if (!QFileInfo(path).isFile())
        return;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid())
        return;
    // Decode at preview size: a camera picture need not be read in full.
    if (size.width() > kPreviewSize.width() || size.height() > kPreviewSize.height())
        reader.setScaledSize(size.scaled(kPreviewSize, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return;
    m_pictureSize->setText(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()));
    m_picturePreview->setPixmap(QPixmap::fromImage(image));
}

QLabel* TForm1::statusPanel(int index) const
{
    return index == 0 ? m_statusText : index == 1 ? m_statusNote : nullptr;
}

void TForm1::layoutClient()
{
    // Right-aligned panel and a text area taking the rest, each with a margin
    // on every side; nothing is squeezed below zero.
    const QSize room = centralWidget()->size();
    const int height = qMax(0, room.height() - 2 * kMargin);
    pnl1->setGeometry(room.width() - kMargin - kPanelWidth, kMargin, kPanelWidth, height);
    mmo1->setGeometry(kMargin, kMargin, qMax(0, room.width() - kPanelWidth - 4 * kMargin), height);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == centralWidget())
            layoutClient();
        else if (watched == m_statusText)
            placeStatusWidgets();
    } else if (mmo1 && watched == mmo1->viewport() &&
               (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                event->type() == QEvent::Drop)) {
        if (handleDrag(static_cast<QDropEvent*>(event), event->type() == QEvent::Drop))
            return true;
    } else if (mmo1 && watched == mmo1 && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        // A picture is recognised; text goes in as it always has.
        if (pastePicture())
            return true;
    } else if (event->type() == QEvent::KeyPress) {
        // Enter presses a focused button, as Space does.
        auto* button = qobject_cast<QToolButton*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            button->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::placeStatusWidgets()
{
    // At the right end of the status text panel: the busy indicator, then 取消.
    const int height = m_statusText->height();
    const int right = m_statusText->width() - 2;
    m_cancelButton->setFixedSize(40, qMin(18, height));
    m_cancelButton->move(right - m_cancelButton->width(), (height - m_cancelButton->height()) / 2);
    m_busyIndicator->move(m_cancelButton->x() - 4 - m_busyIndicator->width(),
                          (height - m_busyIndicator->height()) / 2);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+V with the focus on a button: only a picture means anything there.
    if (event->matches(QKeySequence::Paste) && pastePicture())
        return;
    QMainWindow::keyPressEvent(event);
}

bool TForm1::acceptsFiles(const QMimeData* mime) const
{
    return !localFiles(mime).isEmpty();
}

// True when the event was about files and has been dealt with here.
bool TForm1::handleDrag(QDropEvent* event, bool drop)
{
    if (!acceptsFiles(event->mimeData()))
        return false;
    if (m_running) {
        event->ignore();
        return true;
    }
    event->acceptProposedAction();
    if (drop)
        recognizeFiles(localFiles(event->mimeData()));
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!handleDrag(event, false))
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (!handleDrag(event, true))
        event->ignore();
}

void TForm1::recognizeFiles(const QStringList& paths)
{
    if (m_running)
        return;
    std::vector<Job> jobs;
    for (const QString& path : paths)
        jobs.push_back(
            {path, isPictureFile(path) ? RecognitionKind::Picture : RecognitionKind::Speech, {}});
    startJobs(std::move(jobs));
}

bool TForm1::pastePicture()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return false;
    const QStringList files = localFiles(mime);
    const bool filesArePictures =
        !files.isEmpty() && std::all_of(files.begin(), files.end(), isPictureFile);
    // Text wins over image data: a spreadsheet's cells come with a picture of them.
    const bool imageOnly =
        files.isEmpty() && mime->hasImage() && (!mime->hasText() || mime->text().isEmpty());
    if (!filesArePictures && !imageOnly)
        return false;
    if (m_running)
        return true; // nothing now, and the text area gets no file names either
    if (filesArePictures) {
        recognizeFiles(files);
        return true;
    }
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull())
        return false;
    // The recognition reads a file: the picture goes into a private temporary
    // one, removed when the run is done.
    auto file =
        std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quillory-XXXXXX.png"));
    if (!file->open()) {
        showErrorReport(QStringLiteral("无法创建临时文件：%1").arg(file->errorString()));
        return true;
    }
    QImageWriter writer(file.get(), "png");
    if (!writer.write(image) || !file->flush()) {
        showErrorReport(
            QStringLiteral("无法写入临时文件“%1”：%2").arg(file->fileName(), writer.errorString()));
        return true;
    }
    file->close();
    std::vector<Job> jobs;
    jobs.push_back({file->fileName(), RecognitionKind::Picture, file});
    startJobs(std::move(jobs));
    return true;
}

QString TForm1::chooseSpeechFile()
{
    prepareDialogs();
    if (OpenDialog1->exec() != QDialog::Accepted)
        return {};
    return OpenDialog1->selectedFiles().value(0);
}

QString TForm1::choosePictureFile()
{
    prepareDialogs();
    if (dlgOpenPic1->exec() != QDialog::Accepted)
        return {};
    return dlgOpenPic1->selectedFiles().value(0);
}

void TForm1::showPlainMessage(const QString& text)
{
    ScreenCentredBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showCopiedBox()
{
    QMessageBox box(QMessageBox::Information, kCopiedCaption, kCopiedText, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showErrorReport(const QString& message)
{
    ScreenCentredBox box(QMessageBox::Critical, kApplicationTitle, errorReportText(message),
                         QMessageBox::Ok, this);
    box.exec();
}

void TForm1::btn1Click()
{
    if (!m_running)
        startRecognition(chooseSpeechFile(), RecognitionKind::Speech);
}

void TForm1::btn2Click()
{
    if (!m_running)
        startRecognition(choosePictureFile(), RecognitionKind::Picture);
}

void TForm1::btn3Click()
{
    mmo1->selectAll();
    // Set even when empty, so the clipboard holds exactly what the box announces.
    QGuiApplication::clipboard()->setText(mmo1->toPlainText());
    showCopiedBox();
}

std::thread TForm1::startWorker(std::function<void()> work)
{
    return std::thread(std::move(work));
}

void TForm1::startRecognition(const QString& path, RecognitionKind kind)
{
    // An empty path is a cancelled dialog: nothing happens at all.
    if (path.isEmpty())
        return;
    std::vector<Job> jobs;
    jobs.push_back({path, kind, {}});
    startJobs(std::move(jobs));
}

void TForm1::startJobs(std::vector<Job> jobs)
{
    if (m_running || jobs.empty())
        return;
    m_jobs = std::move(jobs);
    m_batch = m_jobs.size() > 1;
    m_batchTexts.clear();
    runNextJob();
}

void TForm1::runNextJob()
{
    Job job = std::move(m_jobs.front());
    m_jobs.erase(m_jobs.begin());
    m_readyTimer->stop();
    m_runText.clear();
    m_runHasText = false;
    m_temporary = job.temporary;
    setBusy(true);
    m_bridge = std::make_shared<Bridge>(this);
    m_stop = std::stop_source();
    try {
        RecognitionSession& session = this->session();
        m_worker = startWorker([bridge = m_bridge, path = job.path, kind = job.kind,
                                stop = m_stop.get_token(), &session] {
            std::exception_ptr error;
            try {
                session.recognize(kind, path, session.settings(stop), *bridge, stop);
            } catch (...) {
                error = std::current_exception();
            }
            bridge->finish(std::move(error));
        });
    } catch (...) {
        // No thread or no recognitions' module, no run (std::system_error when
        // the system has no thread to give).
        m_bridge.reset();
        m_temporary.reset();
        m_jobs.clear();
        setBusy(false);
        showErrorReport(errorText(std::current_exception()));
        Q_EMIT recognitionFinished();
    }
}

RecognitionSession& TForm1::session()
{
    if (!m_session)
        m_session = m_recognitions().newSession(m_settings);
    return *m_session;
}

void TForm1::replaceText(const QString& text)
{
    QString shown = text;
    if (m_batch) {
        m_runText = text;
        m_runHasText = true;
        shown = QStringList(m_batchTexts).join(QStringLiteral("\n\n"));
        if (!m_batchTexts.isEmpty())
            shown += QStringLiteral("\n\n");
        shown += text;
    }
    // One edit, so Ctrl+Z brings back what was there (setPlainText would
    // clear the undo history).
    QTextCursor cursor(mmo1->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(shown);
    cursor.endEditBlock();
}

void TForm1::finishRecognition(std::exception_ptr error)
{
    stopWorker();
    m_bridge.reset();
    m_temporary.reset();
    if (m_runHasText)
        m_batchTexts << m_runText;
    const bool closing = m_closeRequested;
    m_closeRequested = false;
    // Once the user has asked to stop, whatever the run ended with is the stop.
    const bool cancelled = !closing && error && m_stop.stop_requested();
    if (closing || cancelled)
        m_jobs.clear();
    if (!m_jobs.empty()) {
        if (error && !offerSettingsForMissingKey(error))
            showErrorReport(errorText(error));
        runNextJob();
        return;
    }
    m_batch = false;
    m_batchTexts.clear();
    setBusy(false);
    if (cancelled)
        showCancelled();
    else if (error && !closing && !offerSettingsForMissingKey(error))
        showErrorReport(errorText(error));
    Q_EMIT recognitionFinished();
    if (closing)
        close();
}

void TForm1::cancelRecognition()
{
    if (!m_running || m_stop.stop_requested())
        return;
    m_jobs.clear();
    m_cancelButton->setEnabled(false);
    m_stop.request_stop();
}

void TForm1::showCancelled()
{
    m_statusText->setText(kStatusCancelled);
    m_readyTimer->start();
}

void TForm1::stopWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void TForm1::setBusy(bool busy)
{
    m_running = busy;
    if (busy)
        m_focusBeforeRun = focusWidget();
    for (QToolButton* button : {btn1, btn2, btn3, btnSettings})
        button->setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
    m_cancelButton->setEnabled(busy);
    m_cancelButton->setVisible(busy);
    m_cancelShortcut->setEnabled(busy);
    if (!busy && m_focusBeforeRun) {
        m_focusBeforeRun->setFocus();
        m_focusBeforeRun.clear();
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing mid-exchange cuts the exchange short; the window closes when the
    // worker is done, never by waiting for it here.
    if (m_running) {
        m_closeRequested = true;
        m_stop.request_stop();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace quillory
