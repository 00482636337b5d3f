#pragma once

#include "settings/settings.h"

#include <QString>
#include <stop_token>

namespace quillory {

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

// Asks the token service for an access token with the speech keys and the
// network options of settings: one GET, no recognition, no quota. Throws only
// Cancelled, when stop is requested.
SpeechKeyCheck checkSpeechKeys(const Settings& settings, std::stop_token stop = {});

} // namespace quillory
