/*
 * Replaces control characters for terminal output, one UTF-16 unit at a time, and tests whether a
 * stdio stream's descriptor is a terminal.
 */
#include "cli/terminaltext.h"

#include <unistd.h>

namespace quillory {

QString terminalText(QStringView text)
{
    QString shown = text.toString();
    for (QChar& c : shown) {
        const char16_t code = c.unicode();
        const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
        if (control && code != u'\n' && code != u'\t' && code != u'\f')
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace quillory
