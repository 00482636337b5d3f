#pragma once

#include "effects.h"
#include "error.h"
#include "result.h"
#include "settings/settings.h"

#include <QList>
#include <QByteArray>
#include <QString>
#include <QtPlugin>
#include <chrono>
#include <memory>
#include <stop_token>

namespace quillory {

enum class RecognitionKind { Speech, Picture };

// What to recognise.
struct RecognitionRequest
{
    RecognitionKind kind = RecognitionKind::Picture;
    // The file, as the person named it; for a picture held in memory, the
    // name its messages and results go by.
    QString path;
    // A picture held in memory (any format Qt reads), read instead of path:
    // nothing of it is written to disk.
    QByteArray pictureBytes;

    // Speech: cut for subtitles, at every pause and at most [speech]
    // cue_seconds, each piece of the result timed by its sound.
    bool subtitleCues = false;
};

// Whether the speech service accepts a pair of keys.
struct SpeechKeyCheck
{
    enum class Outcome {
        Accepted,
        Refused, // the service said no; text holds its own words
        Failed,  // no answer to judge by: unreachable, time-out, a reply of another kind
    };
    Outcome outcome = Outcome::Failed;
    QString text; // a sentence for the settings dialog, never the keys
};

// No way to read the screen at all: no X11 display, or no screenshot portal on
// the session bus. The command line exits with 2.
class CaptureUnavailableError : public Error
{
public:
    using Error::Error;
};
inline const QString kGraphicalSessionNeeded =
    QStringLiteral("截图需要图形界面会话（X11 或 Wayland 桌面）");

// The service name the keys are stored under in the desktop's keyring.
inline const QString kKeyringService = QStringLiteral("quillory");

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

// What a window or a command shares between its recognitions: service clients,
// the access token, local engines, keys found in the keyring. Thread-safe.
class RecognitionSession
{
public:
    virtual ~RecognitionSession() = default;
    // The settings in force; keys the environment and the file lack are looked
    // up once in the keyring (a lookup cut short by stop is tried again later).
    virtual Settings settings(std::stop_token stop) = 0;
    // Applies from the next recognition on.
    virtual void setSettings(const Settings& settings) = 0;
    // Recognises what the request names, shows what came of it through
    // effects and returns it as data. Throws Error (SettingsError,
    // MissingKeyError) for the default error report, or Cancelled once stop is
    // requested.
    virtual RecognitionResult recognize(const RecognitionRequest& request, const Settings& settings,
                                        RecognitionEffects& effects, std::stop_token stop) = 0;

    // Listens to the [listen] device of settings (empty: the default source)
    // until stopListening is requested, and recognises each phrase heard as a
    // recording's piece goes; what was heard before the stop is still
    // recognised and delivered before it returns. abort ends everything at
    // once (Cancelled). Throws SettingsError for a missing key, Error when the
    // source cannot be opened (naming it and the sources there are) or fails.
    virtual DictationSummary dictate(const Settings& settings, DictationSink& sink,
                                     std::stop_token stopListening, std::stop_token abort) = 0;
};

// Everything of the recognitions the window and the command line reach. They
// link the network, FFmpeg, the OCR engines and the keyring, which the window
// need not wait for at start: the program loads them as a plugin on first use.
class Recognitions
{
public:
    virtual ~Recognitions() = default;
    virtual std::unique_ptr<RecognitionSession> newSession(const Settings& settings) = 0;

    // The desktop's keyring (the Secret Service), asked of the session bus
    // directly so that a desktop without one never waits.
    virtual bool keyringAvailable() = 0;
    // Empty when nothing is stored or stop is requested first; throws Error
    // when the keyring fails.
    virtual QString keyringRead(const QString& name, std::stop_token stop) = 0;
    virtual void keyringWrite(const QString& name, const QString& value) = 0;
    virtual void keyringRemove(const QString& name) = 0;

    // Asks the token service whether it accepts the speech keys: no
    // recognition, no quota. Throws only Cancelled.
    virtual SpeechKeyCheck checkSpeechKeys(const Settings& settings, std::stop_token stop) = 0;

    // The sound server's sources, its default first. Throws Error naming the
    // server when it cannot be reached.
    virtual QList<SoundSource> soundSources() = 0;
    // Every screen as the desktop's screenshot portal gives it: the bytes of
    // its picture file (PNG), waiting at most timeout in a local event loop of
    // the calling thread. Throws CaptureUnavailableError without a portal,
    // Cancelled when stop is requested or the person declined, Error else.
    virtual QByteArray portalScreenshot(std::stop_token stop, std::chrono::milliseconds timeout) = 0;
};

} // namespace quillory

#define QUILLORY_RECOGNITIONS_IID "org.quillory.Recognitions"
Q_DECLARE_INTERFACE(quillory::Recognitions, QUILLORY_RECOGNITIONS_IID)
