#include "partloader.h"

#include "checkedplugin.h"
#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dlfcn.h>
#include <mutex>

namespace quillory {

namespace {

// The file the code of this library lives in: the plugin, or the program a
// test or benchmark linked it into.
QString thisModule()
{
    static const char anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) != 0 && info.dli_fname) {
        const QString name = QFile::decodeName(info.dli_fname);
        // The main program's entry may hold argv[0], which need not be a path.
        if (name.contains(QLatin1String(".so")))
            return QFileInfo(name).canonicalFilePath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// The build tree this code was built in, when it lies there; else empty.
QString buildTreeHoldingThis()
{
    const QString module = thisModule();
    const QString buildTree = QDir(QStringLiteral(QUILLORY_BUILD_TREE)).canonicalPath();
    if (!module.isEmpty() && !buildTree.isEmpty() && module.startsWith(buildTree + u'/'))
        return buildTree;
    return {};
}

} // namespace

QString partsFolder()
{
    const QString buildTree = buildTreeHoldingThis();
    if (!buildTree.isEmpty())
        return buildTree + QStringLiteral("/" QUILLORY_PARTS_IN_BUILD_TREE);
    return QFileInfo(thisModule()).path();
}

QString installedModelsDir()
{
    const QString buildTree = buildTreeHoldingThis();
    if (!buildTree.isEmpty())
        return buildTree + QStringLiteral("/models");
    return QDir::cleanPath(
        QFileInfo(thisModule()).dir().filePath(QStringLiteral(QUILLORY_MODELS_FROM_PLUGIN)));
}

QObject* loadPart(const QString& name, const char* iid)
{
    static std::mutex mutex;
    static QHash<QString, QObject*> loaded;
    std::lock_guard lock(mutex);
    if (QObject* instance = loaded.value(name))
        return instance;
    const QString path = QDir(partsFolder()).filePath(QStringLiteral("quillory_%1.so").arg(name));
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("找不到识别模块的组成部分 %1，请重新安装本程序。")
                        .arg(QDir::toNativeSeparators(path)));
    QObject* instance = loadCheckedPlugin(path, iid, QStringLiteral(QUILLORY_PARTS_DIGEST),
                                          QStringLiteral("识别模块的组成部分"));
    if (!qobject_cast<QObject*>(instance) || !instance->qt_metacast(iid))
        throw Error(QStringLiteral("识别模块的组成部分“%1”与本程序的版本不符，请重新安装本程序。")
                        .arg(path));
    loaded.insert(name, instance);
    return instance;
}

} // namespace quillory
