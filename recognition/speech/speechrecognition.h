#pragma once

#include <QString>

namespace quillory {

struct RecognitionContext;

inline const QString kStatusSpeech = QStringLiteral("音频识别中...");
inline const QString kSpeechUploadFailedPrefix = QStringLiteral("提交音频到服务器出现问题: ");

// Recognises the recording at path: a raw .pcm file as its bytes lie, any
// other audio (or video) file decoded to 16 kHz mono. A recording longer than
// [speech] max_piece_seconds goes as pieces cut at pauses, up to [speech]
// parallel of them at once, and their texts are joined in order. The access
// token is the session's, fetched when it has none.
//
// A failed piece is shown in a message box naming the piece, after the text of
// the pieces before it has been put into the text area. A file that cannot be
// decoded, a missing key or a failed token request is thrown for the default
// error report, before any request for a bad file. A stop request ends it with
// Cancelled (a recording of several pieces leaves the text recognised so far).
// Whenever the text of only some pieces is put into the text area, the status
// just before reads "音频识别中... (N/T)": the text holds the first N of T.
// The status text is "就绪" again however it ends.
//
// With cues the recording is cut for subtitles instead (see CueCutter, at
// [speech] cue_seconds), even when it is short, and each piece of the result
// is timed by its sound; stretches without sound are not sent.
void recognizeSpeech(const QString& path, RecognitionContext& context, bool cues = false);

} // namespace quillory
