/*
 * Test doubles for the main window. ScriptedDialogs and RecordedBoxes replace the file dialogs and
 * message boxes with answers the test sets and records it reads back. WindowWidgets looks up the
 * window's children by object name. ScriptedWindow moves both doubles into a new MainWindow but
 * keeps raw pointers to them, so tests can script and inspect them afterwards. Those pointers and
 * the widget pointers are only usable while window lives.
 */
#pragma once

#include "window/filedialogs.h"
#include "window/mainwindow.h"
#include "window/messageboxes.h"
#include "window/recognitionrunner.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

namespace quillory::test {

// File dialogs answered by the test; an unset answer falls through to the
// real dialog.
class ScriptedDialogs : public FileDialogs
{
public:
    QString chooseRecording() override
    {
        // Counted even when the real dialog answers, so a test can check that no dialog was asked
        // for at all, as the busy-window test does.
        ++recordingDialogs;
        return recordingAnswer ? *recordingAnswer : FileDialogs::chooseRecording();
    }
    QString choosePicture() override
    {
        ++pictureDialogs;
        return pictureAnswer ? *pictureAnswer : FileDialogs::choosePicture();
    }

    QString chooseSaveFile(const QStringList& filters, QString& chosenFilter) override
    {
        // Recorded before deciding who answers, so the offered filters are available whether the
        // scripted answer or the real dialog is used.
        offeredSaveFilters = filters;
        if (!saveAnswer)
            return FileDialogs::chooseSaveFile(filters, chosenFilter);
        // chosenFilter keeps whatever the caller put in it unless the test names a filter. An
        // empty saveFilterAnswer therefore leaves the initially selected filter in place.
        if (!saveFilterAnswer.isEmpty())
            chosenFilter = saveFilterAnswer;
        return *saveAnswer;
    }

    std::optional<QString> recordingAnswer;
    std::optional<QString> pictureAnswer;
    std::optional<QString> saveAnswer;
    QString saveFilterAnswer; // empty: the filter selected at first
    QStringList offeredSaveFilters;
    int recordingDialogs = 0;
    int pictureDialogs = 0;
};

// Message boxes that are recorded instead of shown; the missing-key box is
// the real one unless missingKeyAnswer is set.
class RecordedBoxes : public MessageBoxes
{
public:
    void plain(const QString& text) override
    {
        plainMessages << text;
        // The hook runs after the text is appended, so it already sees this message in
        // plainMessages.
        if (onPlainMessage)
            onPlainMessage();
    }
    void copied() override { ++copiedBoxes; }
    void errorReport(const QString& message) override { errorReports << message; }
    bool missingKey(const QString& message) override
    {
        // Without a scripted answer the real box decides, and the message is not added to
        // missingKeys.
        if (!missingKeyAnswer)
            return MessageBoxes::missingKey(message);
        missingKeys << message;
        return *missingKeyAnswer;
    }

    std::function<void()> onPlainMessage;
    std::optional<bool> missingKeyAnswer;
    int copiedBoxes = 0;
    QStringList plainMessages;
    QStringList errorReports;
    QStringList missingKeys;
};

// The main window's widgets, found by the objectNames users and tests rely on.
struct WindowWidgets
{
    WindowWidgets() = default;
    // Each lookup that finds no child with that name and type leaves its pointer null instead of
    // failing here. A default-constructed WindowWidgets holds only nulls.
    explicit WindowWidgets(const QWidget& window)
        : mmo1(find<QPlainTextEdit>(window, "mmo1")), pnl1(find<QFrame>(window, "pnl1")),
          btn1(find<QToolButton>(window, "btn1")), btn2(find<QToolButton>(window, "btn2")),
          btn3(find<QToolButton>(window, "btn3")),
          btnSettings(find<QToolButton>(window, "btnSettings")),
          stat1(find<QStatusBar>(window, "stat1")),
          stat1Panel0(find<QLabel>(window, "stat1Panel0")),
          stat1Panel1(find<QLabel>(window, "stat1Panel1")),
          busyIndicator(find<QProgressBar>(window, "busyIndicator")),
          cancelButton(find<QToolButton>(window, "cancelButton"))
    {
    }

    template <class T> static T* find(const QWidget& window, const char* name)
    {
        // findChild searches recursively by default, so widgets nested in panels and the status
        // bar are found too.
        return window.findChild<T*>(QLatin1String(name));
    }

    QPlainTextEdit* mmo1 = nullptr;
    QFrame* pnl1 = nullptr;
    QToolButton* btn1 = nullptr;
    QToolButton* btn2 = nullptr;
    QToolButton* btn3 = nullptr;
    QToolButton* btnSettings = nullptr;
    QStatusBar* stat1 = nullptr;
    QLabel* stat1Panel0 = nullptr;
    QLabel* stat1Panel1 = nullptr;
    QProgressBar* busyIndicator = nullptr;
    QToolButton* cancelButton = nullptr;
};

// A main window with scripted dialogs and recorded boxes, and its widgets.
struct ScriptedWindow
{
    explicit ScriptedWindow(const Settings& settings)
        : ScriptedWindow(std::make_unique<RecognitionRunner>(settings))
    {
    }
    explicit ScriptedWindow(std::unique_ptr<RecognitionRunner> runner)
    {
        auto scriptedDialogs = std::make_unique<ScriptedDialogs>();
        auto recordedBoxes = std::make_unique<RecordedBoxes>();
        // The raw pointers must be taken before the unique_ptrs are moved into MainWindow, because
        // afterwards the local unique_ptrs are empty.
        dialogs = scriptedDialogs.get();
        boxes = recordedBoxes.get();
        window = std::make_unique<MainWindow>(std::move(runner), std::move(scriptedDialogs),
                                              std::move(recordedBoxes));
        // Built only after MainWindow has created its children; looking them up earlier would
        // leave every pointer null.
        ui = WindowWidgets(*window);
    }

    std::unique_ptr<MainWindow> window;
    ScriptedDialogs* dialogs = nullptr;
    RecordedBoxes* boxes = nullptr;
    WindowWidgets ui;
};

} // namespace quillory::test
