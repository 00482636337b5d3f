#include "picture/ppocr/ppocrengine.h"

#include <QObject>

namespace quillory {

// The part that holds PP-OCR and OpenCV.
class PpOcrPlugin : public QObject, public OcrEnginePart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_OCR_ENGINE_PART_IID FILE "part.json")
    Q_INTERFACES(quillory::OcrEnginePart)

public:
    std::unique_ptr<OcrEngine> makeEngine() override { return std::make_unique<PpOcrEngine>(); }
};

} // namespace quillory

#include "ppocrplugin.moc"
