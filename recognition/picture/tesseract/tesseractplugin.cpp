/*
 * Qt plugin for the Tesseract engine part: the loader finds it by interface id and metadata, and
 * each makeEngine call returns a new engine.
 */
#include "picture/tesseract/tesseractocr.h"

#include <QObject>

namespace quillory {

// The part that holds Tesseract.
class TesseractPlugin : public QObject, public OcrEnginePart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_OCR_ENGINE_PART_IID FILE "part.json")
    Q_INTERFACES(quillory::OcrEnginePart)

public:
    std::unique_ptr<OcrEngine> makeEngine() override { return std::make_unique<TesseractEngine>(); }
};

} // namespace quillory

#include "tesseractplugin.moc"
