#pragma once

#include "error.h"
#include "result.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtPlugin>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillory {

class Session;
class Settings;

inline const QString kNoWordsMessage = QStringLiteral("OCR完成，但未识别该图片！");
// What the failures of the engines on this machine are shown after.
inline const QString kLocalFailedPrefix = QStringLiteral("本地识别失败: ");

// A failure an engine expects (a refused post, missing language data): shown
// after the engine's own prefix, the text area unchanged.
class OcrFailure : public Failure
{
public:
    explicit OcrFailure(const QString& message) : Failure(message) {}
};

// The picture holds no text the engine could read.
class NoWordsFound : public OcrFailure
{
public:
    NoWordsFound() : OcrFailure(kNoWordsMessage) {}
};

// What an engine that takes encoded pictures accepts.
struct PictureLimits
{
    QList<QByteArray> formats; // as QImageReader names them: "png", "jpeg", "bmp"
    int minSide = 1;
    int maxSide = 1 << 30;
    qint64 maxBase64 = 1LL << 62; // bytes of the Base64 text
};

// A picture in the form its engine takes it: encoded bytes within the
// engine's limits, or the upright image.
struct OcrInput
{
    QByteArray encoded;
    QImage image;
};

// What an engine is given besides the picture: never the person. The
// settings name every folder in full ([local] models_dir included).
struct OcrContext
{
    const Settings& settings;
    Session& session;
    std::stop_token stop;
    bool screen = false; // a capture of the screen (RecognitionRequest::screen)
};

// Something that turns a picture into lines of text. One thread at a time;
// the session keeps engines for later pictures, one for each picture read at
// once.
class OcrEngine
{
public:
    virtual ~OcrEngine() = default;

    // "ppocr", "tesseract" or "cloud".
    virtual QString name() const = 0;

    // The message box prefix of an OcrFailure.
    virtual QString failurePrefix() const = 0;

    // Whether each picture is a request to a service (billed and counted): a
    // document asks before sending many.
    virtual bool remote() const { return false; }

    // An engine that takes pictures as files says within which limits; one
    // that takes the upright image says nothing.
    virtual std::optional<PictureLimits> encodedLimits() const { return std::nullopt; }

    // Loads now what the engine needs to read pictures with settings
    // (language data, networks), so that the first picture does not wait for
    // it. Throws OcrFailure as recognize does.
    virtual void load(const Settings& settings) { (void)settings; }

    // The recognised lines in reading order, with their places in the upright
    // picture and their confidence where the engine gives them. Throws
    // NoWordsFound for a picture without text, OcrFailure for the failures
    // above, Cancelled once context.stop is requested, and any other Error
    // for the default error report.
    virtual QList<ResultLine> recognize(OcrInput input, const OcrContext& context) = 0;

    // Whether the picture the last recognize() read stood upside down: its
    // lines' places are then those of the picture turned the right way up.
    virtual bool readTurned() const { return false; }
};

// What a part that holds an engine on this machine is: it makes engines.
class OcrEnginePart
{
public:
    virtual ~OcrEnginePart() = default;
    virtual std::unique_ptr<OcrEngine> makeEngine() = 0;
};

} // namespace quillory

#define QUILLORY_OCR_ENGINE_PART_IID "org.quillory.OcrEnginePart"
Q_DECLARE_INTERFACE(quillory::OcrEnginePart, QUILLORY_OCR_ENGINE_PART_IID)
