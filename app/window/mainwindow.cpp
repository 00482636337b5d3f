/*
 * Builds the main window's client area, a text area beside a fixed-width button panel, and sends
 * every way of starting work into the recognition runner or the dictation runner: the three large
 * buttons, dropped files, a pasted picture, a screen capture and 听写. startRun resets the per-run
 * state and starts the runner. The runner's finished signal reaches showResult once for each
 * recognition, which gathers the texts and notes. runEnded then reaches finishRun, which reports a
 * stop, the notes and any clipboard copy. busyChanged drives setBusy, which disables the buttons
 * and arms Esc, and isBusy guards each entry point so that a new run or dictation waits until the
 * window is idle.
 */
#include "window/mainwindow.h"

#include "error.h"
#include "formats.h"
#include "result.h"
#include "window/dictationrunner.h"
#include "window/dictationtext.h"
#include "window/filedialogs.h"
#include "window/intake.h"
#include "window/messageboxes.h"
#include "window/pngicon.h"
#include "window/recognitionrunner.h"
#include "window/screencapture.h"
#include "window/settingsdialog.h"
#include "window/statusbar.h"
#include "window/textsaving.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>

namespace quillory {

namespace {

// kMargin surrounds both the text area and the panel. kPanelWidth is the panel's fixed width and
// also the width that layoutCompactRow divides. kClientSize is the window's size at start, centred
// on the primary screen.
constexpr int kMargin = 3;
constexpr int kPanelWidth = 160;
constexpr QSize kClientSize(606, 263);
// Shown both right after a stop is requested and by listeningStatus while the dictation is
// stopping.
const QString kStatusLastPhrase = QStringLiteral("正在识别最后一句...");
const QString kCaptureCopiedStatus = QStringLiteral("识别的文字已复制到剪贴板");
const QString kListenCaption = QStringLiteral("听写");
const QString kStopListeningCaption = QStringLiteral("停止听写");

// The three large buttons: 75×57 at a fixed point inside the panel, with the icon above the
// caption and no layout manager involved.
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

// A button of the compact row below 复制文本, with every caption it shows.
struct CompactButton
{
    QToolButton* button;
    QStringList captions;
};

// The compact row: each button as wide as its widest caption needs (so that
// no button moves when a caption changes), the room left over shared evenly.
void layoutCompactRow(const QList<CompactButton>& row, int panelWidth)
{
    // Fixed pixel positions inside the panel: the row sits below 复制文本, which ends at y = 151 + 57
    // = 208.
    constexpr int kTop = 211;
    constexpr int kHeight = 22;
    constexpr int kSide = 4;
    constexpr int kGap = 2;
    // Between a caption and its button's 1 px frame.
    constexpr int kPadding = 3;
    QList<int> widths;
    int needed = 0;
    for (const CompactButton& entry : row) {
        int widest = 0;
        for (const QString& caption : entry.captions)
            widest = qMax(widest, entry.button->fontMetrics().horizontalAdvance(caption));
        // The widest caption plus padding and frame on both sides: widest + 2 × (3 + 1) = widest +
        // 8.
        widths << widest + 2 * (kPadding + 1);
        needed += widths.back();
    }
    const int count = int(row.size());
    // The room left once the side margins, the gaps and the buttons' needs are taken: 160 − 8 − 2
    // × 2 − needed for three buttons. It can be negative, and then the buttons shrink instead of
    // grow.
    const int spare = panelWidth - 2 * kSide - (count - 1) * kGap - needed;
    int x = kSide;
    for (int i = 0; i < count; ++i) {
        // Each button gets the difference of two running shares, so the shares telescope to
        // exactly spare. For spare = 10 and count = 3 the shares are 3, 6 − 3 = 3 and 10 − 6 = 4,
        // with no pixel lost to rounding.
        const int width = widths[i] + spare * (i + 1) / count - spare * i / count;
        row[i].button->setGeometry(x, kTop, width, kHeight);
        x += width + kGap;
    }
}

} // namespace

// Delegates with no dialogs or boxes, so the real ones are made.
MainWindow::MainWindow(const Settings& settings)
    : MainWindow(std::make_unique<RecognitionRunner>(settings))
{
}

// Null dialogs or boxes are replaced by real ones. The runner is used without a check, so it must
// not be null.
MainWindow::MainWindow(std::unique_ptr<RecognitionRunner> runner,
                       std::unique_ptr<FileDialogs> dialogs, std::unique_ptr<MessageBoxes> boxes)
    : m_runner(std::move(runner)),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<FileDialogs>()),
      m_boxes(boxes ? std::move(boxes) : std::make_unique<MessageBoxes>())
{
    // The dialogs and boxes are given this window before any of them can be shown.
    m_dialogs->setWindow(this);
    m_boxes->setWindow(this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kApplicationTitle);

    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    setFont(font);

    // The window background takes the button colour, so the client area and the raised panel
    // match.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    // The order matters. The client must exist before TextSaving and the tab order use m_text, and
    // the status bar must exist before connectRunner wires statusText to it.
    buildClient();
    m_statusBar = new RecognitionStatusBar(this);
    setStatusBar(m_statusBar);
    connect(m_statusBar, &RecognitionStatusBar::cancelRequested, this,
            &MainWindow::cancelRecognition);
    // Its own shortcut rather than the button's, which clicks 100 ms late.
    m_cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_cancelShortcut->setEnabled(false);
    connect(m_cancelShortcut, &QShortcut::activated, this, &MainWindow::cancelRecognition);
    // The cue limits are read through a lambda at save time, so settings replaced later by
    // openSettings still apply.
    m_saving = new TextSaving(this, m_text, *m_dialogs, *m_boxes,
                              [this] { return m_runner->settings().speech().cueLimits(); });
    connectRunner();

    // The Tab cycle covers the text and the three large buttons only. The compact buttons use
    // ClickFocus or NoFocus.
    setTabOrder(m_text, m_speechButton);
    setTabOrder(m_speechButton, m_pictureButton);
    setTabOrder(m_pictureButton, m_copyButton);
    m_text->setFocus();

    // primaryScreen can be null when no screen is present. The window is then only resized.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, kClientSize,
                                        screen->availableGeometry()));
    else
        resize(kClientSize);
}

