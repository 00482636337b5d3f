#pragma once

#include "error.h"

#include <QString>
#include <mutex>
#include <stop_token>

class QIODevice;

namespace quillory {

class ServiceClient;
class Session;
class Settings;

// What the person is told while a recording is recognised, and before the
// service's words when a piece of it fails.
inline const QString kStatusSpeech = QStringLiteral("音频识别中...");
inline const QString kSpeechUploadFailedPrefix = QStringLiteral("提交音频到服务器出现问题: ");

// What goes between two pieces' or phrases' texts in running text: a blank
// for English, nothing for the Chinese languages.
QString phraseSeparator(const Settings& settings);

// The token could not be had: no piece failed, so it goes to the default
// error report.
class TokenError : public Error
{
public:
    using Error::Error;
};

// The exchanges of one recording (or one dictation) with the speech service,
// each piece as one exchange: in the settings' language, with the session's
// access token (fetched when it has none, fetched anew once when the service
// refuses it, 3302), and asked again after 0.5, 1 and 2 s while the service is
// busy (3304). Thread-safe: pieces on several clients may share one exchange.
// settings and session must outlive it.
class SpeechExchange
{
public:
    // rate: samples per second of every body sent.
    SpeechExchange(const Settings& settings, Session& session, int rate);
    SpeechExchange(const SpeechExchange&) = delete;
    SpeechExchange& operator=(const SpeechExchange&) = delete;

    int rate() const { return m_rate; }

    // The token for this recording: the session's, fetched on client (reset
    // first) when it has none. Once had, every piece uses it, however soon it
    // expires, until the service refuses it. Throws TokenError.
    QString token(ServiceClient& client);

    // Sends body (16-bit mono samples) from its start and returns the text.
    // Throws Error with the service's words for a failed piece, TokenError
    // when no token can be had, and Cancelled when stop is requested.
    QString recognize(ServiceClient& client, QIODevice& body, const std::stop_token& stop);

private:
    void forget(const QString& token);

    const Settings& m_settings;
    Session& m_session;
    const QString m_contentType;
    const int m_rate;
    std::mutex m_mutex;
    QString m_token;
};

} // namespace quillory
