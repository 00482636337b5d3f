/*
 * Builds the token and recognition URLs from the settings' bases, and fetches and checks an access
 * token. fetchSpeechToken parses the reply as a JSON object, gathers the service's error members,
 * requires access_token to be a usable string and takes the token's lifetime from expires_in.
 * speechUrl then embeds that token, percent-encoded, together with the language's model number.
 */
#include "speech/speechservice.h"

#include "net/jsonreply.h"
#include "net/percentencoding.h"
#include "net/replyfields.h"
#include "net/serviceclient.h"
#include "settings/settings.h"

#include <cmath>

namespace quillory {

namespace {

// Paths, query keys and their order are fixed; only the bases are settings.
constexpr auto kSpeechTokenPath = "/oauth/2.0/token";
constexpr auto kSpeechPath = "/server_api";
// Sent unchanged as cuid in every recognition URL.
constexpr auto kCuid = "8913773";

// The service's model number (dev_pid) for a language.
int speechDevPid(SpeechLanguage language)
{
    // Mandarin breaks out to the fallback below, as does any value outside the listed enumerators.
    // speechUrl never asks for Mandarin's number, since Mandarin URLs carry no dev_pid.
    switch (language) {
    case SpeechLanguage::English:
        return 1737;
    case SpeechLanguage::Cantonese:
        return 1637;
    case SpeechLanguage::Sichuanese:
        return 1837;
    case SpeechLanguage::FarField:
        return 1936;
    case SpeechLanguage::Mandarin:
        break;
    }
    return 1537;
}

// The service's documented lifetime, for a reply that does not say.
constexpr std::chrono::seconds kDefaultLifetime{30LL * 24 * 3600};
// Longer is taken for a lie; it also keeps the cache's clock from overflowing.
constexpr double kLongestLifetimeSeconds = 10.0 * 366 * 24 * 3600;

const QStringList kErrorFields = {QStringLiteral("error"), QStringLiteral("error_description")};

// Why a token value cannot be used, or empty when it can.
QString tokenFault(const JsonDocument& reply, JsonDocument::NodeId node)
{
    // Only a string gets past the switch. Each other kind returns a phrase that fetchSpeechToken
    // puts inside its message's parentheses.
    switch (reply.kind(node)) {
    case JsonDocument::Kind::String:
        break;
    case JsonDocument::Kind::Null:
        return QStringLiteral("null");
    case JsonDocument::Kind::True:
    case JsonDocument::Kind::False:
        return QStringLiteral("是布尔值");
    case JsonDocument::Kind::Number:
        return QStringLiteral("是数字");
    case JsonDocument::Kind::Array:
        return QStringLiteral("是数组");
    case JsonDocument::Kind::Object:
        return QStringLiteral("是对象");
    }
    const QString value = reply.plainText(node);
    if (value.isEmpty())
        return QStringLiteral("为空");
    // Every character must lie in 0x20–0x7e, space included: a newline (0x0a) or é (0xe9) rejects
    // the token.
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return QStringLiteral("含有可打印 ASCII 以外的字符");
    return {};
}

std::chrono::seconds lifetimeOf(const JsonDocument& reply)
{
    const JsonDocument::NodeId node = reply.member(QStringLiteral("expires_in"));
    // A missing member, or a non-number such as the string "2592000", falls back to 30 days.
    if (node == JsonDocument::kNone || reply.kind(node) != JsonDocument::Kind::Number)
        return kDefaultLifetime;
    bool ok = false;
    const double seconds = reply.plainText(node).toDouble(&ok);
    // The cap is 10 × 366 × 86400 = 316,224,000 s. NaN, infinity, negative values and anything
    // above the cap also give 30 days.
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kLongestLifetimeSeconds)
        return kDefaultLifetime;
    // The cast drops any fraction: 86399.9 becomes 86399 s.
    return std::chrono::seconds(qint64(seconds));
}

} // namespace

// The keys are percent-encoded, so a key holding & or = stays a single query value. The order of
// the query members is fixed.
QString speechTokenUrl(const Settings& settings)
{
    const Credentials keys = settings.credentials();
    return settings.speechTokenBase() + QLatin1String(kSpeechTokenPath) +
           QStringLiteral("?grant_type=client_credentials&client_id=") +
           percentEncode(keys.speechApiKey) + QStringLiteral("&client_secret=") +
           percentEncode(keys.speechSecretKey);
}

QString speechUrl(const Settings& settings, const QString& token)
{
    // The token comes from outside: encoded, it cannot change the URL's shape.
    QString url = settings.speechBase() + QLatin1String(kSpeechPath) + QStringLiteral("?cuid=") +
                  QLatin1String(kCuid) + QStringLiteral("&token=") + percentEncode(token);
    const SpeechLanguage language = settings.speech().language;
    // Mandarin URLs carry no dev_pid at all.
    if (language != SpeechLanguage::Mandarin)
        url += QStringLiteral("&dev_pid=%1").arg(speechDevPid(language));
    return url;
}

SpeechTokenError::SpeechTokenError(const QString& message, QString words)
    : Error(message), m_words(std::move(words))
{
}

Session::AccessToken fetchSpeechToken(ServiceClient& client, const QString& url)
{
    const JsonDocument reply = parseObject(client.getText(url), QStringLiteral("访问令牌的回复"));
    // The error members are gathered before the token checks, so both throws below carry the
    // service's error words, which are empty when the reply has none.
    const QString words = describeMembers(reply, kErrorFields);
    const JsonDocument::NodeId token = reply.member(QStringLiteral("access_token"));
    if (token == JsonDocument::kNone)
        throw SpeechTokenError(
            missingMemberMessage(reply, QStringLiteral("访问令牌 access_token"), kErrorFields),
            words);
    const QString fault = tokenFault(reply, token);
    if (!fault.isEmpty())
        throw SpeechTokenError(
            QStringLiteral("服务器的回复中访问令牌 access_token 无效（%1）%2。")
                .arg(fault, words.isEmpty() ? QString() : QStringLiteral("：") + words),
            words);
    return {reply.plainText(token), lifetimeOf(reply)};
}

} // namespace quillory
