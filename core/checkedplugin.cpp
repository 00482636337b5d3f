/*
 * Loads a Qt plugin only after its metadata shows the expected interface id and an interface
 * digest equal to this program's, and throws Error otherwise. The metadata is read before anything
 * else, and every refusal names the file and what failed.
 */
#include "checkedplugin.h"

#include "error.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPluginLoader>
#include <QThread>

namespace quillory {

QObject* loadCheckedPlugin(const QString& path, const char* iid, const QString& digest,
                           const QString& what)
{
    // Leaked on purpose: the plugin stays loaded for the life of the program.
    auto* loader = new QPluginLoader(path);
    const QJsonObject meta = loader->metaData();
    if (meta.isEmpty()) {
        // load() is called here only so that errorString() can say why the file gave no metadata.
        loader->load();
        throw Error(QStringLiteral("无法加载%1“%2”：%3").arg(what, path, loader->errorString()));
    }
    // One message template for both mismatches; its %3 is filled in by whichever check fails.
    const QString mismatch =
        QStringLiteral("%1“%2”与本程序的版本不符（%3），请重新安装本程序。").arg(what, path);
    const QString iidFound = meta.value(QStringLiteral("IID")).toString();
    if (iidFound != QLatin1String(iid))
        throw Error(mismatch.arg(QStringLiteral("接口 %1，本程序要的是 %2")
                                     .arg(iidFound.isEmpty() ? QStringLiteral("无") : iidFound,
                                          QLatin1String(iid))));
    // The digest is the "interface" entry of the plugin's own MetaData object, and messages show
    // only its first 16 characters.
    const QString built = meta.value(QStringLiteral("MetaData"))
                              .toObject()
                              .value(QStringLiteral("interface"))
                              .toString();
    if (built != digest)
        throw Error(mismatch.arg(QStringLiteral("它的接口摘要是 %1，本程序的是 %2")
                                     .arg(built.isEmpty() ? QStringLiteral("无") : built.left(16),
                                          digest.left(16))));
    // instance() loads the library and runs its code, so it comes only after both checks have
    // passed.
    QObject* instance = loader->instance();
    if (!instance)
        throw Error(QStringLiteral("无法加载%1“%2”：%3").arg(what, path, loader->errorString()));
    // Loaded on a helper thread, it still belongs with the application.
    if (QCoreApplication::instance() && instance->thread() != qApp->thread())
        instance->moveToThread(qApp->thread());
    return instance;
}

} // namespace quillory
