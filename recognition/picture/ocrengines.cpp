#include "picture/ocrengines.h"

#include "picture/ppocr/ppocr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

QString firstMissingModel(const QString& dir)
{
    for (const QString& name : PpOcr::modelFiles()) {
        const QString path = QDir(dir).filePath(name);
        if (!QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace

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

PictureEngine resolvePictureEngine(const Settings& settings)
{
    const PictureEngineChoice chosen = settings.pictureEngine();
    if (chosen != PictureEngineChoice::Local)
        return {chosen, {}};
    const LocalOcrOptions local = settings.localOcr();
    if (!ppOcrReadsLanguages(local.languages))
        return {PictureEngineChoice::Tesseract,
                QStringLiteral("本机识别使用 Tesseract：PP-OCR 只识别中文和英文，"
                               "而设置 [local] languages 为 %1。")
                    .arg(local.languages)};
    const QString missing = firstMissingModel(ppOcrModelsDir(local));
    if (!missing.isEmpty())
        return {PictureEngineChoice::Tesseract,
                QStringLiteral("本机识别使用 Tesseract：找不到 PP-OCR 模型文件“%1”"
                               "（安装：bash scripts/install-deps.sh 后重新构建）。")
                    .arg(QDir::toNativeSeparators(missing))};
    return {PictureEngineChoice::PpOcr, {}};
}

} // namespace quillory
