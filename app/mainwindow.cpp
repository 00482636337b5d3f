/*
 * Builds the main window: a text area beside a panel of three buttons, a status bar with a busy
 * indicator, and two file dialogs, all laid out by hand from a resize event filter. A button click
 * picks a file and starts one recognition on a worker thread. The Bridge runs the worker's window
 * effects on the UI thread in order, and its finish posts finishRecognition, which joins the
 * worker and re-enables the buttons. While a run is on, m_running blocks new runs, and a close
 * request only stops the run; the window closes once the run has finished.
 */
#include "mainwindow.h"

#include "error.h"
#include "picturerecognition.h"
#include "speechrecognition.h"
#include "windoweffects.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace quillory {

namespace {

constexpr int kMargin = 3;
constexpr int kPanelWidth = 160;
// The window's size when centred on the primary screen. With a client 606 wide and the 160-wide
// panel, the text area gets 606 - 160 - 12 = 434.
constexpr QSize kClientSize(606, 263);
constexpr int kStatusHeight = 22;
constexpr int kStatusTextWidth = 200;
constexpr QSize kPreviewSize(150, 150);

// Every button is 75 by 57 at a fixed place in the panel, with its icon above its caption.
QToolButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& icon, QPoint position)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Clicking a button takes the focus, as it does everywhere else on the desktop.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setGeometry(QRect(position, QSize(75, 57)));
    return button;
}

// Turns a worker's exception into text: an Error's own message, else what() decoded from the local
// 8-bit encoding, else a fixed text.
QString errorMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

// filter alternates captions and mask lists separated by '|', with the masks inside a list
// separated by ';'. For example "Pictures|*.png;*.jpg" gives "Pictures (*.png *.jpg)". A trailing
// caption without masks is dropped.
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
class TForm1::Bridge : public WindowEffects, public std::enable_shared_from_this<Bridge>
{
public:
    explicit Bridge(TForm1* form) : m_form(form) {}

    void setStatusText(const QString& text) override
    {
        runOnUi([form = m_form, text] { form->m_statusText->setText(text); });
    }
    // The UI thread runs its own event loop the whole time.
    void processMessages() override {}
    void replaceText(const QString& text) override
    {
        runOnUi([form = m_form, text] { form->mmo1->setPlainText(text); });
    }
    void showMessage(const QString& text) override
    {
        runOnUi([form = m_form, text] {
            // A run cut short by closing the window has nothing left to tell.
            if (!form->m_closeRequested)
                form->showPlainMessage(text);
        });
    }

    // The worker's last act: hand its outcome over without waiting.
    void finish(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        // Once detached, the form is going away, so the outcome is dropped rather than posted to
        // it.
        if (m_detached)
            return;
        QMetaObject::invokeMethod(
            m_form, [form = m_form, error] { form->finishRecognition(error); },
            Qt::QueuedConnection);
    }

    void detach()
    {
        std::lock_guard lock(m_mutex);
        // Wakes a worker blocked in runOnUi; any effects it already posted may still be queued,
        // and the destructor removes them.
        m_detached = true;
        m_changed.notify_all();
    }

private:
    // Posts the effect to the form's thread and blocks the worker until that effect has run or the
    // bridge is detached. Tickets rise by one per effect and posted calls run in order, so m_done
    // reaching a ticket means every earlier effect has run too. The posted call holds a shared
    // pointer, so the bridge lives until the call is over.
    void runOnUi(std::function<void()> effect)
    {
        std::unique_lock lock(m_mutex);
        // After detach nothing more is posted, so a worker reaching here while the window is
        // destroyed returns at once.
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

// Builds the widgets as children of the client, and layoutClient sets their geometry later. The
// window starts centred in the primary screen's free area, or just at its client size when there
// is no screen.
TForm1::TForm1(const Settings& settings, QWidget* parent)
    : QMainWindow(parent), m_session(settings)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kApplicationTitle);

    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    setFont(font);

