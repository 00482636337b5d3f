#pragma once

#include <QString>

namespace quillory {

struct RecognitionContext;

inline const QString kStatusSpeech = QStringLiteral("音频识别中...");
inline const QString kSpeechUploadFailedPrefix = QStringLiteral("提交音频到服务器出现问题: ");

// Recognises the raw PCM recording at path: fetches an access token, uploads
// the recording and puts the recognised text into the text area. A failed
// upload or an unusable reply is shown in a message box; anything else (no
// key, token failure, unreadable file) is thrown for the default error report.
// The status text is "就绪" again however it ends.
void recognizeSpeech(const QString& path, RecognitionContext& context);

} // namespace quillory