MainWindow::~MainWindow()
{
    // First, while every widget it reports to is still there.
    m_dictation.reset();
    // The runner goes after the dictation, whose session lambda reaches into it.
    m_runner.reset();
}

void MainWindow::buildClient()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // There is no layout manager. Resizes of the client are caught in eventFilter and laid out by
    // layoutClient.
    client->installEventFilter(this);
    setCentralWidget(client);

    m_text = new QPlainTextEdit(client);
    m_text->setObjectName(QStringLiteral("mmo1"));
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus instead of inserting a tab, so the tab order set in the constructor
    // reaches the buttons.
    m_text->setTabChangesFocus(true);
    // Files dropped on the text area are recognised rather than inserted, and
    // a picture pasted into it is recognised.
    setAcceptDrops(true);
    // Key presses are watched on the editor itself for Ctrl+V. Drags are watched on its viewport,
    // where QPlainTextEdit receives them.
    m_text->installEventFilter(this);
    m_text->viewport()->installEventFilter(this);

    m_buttonPanel = new QFrame(client);
    m_buttonPanel->setObjectName(QStringLiteral("pnl1"));
    m_buttonPanel->setFrameShape(QFrame::Panel);
    m_buttonPanel->setFrameShadow(QFrame::Raised);
    m_speechButton = makeButton(m_buttonPanel, "btn1", QStringLiteral("音频识别"),
                                QStringLiteral(":/icons/microphone.png"), QPoint(38, 25));
    m_pictureButton = makeButton(m_buttonPanel, "btn2", QStringLiteral("图片识别"),
                                 QStringLiteral(":/icons/picture.png"), QPoint(38, 88));
    m_copyButton = makeButton(m_buttonPanel, "btn3", QStringLiteral("复制文本"),
                              QStringLiteral(":/icons/copy.png"), QPoint(38, 151));
    // Filtered so that Enter clicks a focused button (see eventFilter).
    for (QToolButton* button : {m_speechButton, m_pictureButton, m_copyButton})
        button->installEventFilter(this);
    connect(m_speechButton, &QToolButton::clicked, this, &MainWindow::recognizeChosenRecording);
    connect(m_pictureButton, &QToolButton::clicked, this, &MainWindow::recognizeChosenPicture);
    connect(m_copyButton, &QToolButton::clicked, this, &MainWindow::copyAllText);
    // The compact row is laid out last, because it measures all three compact buttons and each
    // must exist first.
    buildSettingsAccess();
    buildCaptureAccess();
    buildDictationAccess();
    // 听写 is measured with both of its captions, so toggling to 停止听写 never resizes or moves the
    // row.
    layoutCompactRow({{m_settingsButton, {m_settingsButton->text()}},
                      {m_captureButton, {m_captureButton->text()}},
                      {m_listenButton, {kListenCaption, kStopListeningCaption}}},
                     kPanelWidth);
}

