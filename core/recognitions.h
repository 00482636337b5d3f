#pragma once

#include "dictationsink.h"
#include "effects.h"
#include "error.h"
#include "result.h"
#include "settings/settings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtPlugin>
#include <chrono>
#include <memory>
#include <stop_token>

namespace quillory {

// What to recognise.
struct RecognitionRequest
{
    RecognitionRequest() = default;
    RecognitionRequest(RecognitionKind kind, QString path, QByteArray pictureBytes = {})
        : kind(kind), path(std::move(path)), pictureBytes(std::move(pictureBytes))
    {
    }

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

    // A capture of the screen: upright and crisp, so an engine may read it
    // faster than a photo (PP-OCR asks no line which way up it stands).
    bool screen = false;

    // What the window does with the text besides showing it: a capture's goes
    // on the clipboard too. The recognitions never look at it.
    bool copyText = false;

    // A capture of the screen, grabbed as PNG bytes: named 截图.
    static RecognitionRequest screenCapture(QByteArray png)
    {
        RecognitionRequest request{RecognitionKind::Picture, QStringLiteral("截图"),
                                   std::move(png)};
        request.screen = true;
        return request;
    }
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

// What a window or a command shares between its recognitions: service clients,
// the access token, local engines, keys found in the keyring. Thread-safe.
class RecognitionSession
{
public:
    virtual ~RecognitionSession() = default;
    // The settings in force; keys the environment and the file lack are looked
    // up once in the keyring (a lookup cut short by stop is tried again later).
    virtual Settings settings(std::stop_token stop) const = 0;
    // Applies from the next recognition on.
    virtual void setSettings(const Settings& settings) = 0;
    // Recognises what the request names, telling its progress through effects,
    // and returns what came of it, however it ended (see RecognitionOutcome: a
    // stop request ends it as Stopped). Never throws: a setting that is
    // missing or wrong ends it as Failed before anything is done, with
    // outcome.settingsProblem (and outcome.missingKey for a key).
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

    // Loads the picture engine settings name (a local engine's networks) and
    // makes it ready, so that a picture coming soon (a capture begun) does not
    // wait for it; the next recognition reads with it. Takes a while: call it
    // off the UI thread. Never throws: what fails here fails again, and is
    // told, when the picture is read.
    virtual void warmUpPictures(const Settings& settings) { (void)settings; }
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
    virtual QByteArray portalScreenshot(std::stop_token stop,
                                        std::chrono::milliseconds timeout) = 0;
};

// What the recognitions plugin's instance is: it makes the recognitions, once.
class RecognitionsFactory
{
public:
    virtual ~RecognitionsFactory() = default;
    virtual std::unique_ptr<Recognitions> create() = 0;
};

} // namespace quillory

#define QUILLORY_RECOGNITIONS_IID "org.quillory.Recognitions"
Q_DECLARE_INTERFACE(quillory::RecognitionsFactory, QUILLORY_RECOGNITIONS_IID)
