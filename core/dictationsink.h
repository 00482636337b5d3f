#pragma once

#include <QString>

namespace quillory {

// A sound source the sound server lists: what dictation may listen to.
struct SoundSource
{
    QString name;        // what [listen] device takes
    QString description; // for people; may be empty
    bool isDefault = false;
    bool isMonitor = false;     // an output's sound; its description says which
    bool isSystemSound = false; // the default output's: what kSystemSoundDevice names
};

// The [listen] device that listens to what the computer plays (the default
// output's monitor), and how it is offered to people.
inline const QString kSystemSoundDevice = QStringLiteral("system");
inline const QString kSystemSoundLabel = QStringLiteral("系统声音（正在播放的声音）");

// Where a dictation's news goes: called on the thread that runs it, one call
// at a time, phrases in the order spoken.
class DictationSink
{
public:
    virtual ~DictationSink() = default;
    // A phrase's text (possibly empty) once it and every phrase before it are
    // done; index counts from 0. separator goes between it and the phrase
    // before it in running text (a blank for English).
    virtual void phraseText(int index, const QString& text, const QString& separator) = 0;
    // A phrase that failed, in its place: a message naming it with the
    // service's words. Listening goes on.
    virtual void phraseFailed(int index, const QString& message) = 0;
    // The loudness just heard, 0 to 1, about 20 times a second; the first
    // call means the source is open.
    virtual void level(double level) = 0;
    // Phrases recognised so far.
    virtual void recognised(int count) = 0;
    // Something the person should know while listening goes on (the source
    // gives no sound at all), for the status line or standard error.
    virtual void notice(const QString&) {}
};

struct DictationSummary
{
    int phrases = 0; // sent to the service
    int recognised = 0;
    int failed = 0;
    // Three phrases in a row failed and listening stopped; lastFailure is the
    // third one's message.
    bool stoppedByFailures = false;
    QString lastFailure;
};

} // namespace quillory
