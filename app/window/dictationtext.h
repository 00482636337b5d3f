#pragma once

#include <QList>
#include <QString>
#include <QTextCursor>

class QPlainTextEdit;

namespace quillory {

// Puts a dictation's phrases into a text area at its cursor while the person
// goes on typing there, and makes the whole dictation one undo step.
class DictationText
{
public:
    explicit DictationText(QPlainTextEdit* edit);

    // Before the first phrase.
    void begin();
    // At the cursor (after a selection, which stays), with separator before
    // it unless a blank or the line's start is there already; the cursor
    // moves past it, so the next phrase follows.
    void insert(const QString& text, const QString& separator);
    // After the last phrase: the dictation becomes one undo step and what was
    // typed meanwhile another, before it. The text, the cursor and the scroll
    // position stay as they are.
    void end();

private:
    QPlainTextEdit* m_edit;
    QString m_before;
    // Each phrase's span, kept up to date by the document as it changes.
    QList<QTextCursor> m_pieces;
};

} // namespace quillory
