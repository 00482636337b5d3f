#pragma once

#include "formats.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QMenu;
class QPlainTextEdit;
class QWidget;

namespace quillory {

class FileDialogs;
class MessageBoxes;

struct SaveOffer
{
    OutputFormat kind;
    QString filter; // as the save dialog lists it
    QString suffix; // added to a name given without one
};

// UTF-8 text always; with a recording's timed pieces at hand also subtitles
// and JSON made of them.
QList<SaveOffer> saveOffers(bool timed);

// The file's bytes: the text as UTF-8, or the result's pieces as SRT, VTT or
// JSON with cues of that shape.
QByteArray savedBytes(OutputFormat kind, const QString& text, const RecognitionResult& result,
                      const CueLimits& cues = {});

// Writes bytes to path whole or not at all; what went wrong as a sentence,
// or empty.
QString writeWhole(const QString& path, const QByteArray& bytes);

// Saving the text area (Ctrl+S, and 保存文本 in its context menu) through the
// window's file dialogs; a failure goes to the window's message boxes.
class TextSaving : public QObject
{
    Q_OBJECT

public:
    // cueLimits gives the shape of subtitle cues as the settings say when saving.
    TextSaving(QWidget* window, QPlainTextEdit* text, FileDialogs& dialogs, MessageBoxes& boxes,
               std::function<CueLimits()> cueLimits = {});

    // The recognition whose text the area now holds as shown; its pieces are
    // offered as subtitles and JSON until the text is changed.
    void setLastResult(const RecognitionResult& result, const QString& shown);

    // What the dialog offers now.
    QList<SaveOffer> offers() const;

    // The text area's context menu with 保存文本 added; the caller owns it.
    QMenu* createContextMenu();

public Q_SLOTS:
    void save();

private:
    QPlainTextEdit* m_text;
    FileDialogs& m_dialogs;
    MessageBoxes& m_boxes;
    std::function<CueLimits()> m_cueLimits;
    std::optional<RecognitionResult> m_result;
    QString m_resultText;
};

} // namespace quillory
