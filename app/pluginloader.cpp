#include "pluginloader.h"

#include "error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>

#include <mutex>

namespace quillory {

namespace {

const QString kPluginName = QStringLiteral("quillory_backend.so");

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
        // Leaked on purpose: the plugin stays loaded for the life of the program.
        auto* loader = new QPluginLoader(path);
        const QJsonObject meta = loader->metaData();
        if (meta.isEmpty()) {
            loader->load();
            throw Error(
                QStringLiteral("无法加载识别模块“%1”：%2").arg(path, loader->errorString()));
        }
        const QString interface = meta.value(QStringLiteral("MetaData"))
                                      .toObject()
                                      .value(QStringLiteral("interface"))
                                      .toString();
        const QString mismatch =
            QStringLiteral("识别模块“%1”与本程序的版本不符，请重新安装本程序。").arg(path);
        if (meta.value(QStringLiteral("IID")).toString() !=
                QLatin1String(QUILLORY_RECOGNITIONS_IID) ||
            interface != QLatin1String(QUILLORY_CORE_DIGEST))
            throw Error(mismatch);
        QObject* instance = loader->instance();
        if (!instance)
            throw Error(
                QStringLiteral("无法加载识别模块“%1”：%2").arg(path, loader->errorString()));
        // Loaded on a helper thread, it still belongs with the application.
        if (QCoreApplication::instance() && instance->thread() != qApp->thread())
            instance->moveToThread(qApp->thread());
        auto* recognitions = qobject_cast<Recognitions*>(instance);
        if (!recognitions)
            throw Error(mismatch);
        return recognitions;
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
