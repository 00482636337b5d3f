#pragma once

#include <QFileDevice>
#include <QString>

namespace quillory {

// NAME.partial.txt in an output folder is also the finished text of an input
// called NAME.partial.EXT. So a partial text carries a mark of the input it was
// written for, on the file itself (an extended attribute, which a new file put
// in its place does not have): a run removes or replaces only a partial text
// marked as its own input's, never a text that merely bears the name.

// Marks file, open for writing and not yet in place, as the partial text of
// input; false where the file system keeps no such mark (the text is written
// all the same, and then stays until it is removed by hand).
bool markAsPartialText(QFileDevice& file, const QString& input);

// The input (as partialTextOwnerName names it) whose partial text the file at
// path holds; empty when it holds none, or there is no such file.
QString partialTextOwner(const QString& path);

// Whether the file system of the file at path keeps marks at all (vfat,
// exFAT, many network shares and older tmpfs do not): where it does not, a
// partial text by the input's name is taken as the input's own, as it always
// was, so that a second stopped run replaces its first one's text.
bool keepsPartialMarks(const QString& path);

// How the mark names input: its absolute path.
QString partialTextOwnerName(const QString& input);

} // namespace quillory
