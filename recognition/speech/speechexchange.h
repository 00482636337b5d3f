#pragma once

#include <QString>
#include <memory>
#include <stop_token>

class QIODevice;

namespace quillory {

class ServiceClient;
class Session;
class Settings;

// One exchange with the speech service, as each piece of a recording goes: in
// the settings' language, with the session's access token (fetched when it has
// none, fetched anew once when the service refuses it, 3302), and asked again
// after 0.5, 1 and 2 s while the service is busy (3304). Thread-safe: pieces
// on several clients may share one exchange. settings and session must
// outlive it.
class SpeechExchange
{
public:
    // rate: samples per second of every body sent.
    SpeechExchange(const Settings& settings, Session& session, int rate);
    ~SpeechExchange();
    SpeechExchange(const SpeechExchange&) = delete;
    SpeechExchange& operator=(const SpeechExchange&) = delete;

    // What goes between the texts of consecutive pieces: a blank for English.
    QString separator() const;
    // Sends body (16-bit mono samples) from its start and returns the text.
    // Throws Error with the service's words (a token that cannot be had
    // included) and Cancelled when stop is requested.
    QString recognize(ServiceClient& client, QIODevice& body, const std::stop_token& stop);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillory
