/*
 * Builds Settings from an INI file and the environment and turns base URLs and credentials into
 * request URLs. load picks the file (explicit path, then QUILLORY_CONFIG, then the default under
 * the generic config location), reads bases, credentials and network values when the file exists,
 * lets non-empty environment variables replace credentials, and then validates every base through
 * setEndpointBases. setEndpointBases and setCredentials both recompose the endpoints, so the URLs
 * carry the current keys. Invalid values throw SettingsError naming the key and its value.
 */
#include "settings.h"

#include "error.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace quillory {

namespace {

// Paths, query keys and their order are fixed; only the bases are settings.
constexpr auto kSpeechTokenPath = "/oauth/2.0/token";
constexpr auto kSpeechPath = "/server_api";
constexpr auto kSigningPath = "/hmac/getsha256.php";
constexpr auto kOcrPath = "/api/v1/ocr/general";
constexpr auto kCuid = "8913773";

const QString kDefaultSpeechToken = QStringLiteral("https://aip.baidubce.com");
const QString kDefaultSpeech = QStringLiteral("https://vop.baidu.com");
const QString kDefaultOcr = QStringLiteral("https://word.bj.baidubce.com");

// One row per credential: its key under [credentials], its environment variable, and the
// Credentials member it fills.
struct CredentialKey
{
    const char* iniKey;
    const char* envVar;
    QString Credentials::*field;
};

// Order matters: requireSpeechCredentials uses rows 0 and 1, requireCloudCredentials rows 2 and 3.
const CredentialKey kCredentialKeys[] = {
    {"speech_api_key", "QUILLORY_SPEECH_API_KEY", &Credentials::speechApiKey},
    {"speech_secret_key", "QUILLORY_SPEECH_SECRET_KEY", &Credentials::speechSecretKey},
    {"cloud_access_key", "QUILLORY_CLOUD_ACCESS_KEY", &Credentials::cloudAccessKey},
    {"cloud_secret_key", "QUILLORY_CLOUD_SECRET_KEY", &Credentials::cloudSecretKey},
};

// "scheme://host[:port]"; a trailing slash is forgiven.
QString checkedBase(const QString& key, QString value)
{
    value = value.trimmed();
    if (value.endsWith(u'/'))
        value.chop(1);
    // The host is a bracketed address literal or a name of letters, digits, dots and hyphens,
    // optionally followed by a port of one to five digits; any path fails.
    static const QRegularExpression form(
        QStringLiteral(R"(^https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!form.match(value).hasMatch())
        throw SettingsError(QStringLiteral("设置 [endpoints] %1 的值“%2”无效：应为 "
                                           "http://主机[:端口] 或 https://主机[:端口]，不带路径。")
                                .arg(key, value));
    return value;
}

// QSettings reads an unquoted value with commas as a list; we want the text.
QString iniString(const QSettings& ini, const QString& key)
{
    const QVariant raw = ini.value(key);
    // Example: an unquoted a,b is read as the list ["a", "b"] and joined back to "a,b".
    if (raw.userType() == QMetaType::QStringList)
        return raw.toStringList().join(u',');
    return raw.toString();
}

long positiveSeconds(const QSettings& ini, const char* key, long fallback)
{
    const QString name = QStringLiteral("network/") + QLatin1String(key);
    // An absent key keeps the fallback; a present but empty value fails toLong and throws.
    if (!ini.contains(name))
        return fallback;
    const QString raw = iniString(ini, name);
    bool ok = false;
    // Example: " 30 " gives 30; "0", "-5" and "1.5" throw.
    const long seconds = raw.trimmed().toLong(&ok);
    if (!ok || seconds <= 0)
        throw SettingsError(QStringLiteral("设置 [network] %1 的值“%2”无效：应为正整数（秒）。")
                                .arg(QLatin1String(key), raw));
    return seconds;
}

void requireCredential(const Credentials& credentials, int index)
{
    const CredentialKey& key = kCredentialKeys[index];
    if ((credentials.*key.field).isEmpty())
        throw SettingsError(
            QStringLiteral("缺少密钥 %1：请在设置文件的 [credentials] %1 中填写，"
                           "或设置环境变量 %2。")
                .arg(QLatin1String(key.iniKey), QLatin1String(key.envVar)));
}

} // namespace

QString percentEncode(const QString& value)
{
    // UTF-8 first, then every byte outside the unreserved set is percent-encoded, so a key holding
    // "&" or "=" cannot break the query.
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

Settings::Settings()
{
    // The defaults have no signing base, so signatures are built locally until one is configured.
    setEndpointBases(kDefaultSpeechToken, kDefaultSpeech, {}, kDefaultOcr);
}

QString Settings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quillory/quillory.ini");
}

Settings Settings::load(const QString& explicitPath)
{
    QString path = explicitPath;
    if (path.isEmpty())
        path = qEnvironmentVariable("QUILLORY_CONFIG");
    if (path.isEmpty())
        path = defaultPath();

    Settings settings;
    const QFileInfo info(path);
    // A missing file is not an error: the defaults and the environment remain.
    if (info.exists()) {
        if (!info.isFile() || !info.isReadable())
            throw SettingsError(QStringLiteral("无法读取设置文件“%1”。").arg(path));
        QSettings ini(path, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            throw SettingsError(QStringLiteral("设置文件“%1”格式有误。").arg(path));

        auto base = [&](const char* name, const QString& fallback) {
            const QString key = QStringLiteral("endpoints/") + name;
            // An absent key keeps the default; a present but empty value gives an empty base,
            // which checkedBase rejects for every base but signing.
            return ini.contains(key) ? iniString(ini, key) : fallback;
        };
        settings.m_speechTokenBase = base("speech_token", kDefaultSpeechToken);
        settings.m_speechBase = base("speech", kDefaultSpeech);
        settings.m_signingBase = base("signing", {});
        settings.m_ocrBase = base("ocr", kDefaultOcr);

        // Absent credential keys read as empty strings, replacing nothing but the empty defaults.
        for (const CredentialKey& key : kCredentialKeys)
            settings.m_credentials.*key.field =
                iniString(ini, QStringLiteral("credentials/") + QLatin1String(key.iniKey));

        settings.m_network.caFile = iniString(ini, QStringLiteral("network/ca_file"));
        settings.m_network.connectTimeout = positiveSeconds(ini, "connect_timeout", 15);
        settings.m_network.idleTimeout = positiveSeconds(ini, "idle_timeout", 60);
    }

    for (const CredentialKey& key : kCredentialKeys) {
        const QString fromEnv = qEnvironmentVariable(key.envVar);
        // Only a non-empty variable overrides the file, so setting one to empty does not clear a
        // key.
        if (!fromEnv.isEmpty())
            settings.m_credentials.*key.field = fromEnv;
    }

    // Bases read from the file are validated only here, after the environment credentials are in,
    // so composeEndpoints sees both.
    settings.setEndpointBases(settings.m_speechTokenBase, settings.m_speechBase,
                              settings.m_signingBase, settings.m_ocrBase);
    return settings;
}

void Settings::setEndpointBases(const QString& speechToken, const QString& speech,
                                const QString& signing, const QString& ocr)
{
    m_speechTokenBase = checkedBase(QStringLiteral("speech_token"), speechToken);
    m_speechBase = checkedBase(QStringLiteral("speech"), speech);
    // A blank signing base means none, which leaves signingUrl empty.
    m_signingBase = signing.trimmed().isEmpty() ? QString()
                                                : checkedBase(QStringLiteral("signing"), signing);
    m_ocrBase = checkedBase(QStringLiteral("ocr"), ocr);
    composeEndpoints();
}

void Settings::setCredentials(const Credentials& credentials)
{
    m_credentials = credentials;
    composeEndpoints();
}

void Settings::composeEndpoints()
{
    const Credentials& c = m_credentials;
    m_endpoints.speechTokenUrl = m_speechTokenBase + QLatin1String(kSpeechTokenPath) +
                                 QStringLiteral("?grant_type=client_credentials&client_id=") +
                                 percentEncode(c.speechApiKey) + QStringLiteral("&client_secret=") +
                                 percentEncode(c.speechSecretKey);
    // The URL ends with "token=" and no value, so the access token can be appended to it.
    m_endpoints.speechUrl = m_speechBase + QLatin1String(kSpeechPath) + QStringLiteral("?cuid=") +
                            QLatin1String(kCuid) + QStringLiteral("&token=");
    m_endpoints.signingUrl =
        m_signingBase.isEmpty()
            ? QString()
            : m_signingBase + QLatin1String(kSigningPath) + QStringLiteral("?access_key=") +
                  percentEncode(c.cloudAccessKey) + QStringLiteral("&secret_key=") +
                  percentEncode(c.cloudSecretKey);
    m_endpoints.ocrUrl = m_ocrBase + QLatin1String(kOcrPath);
}

void Settings::requireSpeechCredentials() const
{
    // Rows 0 and 1: the speech API key and secret key.
    requireCredential(m_credentials, 0);
    requireCredential(m_credentials, 1);
}

void Settings::requireCloudCredentials() const
{
    // Rows 2 and 3: the cloud access key and secret key.
    requireCredential(m_credentials, 2);
    requireCredential(m_credentials, 3);
}

} // namespace quillory