    QPalette palette = this->palette();
    // The window's background takes the button colour.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // Its resize events drive layoutClient through eventFilter.
    client->installEventFilter(this);
    setCentralWidget(client);

    mmo1 = new QPlainTextEdit(client);
    mmo1->setObjectName(QStringLiteral("mmo1"));
    mmo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With no scroll bars, text only wraps to the width; Tab moves the focus instead of being
    // typed.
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
    // Filtered for Enter, which eventFilter turns into a click.
    for (QToolButton* button : {btn1, btn2, btn3})
        button->installEventFilter(this);
    connect(btn1, &QToolButton::clicked, this, &TForm1::btn1Click);
    connect(btn2, &QToolButton::clicked, this, &TForm1::btn2Click);
    connect(btn3, &QToolButton::clicked, this, &TForm1::btn3Click);

    stat1 = new QStatusBar(this);
    stat1->setObjectName(QStringLiteral("stat1"));
    stat1->setSizeGripEnabled(true);
    stat1->setFixedHeight(kStatusHeight);
    // The status bar keeps the desktop's own font rather than the window's.
    QFont statusFont = QApplication::font(stat1);
    // Marking every property resolved keeps this font from being merged with the window's font set
    // above.
    statusFont.setResolveMask(QFont::AllPropertiesResolved);
    stat1->setFont(statusFont);
    m_statusText = new QLabel(kStatusReady, stat1);
    m_statusText->setObjectName(QStringLiteral("stat1Panel0"));
    m_statusText->setFixedWidth(kStatusTextWidth);
    // Its resize events move the busy indicator.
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
    // A 0..0 range makes the bar a busy animation with no progress value.
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(64, 10);
    m_busyIndicator->hide();

    buildDialogs();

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
    // The join can last as long as the worker takes to notice the stop.
    stopWorker();
}

