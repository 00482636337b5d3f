/*
 * Supplies the in-process Recognitions and the Session methods that run a recognition, a dictation
 * and a picture warm-up. InProcessRecognitions keeps no state: each call goes straight on to the
 * keyring, the speech key check, the audio part or the screenshot portal, and each new session is
 * a Session built from the given settings. Session::recognize sends a request to speech or picture
 * recognition by its kind, running it inside finishedRecognition.
 */
#include "assembly.h"

#include "capture/screenshotportal.h"
#include "keyring.h"
#include "picture/ocrengines.h"
#include "picture/picturerecognition.h"
#include "session.h"
#include "speech/audio/audiopart.h"
#include "speech/dictation.h"
#include "speech/speechkeycheck.h"
#include "speech/speechrecognition.h"
#include "unfinished.h"

namespace quillory {

namespace {

class InProcessRecognitions : public Recognitions
{
public:
    std::unique_ptr<RecognitionSession> newSession(const Settings& settings) override
    {
        return std::make_unique<Session>(settings);
    }
    bool keyringAvailable() override { return Keyring::available(); }
    QString keyringRead(const QString& name, std::stop_token stop) override
    {
        return Keyring::read(name, std::move(stop));
    }
    void keyringWrite(const QString& name, const QString& value) override
    {
        Keyring::write(name, value);
    }
    void keyringRemove(const QString& name) override { Keyring::remove(name); }
    SpeechKeyCheck checkSpeechKeys(const Settings& settings, std::stop_token stop) override
    {
        return quillory::checkSpeechKeys(settings, std::move(stop));
    }
    QList<SoundSource> soundSources() override { return audioPart().listSources(); }
    QByteArray portalScreenshot(std::stop_token stop, std::chrono::milliseconds timeout) override
    {
        return takePortalScreenshot(stop, timeout);
    }
};

} // namespace

RecognitionResult Session::recognize(const RecognitionRequest& request, const Settings& settings,
                                     RecognitionEffects& effects, std::stop_token stop)
{
    // The stop token is moved into the context here, so finishedRecognition below is handed
    // context.stop; the local stop is no longer usable after this line.
    RecognitionContext context{settings, *this, effects, std::move(stop)};
    RecognitionResult result = finishedRecognition(
        [&] {
            return request.kind == RecognitionKind::Speech
                       ? recognizeSpeech(request.path, context, request.subtitleCues)
                       : recognizePicture(request, context);
        },
        context.stop);
    // Kind and file are stamped after finishedRecognition returns, so the result names the request
    // whichever of the two branches produced it.
    result.kind = request.kind;
    result.file = request.path;
    return result;
}

DictationSummary Session::dictate(const Settings& settings, DictationSink& sink,
                                  std::stop_token stopListening, std::stop_token abort)
{
    // The device is the listenDevice row's text exactly as stored, handed to listen without being
    // parsed here.
    return listen(settings.text(keys::listenDevice), settings, *this, sink,
                  std::move(stopListening), std::move(abort));
}

void Session::warmUpPictures(const Settings& settings)
{
    // Choosing and loading the engine are both inside the try, so a missing model or a bad setting
    // never escapes a warm-up.
    try {
        const OcrEngineChoice chosen = makeOcrEngine(settings, *this);
        chosen.engine->load(chosen.settings);
    } catch (...) {
        // The recognition that follows meets the same failure and tells it.
    }
}

std::unique_ptr<Recognitions> makeRecognitions()
{
    return std::make_unique<InProcessRecognitions>();
}

} // namespace quillory
