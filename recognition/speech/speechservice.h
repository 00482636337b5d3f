#pragma once

#include "error.h"
#include "session.h"

#include <QString>

namespace quillory {

class ServiceClient;
class Settings;

// The token service answered, but gave no token that can be used. words() are
// the service's own error members ("error = …，error_description = …"), empty
// when it gave none.
class SpeechTokenError : public Error
{
public:
    SpeechTokenError(const QString& message, QString words);
    const QString& words() const { return m_words; }

private:
    QString m_words;
};

// The token service's URL with the speech keys, and the recognition service's
// with its token; both from the bases of the settings.
QString speechTokenUrl(const Settings& settings);
QString speechUrl(const Settings& settings, const QString& token);

// Fetches a token with one GET of url (the token service's, keys included) on
// client, as it is set up. access_token must be a non-empty string of
// printable ASCII; expires_in counts when it is a number of seconds from 0 to
// 10 years, else the token lives 30 days. Throws SpeechTokenError for a reply
// without a usable token, HttpStatusError for a refused request, Error for
// anything else (no answer, not a JSON object) and Cancelled on a stop.
Session::AccessToken fetchSpeechToken(ServiceClient& client, const QString& url);

} // namespace quillory