void MainWindow::buildSettingsAccess()
{
    // In the panel's free room below 复制文本; the three buttons keep their places.
    m_settingsButton = new QToolButton(m_buttonPanel);
    m_settingsButton->setObjectName(QStringLiteral("btnSettings"));
    m_settingsButton->setText(kSettingsTitle);
    m_settingsButton->setToolTip(QStringLiteral("设置（Ctrl+,）"));
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Out of the Tab cycle of the text and the three buttons; Ctrl+, reaches it.
    m_settingsButton->setFocusPolicy(Qt::ClickFocus);
    m_settingsButton->installEventFilter(this);
    // A lambda, because clicked(bool checked) connected directly would pass its checked flag as
    // atKeys.
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { openSettings(); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });
}

void MainWindow::buildDictationAccess()
{
    m_listenButton = new QToolButton(m_buttonPanel);
    m_listenButton->setObjectName(QStringLiteral("btnListen"));
    m_listenButton->setText(kListenCaption);
    m_listenButton->setToolTip(QStringLiteral("听写：说话，停顿时文字出现在光标处（F5）"));
    m_listenButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The text area keeps the focus, so the person can type while speaking.
    m_listenButton->setFocusPolicy(Qt::NoFocus);
    connect(m_listenButton, &QToolButton::clicked, this, &MainWindow::toggleDictation);
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(shortcut, &QShortcut::activated, this, &MainWindow::toggleDictation);
    // Wraps the text area. begin and end bracket each dictation, and insert places the phrases
    // between them.
    m_dictationText = std::make_unique<DictationText>(m_text);
}

void MainWindow::connectRunner()
{
    RecognitionRunner* runner = m_runner.get();
    // busyChanged is the only source of setBusy for runs. Dictation reaches it through
    // setListening.
    connect(runner, &RecognitionRunner::busyChanged, this, &MainWindow::setBusy);
    connect(runner, &RecognitionRunner::statusText, m_statusBar,
            &RecognitionStatusBar::setStatusText);
    // finished arrives once for each recognition of a run. runEnded arrives once after the last
    // one.
    connect(runner, &RecognitionRunner::finished, this, &MainWindow::showResult);
    // A missing key is the first run's usual failure: instead of the default
    // error report, a box that leads to the keys.
    connect(runner, &RecognitionRunner::keyMissing, this, [this](const QString& message) {
        // missingKey is true when the person chose to go to the keys, which opens the dialog on
        // its Keys page.
        if (m_boxes->missingKey(message))
            openSettings(true);
    });
    // finishRun runs first, so anyone listening to recognitionFinished sees the final status and
    // clipboard.
    connect(runner, &RecognitionRunner::runEnded, this, [this] {
        finishRun();
        Q_EMIT recognitionFinished();
    });
    // closeEvent refuses while the worker is busy. The runner later emits readyToClose, and close
    // runs closeEvent again.
    connect(runner, &RecognitionRunner::readyToClose, this, &MainWindow::close);
    // The runner asks before costly work. The answer from confirmCost decides whether it goes on.
    runner->setQuestionHandler(
        [this](const QString& question) { return m_boxes->confirmCost(question); });
}

