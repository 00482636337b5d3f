#pragma once

#include <QString>
#include <QStringView>
#include <cstdio>

namespace quillory {

// Text as it may reach a terminal: every C0 and C1 control character and DEL,
// except newline, tab and form feed, becomes U+FFFD, so that recognised text
// or a file's name cannot send the terminal commands (a title, the clipboard).
QString terminalText(QStringView text);

// Whether stream is a terminal, where text goes through terminalText.
bool isTerminal(std::FILE* stream);

} // namespace quillory
