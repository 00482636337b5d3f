#pragma once

#include "result.h"

#include <stop_token>

namespace quillory {

class AudioSource;
class ServiceClient;
class SpeechExchange;
struct RecognitionContext;

// Recognises a recording cut into pieces at pauses: the
// pieces are cut while up to [speech] parallel of them are out at once, each
// on a client of its own (the first on mainClient), and kept in order. With
// cues the recording is cut for subtitles (at [speech] cue_seconds) and each
// piece timed by its sound.
//
// A failed piece ends it with a Failure naming the piece and its place, the
// pieces before it kept (Unfinished). A file that cannot be decoded further is
// thrown after the pieces already out are done, and a token that cannot be
// had is thrown. A stop request ends it with Cancelled, the pieces recognised
// in order so far kept. Whenever the result holds only some of the pieces,
// the status just before reads "音频识别中... (N/T)".
RecognitionResult recognizePieces(RecognitionContext& context, SpeechExchange& exchange,
                                  ServiceClient& mainClient, AudioSource& source, bool cues);

} // namespace quillory