bool MainWindow::isBusy() const
{
    // Listening counts as busy, so no run, dialog or drop starts during a dictation.
    return m_runner->isRunning() || isListening();
}

bool MainWindow::isListening() const
{
    return m_dictation && m_dictation->isRunning();
}

void MainWindow::setBusy(bool busy)
{
    // The focus is remembered before the buttons are disabled, because disabling a focused button
    // moves the focus away. QPointer turns null if that widget is deleted meanwhile.
    if (busy)
        m_focusBeforeRun = focusWidget();
    // All six buttons are disabled. setListening re-enables 听写 so that it can stop the dictation.
    for (QToolButton* button : {m_speechButton, m_pictureButton, m_copyButton, m_settingsButton,
                                m_captureButton, m_listenButton})
        button->setEnabled(!busy);
    m_statusBar->setBusy(busy);
    // Esc is live only while something can be cancelled.
    m_cancelShortcut->setEnabled(busy);
    // The focus is restored once, then forgotten, so a later run records afresh.
    if (!busy && m_focusBeforeRun) {
        m_focusBeforeRun->setFocus();
        m_focusBeforeRun.clear();
    }
}

void MainWindow::replaceText(const QString& text)
{
    // One edit, so Ctrl+Z brings back what was there (setPlainText would
    // clear the undo history).
    QTextCursor cursor(m_text->document());
    // Selecting the whole document and inserting over it replaces everything as a single undo
    // step.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

void MainWindow::startRun(std::vector<RecognitionRequest> requests)
{
    // Every per-run field is reset before start, because finished and runEnded for this run come
    // only after it.
    m_runSize = requests.size();
    m_runTexts.clear();
    m_runNotes.clear();
    m_statusBar->setToolTip({});
    m_lastCopies = false;
    m_lastEnd = RecognitionOutcome::Kind::Complete;
    m_lastText.clear();
    m_runner->start(std::move(requests));
}

void MainWindow::showResult(const RecognitionRequest& request, const RecognitionResult& result)
{
    QString text;
    if (result.holdsText()) {
        // The result's pages are joined with a blank line, as the run's files are.
        text = resultText(result, PageSeparator::BlankLine);
        m_runTexts << text;
        // The whole text is rebuilt from all results so far. After results A and B the box holds
        // "A\n\nB", and each result is one undo step.
        replaceText(m_runTexts.join(QStringLiteral("\n\n")));
    }
    // Overwritten by each result, so for several files finishRun judges only the last.
    m_lastCopies = request.copyText;
    m_lastEnd = result.outcome.kind;
    m_lastText = text;
    for (const RecognitionOutcome::Message& message : result.outcome.messages) {
        if (message.note) {
            // Notes are only collected, each distinct text once, and said together in finishRun.
            // Reports and plain messages are shown at once.
            if (!m_runNotes.contains(message.text))
                m_runNotes << message.text;
        } else if (message.report) {
            m_boxes->errorReport(message.text);
        } else {
            m_boxes->plain(message.text);
        }
    }
    // The text shown is the result's: its pieces' times may be saved with it.
    if (m_runSize == 1 && result.holdsText())
        m_saving->setLastResult(result, m_text->toPlainText());
}

void MainWindow::finishRun()
{
    // A stopped run shows only its cancellation. The notes and the copy are dropped, and startRun
    // clears them.
    if (m_lastEnd == RecognitionOutcome::Kind::Stopped) {
        m_statusBar->showCancelled();
        return;
    }
    // The run's status passed with it: what the text holds, or how it was
    // read, stays said after it.
    QString status = std::exchange(m_runNotes, {}).join(u' ');
    // A capture's text goes on the clipboard only when it was read whole.
    if (std::exchange(m_lastCopies, false) && m_lastEnd == RecognitionOutcome::Kind::Complete &&
        !m_lastText.isEmpty()) {
        // Only a request marked copyText, such as a screen capture, gets here. The copy needs a
        // run that completed with text.
        QGuiApplication::clipboard()->setText(m_lastText);
        // With a note the status reads "识别的文字已复制到剪贴板 <note>".
        status = status.isEmpty() ? kCaptureCopiedStatus : kCaptureCopiedStatus + u' ' + status;
        // The window is made the active one after the copy.
        activateWindow();
    }
    // With nothing to say, the status the runner last set stays.
    if (status.isEmpty())
        return;
    m_statusBar->setStatusMessage(status);
}

void MainWindow::recognizeChosenRecording()
{
    // Checked before the dialog opens, so no file is chosen that could not be run.
    if (isBusy())
        return;
    // An empty path is a cancelled dialog: nothing happens at all.
    const QString path = m_dialogs->chooseRecording();
    if (!path.isEmpty())
        startRun({{RecognitionKind::Speech, path}});
}

void MainWindow::recognizeChosenPicture()
{
    if (isBusy())
        return;
    const QString path = m_dialogs->choosePicture();
    if (!path.isEmpty())
        startRun({{RecognitionKind::Picture, path}});
}

void MainWindow::copyAllText()
{
    // The selection shows what is being copied.
    m_text->selectAll();
    // Set even when empty, so the clipboard holds exactly what the box announces.
    QGuiApplication::clipboard()->setText(m_text->toPlainText());
    m_boxes->copied();
}

void MainWindow::recognizeFiles(const QStringList& paths)
{
    // requestsFor decides each path's kind.
    if (!isBusy())
        startRun(requestsFor(paths));
}

bool MainWindow::pastePicture()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // False hands Ctrl+V back to the normal paste.
    if (!holdsPicture(mime))
        return false;
    if (isBusy())
        return true; // nothing now, and the text area gets no file names either
    std::vector<RecognitionRequest> requests;
    try {
        // Reading the clipboard's pictures can throw. The error is reported, and true keeps the
        // clipboard from being pasted as text.
        requests = pastedPictureRequests(mime);
    } catch (...) {
        m_boxes->errorReport(errorText(std::current_exception()));
        return true;
    }
    // Nothing recognisable, so the paste goes on as usual.
    if (requests.empty())
        return false;
    startRun(std::move(requests));
    return true;
}

