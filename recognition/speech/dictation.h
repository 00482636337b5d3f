#pragma once

#include <QString>
#include <functional>
#include <stop_token>

namespace quillory {

class AudioSource;
class Session;
class Settings;

// What a dictation tells its caller, always on the thread that runs it, one
// call at a time. Any of them may be empty.
struct DictationCallbacks
{
    // A phrase's text (possibly empty), in the order spoken, as soon as it and
    // every phrase before it are done. index counts phrases from 0.
    std::function<void(int index, const QString& text)> phraseText;
    // A phrase that failed, in its place in the order: a message that names
    // the phrase and carries the service's words. Listening goes on.
    std::function<void(int index, const QString& message)> phraseFailed;
    // The loudness of the sound just heard, 0 to 1 (linear in dB from -60 dBFS
    // to full scale), every read of the source (about 20 times a second).
    std::function<void(double level)> level;
    // Phrases recognised so far, after each one.
    std::function<void(int recognised)> count;
    // Something to tell while listening goes on: the source has given no
    // sound at all for kNoSoundSeconds (once for each such stretch).
    std::function<void(const QString& message)> notice;
};

inline constexpr int kNoSoundSeconds = 5;

struct DictationOutcome
{
    int phrases = 0;    // sent to the service
    int recognised = 0; // of them, answered with a text
    int failed = 0;
    // Three phrases in a row failed: listening stopped, and the phrases after
    // them that had no answer yet were dropped; lastFailure is the third one's
    // message.
    bool stoppedByFailures = false;
    QString lastFailure;
};

// Listens to source until it ends (a live source ends when its own stop is
// requested), cutting the sound into phrases at pauses (PhraseCutter) and
// sending each as one exchange with the speech service as a recording's piece
// goes (SpeechExchange), up to [speech] parallel at once. When the source
// ends, the phrase under way and every phrase sent are still recognised and
// delivered before it returns. Nothing is sent while no one speaks; the token
// is fetched with the first phrase.
//
// Phrases heard while the service falls behind wait in memory, up to about
// 16 MiB (8 minutes of sound); beyond that the source is not read until
// one is done. abort stops everything at once: Cancelled, nothing more is
// delivered. Throws SettingsError for a missing key before anything is read.
// A source that fails ends listening as its end does: what was heard is still
// recognised and delivered, then its Error is thrown.
DictationOutcome dictate(AudioSource& source, const Settings& settings, Session& session,
                         const DictationCallbacks& callbacks, std::stop_token abort = {});

// dictate() from the live source device (empty: the default; see
// openLiveSource), which is read until stopListening is requested. Once the
// source is open, level is told 0.
DictationOutcome listen(const QString& device, const Settings& settings, Session& session,
                        const DictationCallbacks& callbacks, std::stop_token stopListening,
                        std::stop_token abort = {});

} // namespace quillory