void TForm1::buildDialogs()
{
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Every recording the decoder reads comes first and is chosen by default.
    OpenDialog1->setNameFilters(
        {QStringLiteral("音频文件 (*.wav *.mp3 *.m4a *.aac *.ogg *.oga *.opus *.flac *.amr *.wma "
                        "*.webm *.mkv *.mp4 *.mov *.pcm)"),
         kSpeechFilter});

    dlgOpenPic1 = new QFileDialog(this);
    dlgOpenPic1->setObjectName(QStringLiteral("dlgOpenPic1"));
    // The preview pane below is added to the dialog's grid layout, which the non-native dialog
    // provides.
    dlgOpenPic1->setOption(QFileDialog::DontUseNativeDialog);
    dlgOpenPic1->setOption(QFileDialog::HideNameFilterDetails);
    dlgOpenPic1->setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = pictureNameFilters(kPictureFilter);
    dlgOpenPic1->setNameFilters(filters);
    // The first filter is chosen; with no filters, value(0) gives an empty name.
    dlgOpenPic1->selectNameFilter(filters.value(0));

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

// Clears the pane first, so a folder, an unreadable file or a failed decode leaves it empty.
void TForm1::updatePicturePreview(const QString& path)
{
    m_picturePreview->clear();
    m_pictureSize->clear();
    if (!QFileInfo(path).isFile())
        return;
    QImageReader reader(path);
    // The image is turned by its stored orientation when read.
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
    // Index 0 is the status text and 1 the note; any other index gives null.
    return index == 0 ? m_statusText : index == 1 ? m_statusNote : nullptr;
}

void TForm1::layoutClient()
{
    // Right-aligned panel and a text area taking the rest, each with a margin
    // on every side; nothing is squeezed below zero.
    const QSize room = centralWidget()->size();
    const int height = qMax(0, room.height() - 2 * kMargin);
    pnl1->setGeometry(room.width() - kMargin - kPanelWidth, kMargin, kPanelWidth, height);
    // With a 606-wide client, the panel starts at x = 606 - 3 - 160 = 443 and the text area runs
    // from 3 for 434 pixels, leaving a 6-pixel gap between them.
    mmo1->setGeometry(kMargin, kMargin, qMax(0, room.width() - kPanelWidth - 4 * kMargin), height);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == centralWidget())
            layoutClient();
        else if (watched == m_statusText)
            m_busyIndicator->move(m_statusText->width() - m_busyIndicator->width() - 4,
                                  (m_statusText->height() - m_busyIndicator->height()) / 2);
    } else if (event->type() == QEvent::KeyPress) {
        // Enter presses a focused button, as Space does.
        auto* button = qobject_cast<QToolButton*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only a plain Enter or Return is taken over; with modifiers, the key goes on as usual.
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            button->click();
            // Returning true consumes the key, so the button does not also get it.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString TForm1::chooseSpeechFile()
{
    // A cancelled dialog gives an empty path, which startRecognition ignores.
    if (OpenDialog1->exec() != QDialog::Accepted)
        return {};
    return OpenDialog1->selectedFiles().value(0);
}

QString TForm1::choosePictureFile()
{
    if (dlgOpenPic1->exec() != QDialog::Accepted)
        return {};
    return dlgOpenPic1->selectedFiles().value(0);
}

void TForm1::showPlainMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showCopiedBox()
{
    QMessageBox box(QMessageBox::Information, kCopiedCaption, kCopiedText, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showErrorReport(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, errorReportText(message),
                    QMessageBox::Ok, this);
    box.exec();
}

void TForm1::btn1Click()
{
    // Does nothing while a run is on.
    if (!m_running)
        startRecognition(chooseSpeechFile(), &recognizeSpeech);
}

void TForm1::btn2Click()
{
    if (!m_running)
        startRecognition(choosePictureFile(), &recognizePicture);
}

void TForm1::btn3Click()
{
    // Selecting everything shows what is being copied.
    mmo1->selectAll();
    // Set even when empty, so the clipboard holds exactly what the box announces.
    QGuiApplication::clipboard()->setText(mmo1->toPlainText());
    showCopiedBox();
}

// Allows one run at a time. Each run gets a new bridge and stop source, and the worker keeps its
// own bridge pointer and token, so neither depends on the members staying unchanged.
void TForm1::startRecognition(const QString& path, Recognition recognize)
{
    // An empty path is a cancelled dialog: nothing happens at all.
    if (path.isEmpty())
        return;
    setBusy(true);
    m_bridge = std::make_shared<Bridge>(this);
    // A fresh source is needed because the previous run's may already have been stopped by a close
    // request.
    m_stop = std::stop_source();
    m_worker = std::thread([this, bridge = m_bridge, path, recognize, stop = m_stop.get_token()] {
        std::exception_ptr error;
        try {
            // The settings are read on the worker thread when each run starts.
            RecognitionContext context{m_session.settings(), m_session, *bridge, stop};
            recognize(path, context);
        } catch (...) {
            error = std::current_exception();
        }
        // Runs whether or not recognize threw, so the window leaves the busy state unless the
        // bridge was detached.
        bridge->finish(std::move(error));
    });
}

void TForm1::finishRecognition(std::exception_ptr error)
{
    // The worker's last act was to post this call, so the join returns promptly.
    stopWorker();
    m_bridge.reset();
    setBusy(false);
    // A close asked for during the run suppresses the error report, and the close is carried out
    // now that the worker is done.
    const bool closing = m_closeRequested;
    m_closeRequested = false;
    if (error && !closing)
        showErrorReport(errorMessage(error));
    Q_EMIT recognitionFinished();
    if (closing)
        close();
}

void TForm1::stopWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void TForm1::setBusy(bool busy)
{
    // Remembers the focused widget when a run starts and gives the focus back when it ends, since
    // disabling the buttons can take the focus away.
    m_running = busy;
    if (busy)
        m_focusBeforeRun = focusWidget();
    for (QToolButton* button : {btn1, btn2, btn3})
        button->setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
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
        // The stop reaches the worker through its token; finishRecognition then sees
        // m_closeRequested and calls close again.
        m_closeRequested = true;
        m_stop.request_stop();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace quillory