void MainWindow::openSettings(bool atKeys)
{
    if (isBusy())
        return;
    // The dialog asks the keyring, which the recognitions' plugin reaches.
    Recognitions* recognitions = nullptr;
    try {
        // Getting the recognitions can throw, since the plugin loads on first use. The error is
        // reported and no dialog opens.
        recognitions = &m_runner->recognitions();
    } catch (...) {
        m_boxes->errorReport(errorText(std::current_exception()));
        return;
    }
    SettingsDialog dialog(m_runner->settings().path(), *recognitions, this);
    if (atKeys)
        dialog.showPage(SettingsDialog::Page::Keys);
    // A cancelled dialog leaves the settings untouched.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The lambdas that read settings see the new ones from here on.
    m_runner->setSettings(dialog.savedSettings());
}

void MainWindow::cancelRecognition()
{
    // During a dictation Esc stops it through toggleDictation, which still puts in the last
    // phrase.
    if (isListening())
        toggleDictation();
    else if (m_runner->cancel())
        m_statusBar->setCancelling();
}

void MainWindow::toggleDictation()
{
    if (isListening()) {
        // When stop accepts, the status says the last phrase is still being read. The ended signal
        // later resets it.
        if (m_dictation->stop()) {
            m_statusBar->setCancelling();
            m_statusBar->setStatusText(kStatusLastPhrase);
        }
        return;
    }
    // A run under way blocks dictation, since both share the runner.
    if (m_runner->isRunning())
        return;
    if (!m_dictation) {
        // Made on first use and connected once. The session is fetched through the runner each
        // time it is asked for.
        m_dictation = std::make_unique<DictationRunner>(
            [this]() -> RecognitionSession& { return m_runner->session(); });
        connectDictation();
    }
    // The insertion point is set up before any phrase can arrive.
    m_dictationText->begin();
    m_dictation->start();
}

