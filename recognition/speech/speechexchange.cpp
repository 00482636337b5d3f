/*
 * Sends one recording body to the speech service and turns its JSON reply into text, retrying
 * within the same call on two error codes. An access token is cached in m_token under m_mutex and
 * shared by every thread using the exchange. token() fills the cache through the Session, and
 * forget() drops a token from both the Session and the cache.
 */
#include "speech/speechexchange.h"

#include "cancel.h"
#include "net/jsonreply.h"
#include "net/replyfields.h"
#include "net/serviceclient.h"
#include "session.h"
#include "settings/settings.h"
#include "speech/speechservice.h"

#include <QIODevice>

#include <chrono>
#include <condition_variable>

namespace quillory {

namespace {

// The service's "too many requests at once" (3304) is waited out this often,
// starting with the first wait and doubling it.
constexpr int kBusyRetries = 3;
// Waits of 500, 1000 and 2000 ms; a fourth busy reply is reported as a failure.
constexpr std::chrono::milliseconds kFirstBusyWait{500};

const QString kErrNo = QStringLiteral("err_no");
const QString kErrMsg = QStringLiteral("err_msg");
const QString kTokenRefused = QStringLiteral("3302");
const QString kServiceBusy = QStringLiteral("3304");

void pauseFor(std::chrono::milliseconds wait, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies this local condition variable and the predicate is always false, so only
    // the timeout or a stop request ends the wait.
    woken.wait_for(lock, stop, wait, [] { return false; });
    throwIfCancelled(stop);
}

} // namespace

QString phraseSeparator(const Settings& settings)
{
    // English pieces are joined with a space, other languages with nothing.
    return settings.speech().language == SpeechLanguage::English ? QStringLiteral(" ") : QString();
}

SpeechExchange::SpeechExchange(const Settings& settings, Session& session, int rate)
    : m_settings(settings), m_session(session),
      m_contentType(QStringLiteral("audio/pcm; rate=%1").arg(rate)), m_rate(rate)
{
}

QString SpeechExchange::token(ServiceClient& client)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_token.isEmpty())
            return m_token;
    }
    // The fetch runs outside m_mutex, so a slow token request doesn't block threads that find
    // m_token already set.
    const QString token = m_session.accessToken(speechTokenUrl(m_settings), [&] {
        try {
            client.reset();
            return fetchSpeechToken(client, speechTokenUrl(m_settings));
        } catch (const Error& error) {
            // Fetch errors become TokenError, which recognizePieces passes on without naming a
            // piece.
            throw TokenError(error.message());
        }
    });
    std::lock_guard lock(m_mutex);
    m_token = token;
    return token;
}

void SpeechExchange::forget(const QString& token)
{
    m_session.forgetAccessToken(speechTokenUrl(m_settings), token);
    std::lock_guard lock(m_mutex);
    // Another thread may already have stored a newer token, so only the token passed in is
    // cleared.
    if (m_token == token)
        m_token.clear();
}

QString SpeechExchange::recognize(ServiceClient& client, QIODevice& body,
                                  const std::stop_token& stop)
{
    int busyRetries = 0;
    bool tokenRenewed = false;
    for (;;) {
        const QString current = token(client);
        client.setContentType(m_contentType);
        // Each attempt rewinds the body, so a retry sends the whole recording again.
        body.seek(0);
        const QByteArray reply = client.postStream(speechUrl(m_settings, current), body);
        const JsonDocument speechReply =
            parseObject(QString::fromUtf8(reply), QStringLiteral("语音识别的回复"));
        const JsonDocument::NodeId errNoNode = speechReply.member(kErrNo);
        const QString errNo =
            errNoNode == JsonDocument::kNone ? QString() : memberValue(speechReply, errNoNode);
        if (errNo == kServiceBusy && busyRetries < kBusyRetries) {
            pauseFor(kFirstBusyWait * (1 << busyRetries), stop);
            ++busyRetries;
            continue;
        }
        if (errNo == kTokenRefused && !tokenRenewed) {
            forget(current);
            // The token is renewed once; the same code a second time falls through to the failure
            // below.
            tokenRenewed = true;
            continue;
        }
        // A missing err_no or "0" counts as success; any other code, including busy after the
        // retries, is a failure.
        if (!errNo.isEmpty() && errNo != QLatin1String("0"))
            throw Error(QStringLiteral("语音识别服务报告失败（%1）。")
                            .arg(describeMembers(speechReply, {kErrNo, kErrMsg})));
        const JsonDocument::NodeId result = speechReply.member(QStringLiteral("result"));
        if (result == JsonDocument::kNone)
            throw Error(missingMemberMessage(speechReply, QStringLiteral("识别结果 result"),
                                             {kErrNo, kErrMsg}));
        // A result that is present but null is also a failure, naming err_no and err_msg when the
        // reply has them.
        if (speechReply.kind(result) == JsonDocument::Kind::Null) {
            const QString described = describeMembers(speechReply, {kErrNo, kErrMsg});
            throw Error(QStringLiteral("服务器的回复中识别结果 result 为 null%1。")
                            .arg(described.isEmpty() ? QString()
                                                     : QStringLiteral("（%1）").arg(described)));
        }
        return speechReply.plainText(result);
    }
}

} // namespace quillory
