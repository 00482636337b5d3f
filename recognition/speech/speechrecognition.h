#pragma once

#include "result.h"

#include <QString>

namespace quillory {

struct RecognitionContext;

// Recognises the recording at path: a raw .pcm file as
// its bytes lie, any other audio (or video) file decoded to 16 kHz mono. A
// recording longer than [speech] max_piece_seconds goes as pieces cut at
// pauses, up to [speech] parallel of them at once, kept in order. The access
// token is the session's, fetched when it has none.
//
// A failed piece ends it with a Failure naming the piece, the pieces before it
// kept (Unfinished). A file that cannot be decoded, a missing key or a failed
// token request is thrown, before any request for a bad file. A stop request
// ends it with Cancelled (a recording of several pieces keeps the pieces
// recognised so far). Whenever the result holds only some of the pieces, the
// status just before reads "音频识别中... (N/T)" and the result counts them.
//
// With cues the recording is cut for subtitles instead (see CueCutter, at
// [speech] cue_seconds), even when it is short, and each piece of the result
// is timed by its sound; stretches without sound are not sent.
RecognitionResult recognizeSpeech(const QString& path, RecognitionContext& context,
                                  bool cues = false);

} // namespace quillory