void MainWindow::connectDictation()
{
    DictationRunner* dictation = m_dictation.get();
    // For example, 3 phrases while listening read "听写中...（3 句）", and while stopping they read
    // "正在识别最后一句...（3 句）". Zero phrases show the state alone.
    const auto listeningStatus = [this](int recognised) {
        const QString state =
            m_dictation->isStopping() ? kStatusLastPhrase : QStringLiteral("听写中...");
        return recognised > 0 ? QStringLiteral("%1（%2 句）").arg(state).arg(recognised) : state;
    };
    // Entering listening disables the other buttons through setBusy.
    connect(dictation, &DictationRunner::started, this, [this, listeningStatus] {
        setListening(true);
        m_statusBar->setStatusText(listeningStatus(0));
    });
    connect(dictation, &DictationRunner::phraseText, this,
            [this](const QString& text, const QString& separator) {
                m_dictationText->insert(text, separator);
            });
    connect(dictation, &DictationRunner::recognised, this, [this, listeningStatus](int count) {
        m_statusBar->setStatusText(listeningStatus(count));
    });
    connect(dictation, &DictationRunner::phraseFailed, m_statusBar,
            &RecognitionStatusBar::setStatusMessage);
    connect(dictation, &DictationRunner::notice, m_statusBar,
            &RecognitionStatusBar::setStatusMessage);
    connect(dictation, &DictationRunner::level, m_statusBar, &RecognitionStatusBar::setLevel);
    // After the last phrase: the text insertion is closed, the buttons return and the status reads
    // ready.
    connect(dictation, &DictationRunner::ended, this, [this] {
        m_dictationText->end();
        setListening(false);
        m_statusBar->setStatusText(kStatusReady);
    });
    connect(dictation, &DictationRunner::stoppedByFailures, this, [this](const QString& last) {
        m_boxes->errorReport(QStringLiteral("连续三句识别失败，听写已停止。\n%1").arg(last));
    });
    connect(dictation, &DictationRunner::failed, this,
            [this](const QString& message) { m_boxes->errorReport(message); });
    connect(dictation, &DictationRunner::keyMissing, this, [this](const QString& message) {
        if (m_boxes->missingKey(message))
            openSettings(true);
    });
    // Re-emitted as the window's own dictationFinished.
    connect(dictation, &DictationRunner::finished, this, &MainWindow::dictationFinished);
}

void MainWindow::setListening(bool listening)
{
    // setBusy disables every button, 听写 included, so it is enabled again to serve as stop.
    setBusy(listening);
    m_listenButton->setEnabled(true);
    m_listenButton->setText(listening ? kStopListeningCaption : kListenCaption);
    // The focus goes back to the text, so typing can continue during dictation.
    if (listening)
        m_text->setFocus();
}

void MainWindow::layoutClient()
{
    // Right-aligned panel and a text area taking the rest, each with a margin
    // on every side; nothing is squeezed below zero.
    const QSize room = centralWidget()->size();
    // For a client 606 wide, the panel sits at x = 606 − 3 − 160 = 443. The text is 606 − 160 − 12
    // = 434 wide, from 3 to 437, which leaves 2 × kMargin = 6 before the panel.
    const int height = qMax(0, room.height() - 2 * kMargin);
    m_buttonPanel->setGeometry(room.width() - kMargin - kPanelWidth, kMargin, kPanelWidth, height);
    m_text->setGeometry(kMargin, kMargin, qMax(0, room.width() - kPanelWidth - 4 * kMargin),
                        height);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The client's filter is installed before the panel exists, so a resize during
        // construction must not reach layoutClient.
        if (watched == centralWidget() && m_buttonPanel)
            layoutClient();
    } else if (m_text && watched == m_text->viewport() &&
               (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                event->type() == QEvent::Drop)) {
        // Handled before QPlainTextEdit sees the drag, which would insert the file names. Drags
        // without local files pass through.
        if (handleDrag(static_cast<QDropEvent*>(event), event->type() == QEvent::Drop))
            return true;
    } else if (m_text && watched == m_text && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        // A picture is recognised; text goes in as it always has.
        if (pastePicture())
            return true;
    } else if (event->type() == QEvent::KeyPress) {
        // Enter presses a focused button, as Space does.
        auto* button = qobject_cast<QToolButton*>(watched);
        // Enter clicks the button only without modifiers, so Ctrl+Enter and the like pass through.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            button->click();
            return true;
        }
    }
    // Everything not consumed above goes on to the watched widget.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+V with the focus on a button: only a picture means anything there.
    if (event->matches(QKeySequence::Paste) && pastePicture())
        return;
    // Anything but a picture paste is handled as usual.
    QMainWindow::keyPressEvent(event);
}

