#include "backend.h"

#include "error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <mutex>

// Present when the recognitions are linked into this program (the tests); the
// program itself loads them from the module.
extern "C" const quillory::Backend* quillory_backend() __attribute__((weak));

namespace quillory {

namespace {

const QString kModuleName = QStringLiteral("quillory_backend.so");

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

const Backend* checked(const Backend* table, const QString& path)
{
    if (!table || table->version != kBackendVersion)
        throw Error(QStringLiteral("识别模块“%1”与本程序的版本不符，请重新安装本程序。").arg(path));
    return table;
}

const Backend* loadModule()
{
    if (quillory_backend)
        return checked(quillory_backend(), QStringLiteral("quillory_backend"));

    // Beside the program in the build tree, in the library folder once installed;
    // always by full path, never through the library search path.
    const QDir folder(programFolder());
    const QStringList candidates{
        folder.filePath(kModuleName),
        QDir::cleanPath(folder.filePath(QStringLiteral(QUILLORY_MODULE_DIR)) + QLatin1Char('/') +
                        kModuleName)};
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            throw Error(QStringLiteral("无法加载识别模块“%1”：%2")
                            .arg(path, QString::fromLocal8Bit(dlerror())));
        using Entry = const Backend* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(module, "quillory_backend"));
        if (!entry)
            throw Error(QStringLiteral("识别模块“%1”不完整，请重新安装本程序。").arg(path));
        return checked(entry(), path);
    }
    throw Error(QStringLiteral("找不到识别模块 %1（已查找：%2），请重新安装本程序。")
                    .arg(kModuleName, candidates.join(QStringLiteral("、"))));
}

} // namespace

const Backend& backend()
{
    // Loaded once; a failure is tried again on the next call.
    static std::mutex mutex;
    static const Backend* table = nullptr;
    std::lock_guard lock(mutex);
    if (!table)
        table = loadModule();
    return *table;
}

} // namespace quillory
