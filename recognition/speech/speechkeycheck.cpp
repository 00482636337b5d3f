/*
 * Tries the configured speech keys by fetching one access token on a fresh client that uses the
 * settings' network options. The result becomes an outcome with a message: Accepted when a token
 * comes back, Refused when the service's own error words can be found, and Failed for anything
 * else.
 */
#include "speech/speechkeycheck.h"

#include "cancel.h"
#include "error.h"
#include "net/replyfields.h"
#include "net/serviceclient.h"
#include "speech/speechservice.h"

namespace quillory {

namespace {

const QStringList kErrorFields = {QStringLiteral("error"), QStringLiteral("error_description")};

// The service's own words in a reply body, or empty when it holds none.
QString serviceWords(const QString& body)
{
    try {
        // A body that is not JSON throws from parse and yields empty, so a 4xx page without error
        // members counts as Failed rather than Refused.
        return describeMembers(JsonDocument::parse(body), kErrorFields);
    } catch (const Error&) {
        return {};
    }
}

SpeechKeyCheck refused(const QString& words)
{
    return {SpeechKeyCheck::Outcome::Refused,
            QStringLiteral("服务未接受这组密钥：%1。").arg(words)};
}

} // namespace

SpeechKeyCheck checkSpeechKeys(const Settings& settings, std::stop_token stop)
{
    const Credentials& keys = settings.credentials();
    // Either key being empty ends the check here, before any client is made or any request is
    // sent.
    if (keys.speechApiKey.isEmpty() || keys.speechSecretKey.isEmpty())
        return {SpeechKeyCheck::Outcome::Failed,
                QStringLiteral("请先填写语音识别的 API Key 和 Secret Key。")};

    try {
        ServiceClient client(settings.network());
        client.setStopToken(stop);
        fetchSpeechToken(client, speechTokenUrl(settings));
        return {SpeechKeyCheck::Outcome::Accepted, QStringLiteral("服务接受了这组密钥。")};
    } catch (const SpeechTokenError& error) {
        // Non-empty words mean the service named its error. Without them, the token was absent or
        // unusable with no explanation, so the check counts as failed.
        if (!error.words().isEmpty())
            return refused(error.words());
        return {SpeechKeyCheck::Outcome::Failed, error.message()};
    } catch (const HttpStatusError& error) {
        // The service refuses unknown keys with a 4xx status and says why in the body.
        const QString words = serviceWords(QString::fromUtf8(error.body()));
        if (!words.isEmpty())
            return refused(words);
        return {SpeechKeyCheck::Outcome::Failed,
                QStringLiteral("无法检查密钥：%1").arg(error.message())};
    } catch (const Error& error) {
        return {SpeechKeyCheck::Outcome::Failed,
                QStringLiteral("无法连接令牌服务：%1").arg(error.message())};
    }
}

} // namespace quillory