// True when the event was about files and has been dealt with here.
bool MainWindow::handleDrag(QDropEvent* event, bool drop)
{
    // No local files means the drag is not ours, and false lets it go on.
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty())
        return false;
    // While busy the drop is refused. True still stops the text area from inserting the paths.
    if (isBusy()) {
        event->ignore();
        return true;
    }
    // Accepted on enter and move as well, so the cursor shows a drop is allowed. Only the drop
    // itself starts the run.
    event->acceptProposedAction();
    if (drop)
        recognizeFiles(files);
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags over the window outside the text area.
    if (!handleDrag(event, false))
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!handleDrag(event, true))
        event->ignore();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing mid-exchange cuts the exchange short; the window closes when the
    // worker is done, never by waiting for it here.
    if (m_dictation)
        m_dictation->abort();
    // False while the worker is still busy. The close is ignored now, and readyToClose calls close
    // again later.
    if (!m_runner->stopForClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// 截图识别: the button, F4, and the region chosen.

void MainWindow::buildCaptureAccess()
{
    m_captureButton = new QToolButton(m_buttonPanel);
    m_captureButton->setObjectName(QStringLiteral("btnCapture"));
    m_captureButton->setText(QStringLiteral("截图识别"));
    m_captureButton->setToolTip(QStringLiteral("截取屏幕上的一块区域，识别其中的文字（F4）"));
    m_captureButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Like 设置: out of the Tab cycle; F4 reaches it.
    m_captureButton->setFocusPolicy(Qt::ClickFocus);
    m_captureButton->installEventFilter(this);
    connect(m_captureButton, &QToolButton::clicked, this, &MainWindow::captureScreen);
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F4), this);
    connect(shortcut, &QShortcut::activated, this, &MainWindow::captureScreen);

    m_capture = new ScreenCapture(
        this,
        [this] {
            // Read at capture time, so a change in settings applies to the next capture. An
            // unknown or empty name falls back to Auto.
            return captureMethodFromName(m_runner->settings().text(keys::captureMethod))
                .value_or(CaptureMethod::Auto);
        },
        [this](std::stop_token stop, std::chrono::milliseconds timeout) {
            // The portal screenshot is fetched through the recognitions and stops on the token or
            // after the timeout.
            return m_runner->recognitions().portalScreenshot(std::move(stop), timeout);
        },
        this);
    // The person takes a second or more to choose a region: time enough to
    // load the engine that reads it.
    connect(m_capture, &ScreenCapture::overlayShown, m_runner.get(),
            &RecognitionRunner::warmUpPictures);
    // The chosen region arrives as PNG bytes.
    connect(m_capture, &ScreenCapture::regionChosen, this, &MainWindow::recognizeCapture);
    connect(m_capture, &ScreenCapture::failed, this,
            [this](const QString& message) { m_boxes->errorReport(message); });
}

void MainWindow::captureScreen()
{
    // An overlay already up can always be toggled off. A new one needs an idle window.
    if (isBusy() && !m_capture->isActive())
        return;
    m_capture->toggle();
}

void MainWindow::recognizeCapture(const QByteArray& png)
{
    // The run may have started while the region was being chosen. The region is then dropped.
    if (isBusy())
        return;
    RecognitionRequest request = RecognitionRequest::screenCapture(png);
    // Marks the request so finishRun copies its text when it completes with text.
    request.copyText = true;
    startRun({std::move(request)});
}

} // namespace quillory
