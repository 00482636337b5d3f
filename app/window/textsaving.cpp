/*
 * Offers the text area's save formats, turns the chosen one into bytes and writes them in one
 * piece. TextSaving ties these to Ctrl+S and a context-menu action that both lead to save().
 * save() asks offers() which formats apply, lets the file dialog pick a filter, maps it back to
 * its offer, adds the suffix when the name has none, and writes the file. The subtitle and JSON
 * formats appear only after setLastResult() and only while the area still holds exactly the text
 * given there. A failure goes to the message boxes.
 */
#include "window/textsaving.h"

#include "formats.h"
#include "window/filedialogs.h"
#include "window/messageboxes.h"

#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QShortcut>

namespace quillory {

QList<SaveOffer> saveOffers(bool timed)
{
    QList<SaveOffer> offers = {
        {OutputFormat::Text, QStringLiteral("文本文件 (*.txt)"), QStringLiteral(".txt")}};
    if (timed)
        offers << SaveOffer{OutputFormat::Srt, QStringLiteral("字幕 SRT (*.srt)"),
                            QStringLiteral(".srt")}
               << SaveOffer{OutputFormat::Vtt, QStringLiteral("WebVTT (*.vtt)"),
                            QStringLiteral(".vtt")}
               << SaveOffer{OutputFormat::Json, QStringLiteral("JSON (*.json)"),
                            QStringLiteral(".json")};
    return offers;
}

QByteArray savedBytes(OutputFormat kind, const QString& text, const RecognitionResult& result,
                      const CueLimits& cues)
{
    // The text as the area holds it, edits and all; the others are the result's.
    return kind == OutputFormat::Text ? text.toUtf8() : formatResult(result, kind, cues);
}

QString writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed open, a
    // short write or a failed commit leaves any old file as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return {};
    return QStringLiteral("无法保存到“%1”：%2").arg(path, file.errorString());
}

TextSaving::TextSaving(QWidget* window, QPlainTextEdit* text, FileDialogs& dialogs,
                       MessageBoxes& boxes, std::function<CueLimits()> cueLimits)
    : QObject(window), m_text(text), m_dialogs(dialogs), m_boxes(boxes),
      m_cueLimits(std::move(cueLimits))
{
    auto* shortcut = new QShortcut(QKeySequence::Save, window);
    connect(shortcut, &QShortcut::activated, this, &TextSaving::save);
    m_text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_text, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = createContextMenu();
        // popup() returns at once, so the menu deletes itself when it closes rather than waiting
        // for its parent.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_text->viewport()->mapToGlobal(at));
    });
}

void TextSaving::setLastResult(const RecognitionResult& result, const QString& shown)
{
    m_result = result;
    m_resultText = shown;
}

QList<SaveOffer> TextSaving::offers() const
{
    // The pieces' times belong to the recognised text only, not to an edited one.
    const bool timed =
        m_result && !m_result->pieces.isEmpty() && m_text->toPlainText() == m_resultText;
    return saveOffers(timed);
}

QMenu* TextSaving::createContextMenu()
{
    QMenu* menu = m_text->createStandardContextMenu();
    menu->addSeparator();
    QAction* action = menu->addAction(QStringLiteral("保存文本"), this, &TextSaving::save);
    action->setObjectName(QStringLiteral("actSaveText"));
    action->setShortcut(QKeySequence::Save);
    return menu;
}

void TextSaving::save()
{
    const QList<SaveOffer> offered = offers();
    QStringList filters;
    for (const SaveOffer& offer : offered)
        filters << offer.filter;
    // Never empty, since saveOffers always lists text first; the dialog writes the picked filter
    // back into chosenFilter.
    QString chosenFilter = filters.first();
    QString path = m_dialogs.chooseSaveFile(filters, chosenFilter);
    if (path.isEmpty())
        return;
    // If the returned filter matches none of the offers, the text offer stays chosen.
    const SaveOffer* offer = &offered.first();
    for (const SaveOffer& candidate : offered)
        if (candidate.filter == chosenFilter)
            offer = &candidate;
    // A name like "notes" with the SRT filter becomes "notes.srt"; "notes.txt" keeps its own
    // suffix under any filter.
    if (QFileInfo(path).suffix().isEmpty())
        path += offer->suffix;
    // Non-text kinds are offered only while m_result is set, so an empty result can reach
    // savedBytes only for text, which does not use it.
    const QString problem = writeWhole(path, savedBytes(offer->kind, m_text->toPlainText(),
                                                        m_result.value_or(RecognitionResult{}),
                                                        m_cueLimits ? m_cueLimits() : CueLimits{}));
    if (!problem.isEmpty())
        m_boxes.plain(problem);
}

} // namespace quillory
