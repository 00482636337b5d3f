#include "picture/layout/textjoin.h"

#include "cjk.h"

#include <QList>

namespace quillory {

namespace {

// Punctuation that Chinese and English text share: beside a CJK character it
// belongs to the CJK text, so the character beyond it decides.
bool isShared(char32_t c)
{
    return c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D // quotes
           || c == 0x2014 || c == 0x2015 || c == 0x2026             // dashes, ellipsis
           || c == 0x00B7;                                          // middle dot
}

// The character that decides the join at the end of text (or at its start):
// the last (first) one that is not shared punctuation, else the last (first).
char32_t deciding(const QString& text, bool atEnd)
{
    const QList<uint> chars = (atEnd ? text.right(8) : text.left(8)).toUcs4();
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[atEnd ? chars.size() - 1 - i : i];
        if (!isShared(c))
            return c;
    }
    return atEnd ? chars.back() : chars.front();
}

bool bothCjk(const QString& a, const QString& b)
{
    return isCjkCharacter(deciding(a, true)) && isCjkCharacter(deciding(b, false));
}

bool isLetter(char32_t c)
{
    return QChar::isLetter(c);
}

bool endsWithBlank(const QString& a)
{
    return a.back().isSpace();
}

} // namespace

QString joinText(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    if (endsWithBlank(a) || b.front().isSpace() || bothCjk(a, b))
        return a + b;
    const QList<uint> end = a.right(3).toUcs4();
    const bool hyphen = end.size() >= 2 && (end.back() == u'-' || end.back() == 0x2010) &&
                        isLetter(end[end.size() - 2]) && isLetter(b.left(2).toUcs4().front());
    return hyphen ? a + b : a + u' ' + b;
}

namespace layout {

QString joinPieces(const QString& a, const QString& b, double gap, double height)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    if (endsWithBlank(a) || b.front().isSpace() || bothCjk(a, b) || gap < -kSameWord * height)
        return a + b;
    return a + u' ' + b;
}

} // namespace layout

} // namespace quillory
