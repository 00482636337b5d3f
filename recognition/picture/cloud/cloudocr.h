#pragma once

#include "picture/ocrengine.h"

class QIODevice;

namespace quillory {

class Settings;

// The cloud engine's message box prefixes.
inline const QString kSigningFailedPrefix = QStringLiteral("认证失败: ");
inline const QString kOcrFailedPrefix = QStringLiteral("提交图片到服务器进行OCR时出现问题: ");

// Base64 (standard alphabet, "=" padding, no line breaks) of everything from
// the device's first byte to its end: the form field the service takes.
QByteArray base64Of(QIODevice& stream);

// The OCR endpoint's path: part of its URL and of what a request signature covers.
inline constexpr char kOcrPath[] = "/api/v1/ocr/general";

// The signing service's URL with both cloud keys, or empty when requests are
// signed here.
QString cloudSigningUrl(const Settings& settings);

// The cloud's documented limits on the pictures it takes.
PictureLimits cloudPictureLimits();

// The cloud OCR service: the request signed (by the signing service when one
// is configured), the picture posted as one Base64 form field, each "words"
// value of the reply one line.
class CloudOcr : public OcrEngine
{
public:
    QString name() const override { return QStringLiteral("cloud"); }
    bool remote() const override { return true; }
    QString failurePrefix() const override { return kOcrFailedPrefix; }
    std::optional<PictureLimits> encodedLimits() const override { return cloudPictureLimits(); }
    // A failed signing service is thrown as a Failure: its box, then the
    // default report of the request that could not be made.
    QList<ResultLine> recognize(OcrInput input, const OcrContext& context) override;
};

} // namespace quillory
