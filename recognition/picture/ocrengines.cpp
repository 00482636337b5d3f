/*
 * Chooses the engine that reads a picture and hands back the session's engine for it.
 * resolvePictureEngine turns the Local choice into PP-OCR or Tesseract, by the configured
 * languages and by whether the model files are on disk, and gives a note on fallback.
 * makeOcrEngine builds from that result a factory that the session calls only on first use. It
 * also returns a copy of the settings for the engine, and the name results carry.
 */
#include "picture/ocrengines.h"

#include "partloader.h"
#include "picture/cloud/cloudocr.h"
#include "picture/ppocr/ppocrmodels.h"

#include <QDir>

namespace quillory {

PictureEngine resolvePictureEngine(const Settings& settings)
{
    const PictureEngineChoice chosen = settings.pictureEngine();
    // Every choice but Local is returned as it stands, with no note.
    if (chosen != PictureEngineChoice::Local)
        return {chosen, {}};
    const LocalOcrOptions local = settings.localOcr();
    if (!ppOcrReadsLanguages(local.languages))
        return {PictureEngineChoice::Tesseract,
                QStringLiteral("本机识别使用 Tesseract：PP-OCR 只识别中文和英文，"
                               "而设置 [local] languages 为 %1。")
                    .arg(local.languages)};
    // The first missing model file is named in the note, so the fallback says what to install.
    const QString missing = firstMissingModel(ppOcrModelsDir(local));
    if (!missing.isEmpty())
        return {PictureEngineChoice::Tesseract,
                QStringLiteral("本机识别使用 Tesseract：找不到 PP-OCR 模型文件“%1”"
                               "（安装：bash scripts/install-deps.sh 后重新构建）。")
                    .arg(QDir::toNativeSeparators(missing))};
    return {PictureEngineChoice::PpOcr, {}};
}

OcrEngineChoice makeOcrEngine(const Settings& settings, Session& session)
{
    const PictureEngine resolved = resolvePictureEngine(settings);
    Settings engineSettings = settings;
    std::function<std::unique_ptr<OcrEngine>()> make;
    QString name;
    switch (resolved.engine) {
    case PictureEngineChoice::Cloud:
        // This is checked before the factory is built, so missing keys throw here rather than when
        // the engine is first used.
        settings.requireCloudCredentials();
        name = QStringLiteral("cloud");
        make = [] { return std::make_unique<CloudOcr>(); };
        break;
    case PictureEngineChoice::PpOcr:
        name = QStringLiteral("ppocr");
        // Only this copy gets the full models folder; the caller's settings stay unchanged.
        engineSettings.set(keys::modelsDir, ppOcrModelsDir(settings.localOcr()));
        make = [] { return part<OcrEnginePart>(QStringLiteral("ppocr")).makeEngine(); };
        break;
    case PictureEngineChoice::Tesseract:
        name = QStringLiteral("tesseract");
        make = [] { return part<OcrEnginePart>(QStringLiteral("tesseract")).makeEngine(); };
        break;
    case PictureEngineChoice::Auto:
    case PictureEngineChoice::Local:
        // resolvePictureEngine never returns these two.
        Q_UNREACHABLE();
    }
    const PictureEngineChoice asked = settings.picture().engine;
    // The name comes from the raw setting: asked Local and resolved to PP-OCR gives "local", while
    // asked PpOcr gives "ppocr".
    const bool named = asked == PictureEngineChoice::PpOcr ||
                       asked == PictureEngineChoice::Tesseract ||
                       resolved.engine == PictureEngineChoice::Cloud;
    return {session.engine<OcrEngine>(name, make), named ? name : QStringLiteral("local"),
            resolved.note, std::move(engineSettings)};
}

} // namespace quillory
