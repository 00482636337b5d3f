#include "picture/ppocr/ppocrmodels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dlfcn.h>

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

} // namespace

QStringList ppOcrModelFiles()
{
    return {QStringLiteral("det.onnx"), QStringLiteral("rec.onnx"), QStringLiteral("cls.onnx"),
            QStringLiteral("ppocr_keys_v1.txt")};
}

QString firstMissingModel(const QString& dir)
{
    for (const QString& name : ppOcrModelFiles()) {
        const QString path = QDir(dir).filePath(name);
        if (!QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString installedModelsDir()
{
    const QString module = thisModule();
    const QString buildTree = QDir(QStringLiteral(QUILLORY_BUILD_TREE)).canonicalPath();
    if (!module.isEmpty() && !buildTree.isEmpty() && module.startsWith(buildTree + u'/'))
        return buildTree + QStringLiteral("/models");
    return QDir::cleanPath(
        QFileInfo(module).dir().filePath(QStringLiteral(QUILLORY_MODELS_FROM_PLUGIN)));
}

QString ppOcrModelsDir(const LocalOcrOptions& options)
{
    return options.modelsDir.isEmpty() ? installedModelsDir() : options.modelsDir;
}

bool ppOcrReadsLanguages(const QString& languages)
{
    const QStringList names = languages.split(u'+', Qt::SkipEmptyParts);
    return std::all_of(names.begin(), names.end(), [](const QString& name) {
        return name == QLatin1String("chi_sim") || name == QLatin1String("eng");
    });
}

} // namespace quillory
