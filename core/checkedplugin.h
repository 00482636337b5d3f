#pragma once

#include <QObject>
#include <QString>

namespace quillory {

// The instance of the Qt plugin at path, loaded once its metadata says it has
// the interface iid and was built against these very headers: its
// "interface" entry equals digest. None of its code runs before that. what
// names it in messages ("识别模块"). It stays loaded for the life of the
// program, and its instance is moved to the application's thread. Throws
// Error naming the file, and both digests when they differ.
QObject* loadCheckedPlugin(const QString& path, const char* iid, const QString& digest,
                           const QString& what);

} // namespace quillory
