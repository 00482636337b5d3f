/*
 * Names the files a PP-OCR models folder must hold and answers questions about it: which folder to
 * read, the first file missing from it, and whether a Tesseract language list names only languages
 * PP-OCR reads.
 */
#include "picture/ppocr/ppocrmodels.h"

#include "partloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace quillory {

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

QString ppOcrModelsDir(const LocalOcrOptions& options)
{
    return options.modelsDir.isEmpty() ? installedModelsDir() : options.modelsDir;
}

bool ppOcrReadsLanguages(const QString& languages)
{
    const QStringList names = languages.split(u'+', Qt::SkipEmptyParts);
    // all_of holds on an empty list, so an empty string, or one of only '+', counts as read.
    return std::all_of(names.begin(), names.end(), [](const QString& name) {
        return name == QLatin1String("chi_sim") || name == QLatin1String("eng");
    });
}

} // namespace quillory
