#pragma once

// What the main window's test programs share: the window at rest, the window
// against loopback services, the boxes as the person sees them, and the
// program's own set-up of the application.

#include "settings/settings.h"
#include "support/loopbackserver.h"
#include "support/modalsequence.h"
#include "support/qtprinting.h"
#include "support/windowdoubles.h"
#include "window/mainwindow.h"
#include "window/recognitionrunner.h"
#include "window/windowapplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRect>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace quillory::test {

inline constexpr int kWaitMs = 15000;

// The texts the person sees, as the recognitions word them.
inline const QString kStatusSpeech = QStringLiteral("音频识别中...");
inline const QString kStatusPicture = QStringLiteral("图片识别中...");

// What the window's requests ask of the loopback services, with the keys of
// loopbackSettings().
inline const QByteArray kTokenTarget =
    "/oauth/2.0/token?grant_type=client_credentials&client_id=ak&client_secret=sk";
inline const QByteArray kSpeechTarget = "/server_api?cuid=8913773&token=T";
inline const QByteArray kOcrTarget = "/api/v1/ocr/general";

// Whether the application has a display name of its own; without one,
// applicationDisplayName() follows applicationName().
inline bool displayNameSet()
{
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name + QStringLiteral("-probe"));
    const bool set =
        QGuiApplication::applicationDisplayName() != QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name);
    return set;
}

// The caption as the platform shows it: Qt appends the display name, when one
// is set, to every title that does not already end with it.
inline QString shownTitle(const QWidget* widget)
{
    QString title = widget->windowTitle();
    const QString name = QGuiApplication::applicationDisplayName();
    if (displayNameSet() && !title.endsWith(name))
        title += (title.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + name;
    return title;
}

struct SeenBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title; // as shown
    QString text;
    QList<QMessageBox::StandardButton> buttons;
    QRect frame;
};

// Runs open(), which is expected to show one message box, and presses press on it.
inline std::optional<SeenBox> seeBox(const std::function<void()>& open,
                                     QMessageBox::StandardButton press = QMessageBox::Ok)
{
    std::optional<SeenBox> seen;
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
        seen = record;
        if (QAbstractButton* button = box->button(press))
            button->click();
    }});
    open();
    return seen;
}

// Every service at base, with keys, or without them and the cloud chosen
// outright (only that asks for them).
inline Settings loopbackSettings(const QString& base, bool withKeys = true)
{
    Settings settings;
    for (const SettingKey* key : {&keys::speechTokenBase, &keys::speechBase, &keys::ocrBase})
        settings.set(*key, base);
    if (withKeys) {
        settings.setCredentials({QStringLiteral("ak"), QStringLiteral("sk"),
                                 QStringLiteral("cloud-ak"), QStringLiteral("cloud-sk")});
    } else {
        settings.set(keys::pictureEngine, QStringLiteral("cloud"));
    }
    settings.set(keys::connectTimeout, QStringLiteral("5"));
    settings.set(keys::idleTimeout, QStringLiteral("20"));
    return settings;
}

inline QFileDialog* dialogNamed(const QWidget* window, const char* name)
{
    return window->findChild<QFileDialog*>(QLatin1String(name));
}

inline QRect rectIn(const QWidget* widget, const QWidget* ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// The window at rest, shown, with scripted dialogs and recorded boxes.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeForm(Settings());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override { form.reset(); }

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

// The window against a loopback service, with a recording and a picture the
// dialogs answer with, and text the person typed.
class RecognitionTest : public ::testing::Test
{
protected:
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

    void makeForm(const Settings& settings)
    {
        makeForm(std::make_unique<RecognitionRunner>(settings));
    }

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

    static CannedReply delayed(CannedReply reply, int ms = 700)
    {
        reply.delayMs = ms;
        return reply;
    }

    // Clicks the button and checks the window while the exchange is under way.
    void clickAndWatchRun(QToolButton* button, const QString& busyStatus)
    {
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(form->isBusy());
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

        EXPECT_TRUE(finished.wait(kWaitMs) || finished.count() == 1);
        EXPECT_EQ(finished.count(), 1);
        expectIdle();
    }

    void expectIdle()
    {
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(ui.stat1Panel0->text(), kStatusReady);
        for (QToolButton* b : {ui.btn1, ui.btn2, ui.btn3})
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(ui.busyIndicator->isVisible());
    }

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

// A window test program's main: the window's own application object (what a
// handler leaves uncaught goes to the error report), set up as at start-up,
// offscreen unless told otherwise.
inline int runWindowTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WindowApplication app(argc, argv);
    setUpApplication();
    return RUN_ALL_TESTS();
}

} // namespace quillory::test
