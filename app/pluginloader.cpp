#include "pluginloader.h"

#include "checkedplugin.h"
#include "error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <mutex>

namespace quillory {

namespace {

const QString kPluginName = QStringLiteral("quillory_backend.so");
const QString kWhat = QStringLiteral("识别模块");

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

Recognitions* loadPlugin()
{
    // Beside the program in the build tree, in the library folder once
    // installed; always by full path, never through the library search path.
    const QDir folder(programFolder());
    const QStringList candidates{
        folder.filePath(kPluginName),
        QDir::cleanPath(folder.filePath(QStringLiteral(QUILLORY_MODULE_DIR)) + QLatin1Char('/') +
                        kPluginName)};
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        QObject* instance = loadCheckedPlugin(path, QUILLORY_RECOGNITIONS_IID,
                                              QStringLiteral(QUILLORY_CORE_DIGEST), kWhat);
        auto* factory = qobject_cast<RecognitionsFactory*>(instance);
        if (!factory)
            throw Error(QStringLiteral("%1“%2”与本程序的版本不符，请重新安装本程序。").arg(kWhat, path));
        // Made once, kept for the life of the program as the plugin is.
        return factory->create().release();
    }
    throw Error(QStringLiteral("找不到识别模块 %1（已查找：%2），请重新安装本程序。")
                    .arg(kPluginName, candidates.join(QStringLiteral("、"))));
}

} // namespace

Recognitions& loadRecognitions()
{
    static std::mutex mutex;
    static Recognitions* recognitions = nullptr;
    std::lock_guard lock(mutex);
    if (!recognitions)
        recognitions = loadPlugin();
    return *recognitions;
}

} // namespace quillory
