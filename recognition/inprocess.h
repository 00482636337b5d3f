#pragma once

#include "recognitions.h"
#include "session.h"

#include <memory>

namespace quillory {

// A recognition session of this build, in process.
class InProcessSession : public RecognitionSession
{
public:
    explicit InProcessSession(const Settings& settings);

    Settings settings(std::stop_token stop) override;
    void setSettings(const Settings& settings) override;
    RecognitionResult recognize(const RecognitionRequest& request, const Settings& settings,
                                RecognitionEffects& effects, std::stop_token stop) override;
    DictationSummary dictate(const Settings& settings, DictationSink& sink,
                             std::stop_token stopListening, std::stop_token abort) override;

    // What the recognitions share, for a look inside.
    Session& session() { return m_session; }

private:
    Session m_session;
};

// The recognitions of this build, in process: what the plugin hands the
// program, and what tests use directly.
std::unique_ptr<Recognitions> makeRecognitions();

} // namespace quillory
