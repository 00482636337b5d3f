#include "picture/ocrengines.h"

#include "picture/cloud/cloudocr.h"
#include "picture/ppocr/ppocrengine.h"
#include "picture/ppocr/ppocrmodels.h"
#include "picture/tesseract/tesseractocr.h"

#include <QDir>

namespace quillory {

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

OcrEngineChoice makeOcrEngine(const Settings& settings)
{
    const PictureEngine resolved = resolvePictureEngine(settings);
    OcrEngineChoice choice;
    choice.note = resolved.note;
    switch (resolved.engine) {
    case PictureEngineChoice::Cloud:
        choice.engine = std::make_unique<CloudOcr>(settings);
        break;
    case PictureEngineChoice::PpOcr:
        choice.engine = std::make_unique<PpOcrEngine>();
        break;
    case PictureEngineChoice::Tesseract:
        choice.engine = std::make_unique<TesseractEngine>();
        break;
    case PictureEngineChoice::Auto:
    case PictureEngineChoice::Local:
        Q_UNREACHABLE();
    }
    const PictureEngineChoice asked = settings.picture().engine;
    const bool named = asked == PictureEngineChoice::PpOcr ||
                       asked == PictureEngineChoice::Tesseract ||
                       resolved.engine == PictureEngineChoice::Cloud;
    choice.resultName = named ? choice.engine->name() : QStringLiteral("local");
    return choice;
}

} // namespace quillory
