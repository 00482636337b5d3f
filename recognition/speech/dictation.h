#pragma once

#include "dictationsink.h"

#include <QString>
#include <stop_token>

namespace quillory {

class AudioSource;
class Session;
class Settings;

// A source silent this long (no data at all) is told of through
// DictationSink::notice, once for each such stretch.
inline constexpr int kNoSoundSeconds = 5;

// Listens to source until it ends (a live source ends when its own stop is
// requested), telling sink what it hears on the calling thread, cutting the sound into phrases at
// pauses (PhraseCutter) and sending each as one exchange with the speech service as a recording's
// piece goes (SpeechExchange), up to [speech] parallel at once. When the source ends, the phrase
// under way and every phrase sent are still recognised and delivered before it returns. Nothing is
// sent while no one speaks; the token is fetched with the first phrase.
//
// Phrases heard while the service falls behind wait in memory, up to about
// 16 MiB (8 minutes of sound); beyond that the source is not read until
// one is done. abort stops everything at once: Cancelled, nothing more is
// delivered. Throws SettingsError for a missing key before anything is read.
// A source that fails ends listening as its end does: what was heard is still
// recognised and delivered, then its Error is thrown.
DictationSummary dictate(AudioSource& source, const Settings& settings, Session& session,
                         DictationSink& sink, std::stop_token abort = {});

// dictate() from the live source device (empty: the default; see
// openLiveSource), which is read until stopListening is requested. Once the
// source is open, sink's level is told 0.
DictationSummary listen(const QString& device, const Settings& settings, Session& session,
                        DictationSink& sink, std::stop_token stopListening,
                        std::stop_token abort = {});

} // namespace quillory
