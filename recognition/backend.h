#pragma once

#include "settings/settings.h"
#include "speech/speechkeycheck.h"

#include <QString>
#include <memory>
#include <stop_token>

namespace quillory {

class Session;
struct RecognitionContext;

// Everything of the recognitions the window and the command line reach. The
// recognitions link the network, FFmpeg, Tesseract and the keyring, which the
// window need not wait for at start: the program reaches them through this
// table only, in a module (quillory_backend.so) loaded on first use.
struct Backend
{
    int version; // kBackendVersion of the module's build
    Session* (*newSession)(const Settings& settings);
    void (*deleteSession)(Session* session);
    Settings (*sessionSettings)(Session& session, std::stop_token stop);
    void (*setSessionSettings)(Session& session, const Settings& settings);
    void (*recognizeSpeech)(const QString& path, RecognitionContext& context);
    void (*recognizePicture)(const QString& path, RecognitionContext& context);
    bool (*keyringAvailable)();
    QString (*keyringRead)(const QString& name, std::stop_token stop);
    void (*keyringWrite)(const QString& name, const QString& value);
    void (*keyringRemove)(const QString& name);
    SpeechKeyCheck (*checkSpeechKeys)(const Settings& settings, std::stop_token stop);
};

// Changes whenever the table does, so that a module of another build is refused.
constexpr int kBackendVersion = 1;

// The table: linked into this program, or else the module beside the program
// or in the installed library folder, loaded once. Throws Error when there is
// none or it cannot be loaded. Thread-safe.
const Backend& backend();

struct SessionDeleter
{
    void operator()(Session* session) const { backend().deleteSession(session); }
};
// A session made through the backend.
using SessionPtr = std::unique_ptr<Session, SessionDeleter>;

} // namespace quillory

// The module's one entry point.
extern "C" const quillory::Backend* quillory_backend();
