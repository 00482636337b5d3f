#pragma once

#include <QByteArray>
#include <QString>

namespace quillory {

// The screenshot portal names a file, and the file is the backend's: GNOME
// keeps it in the person's pictures folder (else their home folder), KDE in
// the pictures folder, wlroots and Hyprland in /tmp, and a sandboxed caller
// gets it through the document portal under $XDG_RUNTIME_DIR. It is read from
// there only, never followed through a symbolic link at its end, and never
// removed.

// The bytes of the regular file at path, at most maxBytes of them. Opening
// never waits (a pipe without a writer is refused at once), and a pipe, a
// device or a file elsewhere than the places above is not read at all.
// Throws Error whose message is the reason alone, in Chinese, for a caller to
// put after the file's name.
QByteArray readPortalPicture(const QString& path, qint64 maxBytes);

} // namespace quillory
