#include "window/dictationtext.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>

namespace quillory {

namespace {

// Makes the document's text after out of before with one edit of the part
// between their common start and end.
void replaceDifference(QTextDocument* document, const QString& before, const QString& after)
{
    if (before == after)
        return;
    qsizetype head = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(int(head));
    cursor.setPosition(int(before.size() - tail), QTextCursor::KeepAnchor);
    cursor.insertText(after.mid(head, after.size() - tail - head));
    cursor.endEditBlock();
}

} // namespace

DictationText::DictationText(QPlainTextEdit* edit) : m_edit(edit) {}

void DictationText::begin()
{
    m_before = m_edit->toPlainText();
    m_pieces.clear();
}

void DictationText::insert(const QString& text, const QString& separator)
{
    if (text.isEmpty())
        return;
    QTextDocument* document = m_edit->document();
    QTextCursor caret = m_edit->textCursor();
    const int at = caret.selectionEnd();
    QString piece = text;
    const QChar previous = at > 0 ? document->characterAt(at - 1) : QChar();
    if (!separator.isEmpty() && at > 0 && !previous.isSpace() &&
        previous != QChar::ParagraphSeparator)
        piece.prepend(separator);

    QTextCursor span(document);
    span.setPosition(at);
    span.beginEditBlock();
    span.insertText(piece);
    span.endEditBlock();
    span.setPosition(at, QTextCursor::KeepAnchor);
    m_pieces << span;

    if (caret.hasSelection()) {
        // The selection stays what it was; Qt may have stretched it over the phrase.
        const bool forward = caret.anchor() < caret.position();
        const int start = caret.selectionStart();
        caret.setPosition(forward ? start : at);
        caret.setPosition(forward ? at : start, QTextCursor::KeepAnchor);
    } else {
        caret.setPosition(at + int(piece.size()));
    }
    m_edit->setTextCursor(caret);
}

void DictationText::end()
{
    const QList<QTextCursor> pieces = std::exchange(m_pieces, {});
    if (pieces.isEmpty())
        return;
    QTextDocument* document = m_edit->document();
    const QString finalText = m_edit->toPlainText();

    // The text as it would be without the dictation: every phrase's span out,
    // from the last.
    QList<std::pair<int, int>> spans;
    for (const QTextCursor& piece : pieces)
        if (piece.hasSelection())
            spans.append({piece.selectionStart(), piece.selectionEnd()});
    std::sort(spans.begin(), spans.end());
    QString without = finalText;
    int removedUpTo = int(finalText.size());
    for (auto it = spans.crbegin(); it != spans.crend(); ++it) {
        const int end = std::min(it->second, removedUpTo);
        if (end > it->first)
            without.remove(it->first, end - it->first);
        removedUpTo = std::min(removedUpTo, it->first);
    }

    // Back to where the dictation began, then forward in two steps: what was
    // typed, and the dictation. A history that does not lead back there (the
    // person undid past it) is left as it is.
    const QTextCursor caret = m_edit->textCursor();
    const int anchor = caret.anchor();
    const int position = caret.position();
    const int scroll = m_edit->verticalScrollBar()->value();
    int undone = 0;
    while (m_edit->toPlainText() != m_before && document->isUndoAvailable()) {
        document->undo();
        ++undone;
    }
    if (m_edit->toPlainText() != m_before) {
        while (undone-- > 0)
            document->redo();
    } else {
        replaceDifference(document, m_before, without);
        replaceDifference(document, without, finalText);
    }
    QTextCursor restored(document);
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    m_edit->setTextCursor(restored);
    m_edit->verticalScrollBar()->setValue(scroll);
}

} // namespace quillory
