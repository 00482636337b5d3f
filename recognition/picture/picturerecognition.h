#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace quillory {

struct RecognitionContext;

inline const QString kStatusPicture = QStringLiteral("图片识别中...");
// The cloud engine's message box prefixes.
inline const QString kSigningFailedPrefix = QStringLiteral("认证失败: ");
inline const QString kOcrFailedPrefix = QStringLiteral("提交图片到服务器进行OCR时出现问题: ");

// Recognises the picture at path with the engine the settings choose and puts
// its lines into the text area, joined by one blank or, with keep_lines, one
// per line. Any file works, a temporary one for a pasted picture included.
// Failures are shown where the engine expects them (signing, OCR post, missing
// language data, no words) or thrown for the default error report; a stop
// request ends it with Cancelled. The status text is "就绪" again however it
// ends.
void recognizePicture(const QString& path, RecognitionContext& context);

// Base64 (standard alphabet, "=" padding, no line breaks) of everything from
// the device's first byte to its end.
QByteArray base64Of(QIODevice& stream);

} // namespace quillory
