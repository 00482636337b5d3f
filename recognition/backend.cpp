/*
 * Builds the one function table the module exports. Its session entries are lambdas around
 * Session's constructor, destructor and settings methods; the rest point straight at the
 * recognition, keyring and key-check functions.
 */
#include "backend.h"

#include "keyring.h"
#include "picture/picturerecognition.h"
#include "session.h"
#include "speech/speechrecognition.h"

const quillory::Backend* quillory_backend()
{
    using namespace quillory;
    // A function-local static, built once, so the returned pointer stays valid for the program's
    // whole life.
    static const Backend table{
        kBackendVersion,
        [](const Settings& settings) { return new Session(settings); },
        [](Session* session) { delete session; },
        [](Session& session, std::stop_token stop) { return session.settings(std::move(stop)); },
        [](Session& session, const Settings& settings) { session.setSettings(settings); },
        &recognizeSpeech,
        &recognizePicture,
        &Keyring::available,
        &Keyring::read,
        &Keyring::write,
        &Keyring::remove,
        &checkSpeechKeys,
    };
    return &table;
}
