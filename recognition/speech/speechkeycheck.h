#pragma once

#include "recognitions.h"
#include "settings/settings.h"

#include <QString>
#include <stop_token>

namespace quillory {

// Asks the token service for an access token with the speech keys and the
// network options of settings: one GET, no recognition, no quota. Throws only
// Cancelled, when stop is requested.
SpeechKeyCheck checkSpeechKeys(const Settings& settings, std::stop_token stop = {});

} // namespace quillory
