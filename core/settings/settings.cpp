#include "settings/settings.h"

#include "error.h"
#include "net/percentencoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace quillory {

namespace {

// Paths, query keys and their order are fixed; only the bases are settings.
constexpr auto kSpeechTokenPath = "/oauth/2.0/token";
constexpr auto kSpeechPath = "/server_api";
constexpr auto kSigningPath = "/hmac/getsha256.php";
constexpr auto kCuid = "8913773";

const QString kDefaultSpeechToken = QStringLiteral("https://aip.baidubce.com");
const QString kDefaultSpeech = QStringLiteral("https://vop.baidu.com");
const QString kDefaultOcr = QStringLiteral("https://word.bj.baidubce.com");

const CredentialKey kCredentialKeys[] = {
    {"speech_api_key", "QUILLORY_SPEECH_API_KEY", &Credentials::speechApiKey},
    {"speech_secret_key", "QUILLORY_SPEECH_SECRET_KEY", &Credentials::speechSecretKey},
    {"cloud_access_key", "QUILLORY_CLOUD_ACCESS_KEY", &Credentials::cloudAccessKey},
    {"cloud_secret_key", "QUILLORY_CLOUD_SECRET_KEY", &Credentials::cloudSecretKey},
};

bool hasControlCharacter(const QString& value)
{
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// "scheme://host[:port]"; a trailing slash is forgiven. The problem, or empty.
QString baseProblem(const QString& key, QString value)
{
    value = value.trimmed();
    if (value.endsWith(u'/'))
        value.chop(1);
    static const QRegularExpression form(
        QStringLiteral(R"(^https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:([0-9]{1,5}))?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(value);
    if (!match.hasMatch() ||
        (match.hasCaptured(3) &&
         (match.captured(3).toInt() < 1 || match.captured(3).toInt() > 65535)) ||
        hasControlCharacter(value))
        return QStringLiteral("设置 [endpoints] %1 的值“%2”无效：应为 http://主机[:端口] 或 "
                              "https://主机[:端口]（端口 1–65535），不带路径。")
            .arg(key, value);
    return {};
}

QString checkedBase(const QString& key, QString value)
{
    const QString problem = baseProblem(key, value);
    if (!problem.isEmpty())
        throw SettingsError(problem);
    value = value.trimmed();
    if (value.endsWith(u'/'))
        value.chop(1);
    return value;
}

// QSettings reads an unquoted value with commas as a list; we want the text.
QString iniString(const QSettings& ini, const QString& key)
{
    const QVariant raw = ini.value(key);
    if (raw.userType() == QMetaType::QStringList)
        return raw.toStringList().join(u',');
    return raw.toString();
}

// A whole number within [low, high], or nullopt.
std::optional<long> numberIn(const QString& raw, long low, long high)
{
    bool ok = false;
    const long number = raw.trimmed().toLong(&ok);
    if (!ok || number < low || number > high)
        return std::nullopt;
    return number;
}

QString rangeProblem(const QString& key, const QString& value, long low, long high,
                     const QString& unit)
{
    if (numberIn(value, low, high))
        return {};
    return QStringLiteral("设置 [%1] %2 的值“%3”无效：应为 %4 到 %5 之间的整数%6。")
        .arg(key.section(u'/', 0, 0), key.section(u'/', 1), value)
        .arg(low)
        .arg(high)
        .arg(unit);
}

QString choiceProblem(const QString& key, const QString& value, const QStringList& choices)
{
    if (choices.contains(value.trimmed()))
        return {};
    return QStringLiteral("设置 [%1] %2 的值“%3”无效：应为 %4 之一。")
        .arg(key.section(u'/', 0, 0), key.section(u'/', 1), value,
             choices.join(QStringLiteral("、")));
}

const QStringList kLanguageNames = {QStringLiteral("mandarin"), QStringLiteral("english"),
                                    QStringLiteral("cantonese"), QStringLiteral("sichuanese"),
                                    QStringLiteral("farfield")};
const QStringList kEngineNames = {QStringLiteral("auto"), QStringLiteral("cloud"),
                                  QStringLiteral("local")};
const QStringList kBooleanNames = {QStringLiteral("true"), QStringLiteral("false")};

void requireCredential(const Credentials& credentials, const QString& path, int index)
{
    const CredentialKey& key = kCredentialKeys[index];
    if (!(credentials.*key.field).isEmpty())
        return;
    const QString name = QLatin1String(key.iniKey);
    throw MissingKeyError(
        QStringLiteral("缺少密钥 %1：请在窗口的“设置”中填写，或写入设置文件“%2”的 "
                       "[credentials] %1，或设置环境变量 %3。")
            .arg(name, path.isEmpty() ? Settings::locate() : path, QLatin1String(key.envVar)),
        name);
}

} // namespace

std::span<const CredentialKey> credentialKeys()
{
    return kCredentialKeys;
}

QString percentEncode(const QString& value)
{
    return QString::fromLatin1(kUriEncoder.encode(value.toUtf8()));
}

QString checkSetting(const QString& key, const QString& value)
{
    if (key.startsWith(QLatin1String("endpoints/"))) {
        const QString name = key.mid(10);
        if (name == QLatin1String("signing") && value.trimmed().isEmpty())
            return {};
        return baseProblem(name, value);
    }
    if (key.startsWith(QLatin1String("credentials/"))) {
        if (hasControlCharacter(value))
            return QStringLiteral("设置 [credentials] %1 含有控制字符（如换行），请重新填写。")
                .arg(key.mid(12));
        return {};
    }
    if (key == QLatin1String("network/connect_timeout") ||
        key == QLatin1String("network/idle_timeout"))
        return rangeProblem(key, value, 1, 3600, QStringLiteral("（秒）"));
    if (key == QLatin1String("speech/pcm_rate"))
        return choiceProblem(key, value, {QStringLiteral("8000"), QStringLiteral("16000")});
    if (key == QLatin1String("speech/max_piece_seconds"))
        return rangeProblem(key, value, 0, 60, QStringLiteral("（秒，0 表示不切分）"));
    if (key == QLatin1String("speech/parallel"))
        return rangeProblem(key, value, 1, 8, QString());
    if (key == QLatin1String("speech/language"))
        return choiceProblem(key, value, kLanguageNames);
    if (key == QLatin1String("picture/engine"))
        return choiceProblem(key, value, kEngineNames);
    if (key == QLatin1String("picture/keep_lines"))
        return choiceProblem(key, value, kBooleanNames);
    if (key == QLatin1String("local/languages")) {
        static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]+(\\+[A-Za-z0-9_]+)*$"));
        if (form.match(value.trimmed()).hasMatch())
            return {};
        return QStringLiteral("设置 [local] languages 的值“%1”无效：应为以“+”连接的语言名，"
                              "如 chi_sim+eng。")
            .arg(value);
    }
    if (key == QLatin1String("network/ca_file") || key == QLatin1String("local/data_dir")) {
        if (hasControlCharacter(value))
            return QStringLiteral("设置 [%1] %2 含有控制字符。")
                .arg(key.section(u'/', 0, 0), key.section(u'/', 1));
        return {};
    }
    return {};
}

QString speechLanguageName(SpeechLanguage language)
{
    return kLanguageNames.value(int(language));
}

std::optional<SpeechLanguage> speechLanguageFromName(const QString& name)
{
    const qsizetype index = kLanguageNames.indexOf(name.trimmed().toLower());
    if (index < 0)
        return std::nullopt;
    return SpeechLanguage(index);
}

int speechDevPid(SpeechLanguage language)
{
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

std::optional<PictureEngineChoice> pictureEngineFromName(const QString& name)
{
    const qsizetype index = kEngineNames.indexOf(name.trimmed().toLower());
    if (index < 0)
        return std::nullopt;
    return PictureEngineChoice(index);
}

PictureEngineChoice Settings::pictureEngine() const
{
    if (m_picture.engine != PictureEngineChoice::Auto)
        return m_picture.engine;
    return m_credentials.cloudAccessKey.isEmpty() || m_credentials.cloudSecretKey.isEmpty()
               ? PictureEngineChoice::Local
               : PictureEngineChoice::Cloud;
}

Settings::Settings()
{
    setEndpointBases(kDefaultSpeechToken, kDefaultSpeech, {}, kDefaultOcr);
}

QString Settings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quillory/quillory.ini");
}

QString Settings::locate(const QString& explicitPath)
{
    QString path = explicitPath;
    if (path.isEmpty())
        path = qEnvironmentVariable("QUILLORY_CONFIG");
    if (path.isEmpty())
        path = defaultPath();
    return path;
}

Settings Settings::load(const QString& explicitPath)
{
    const QString path = locate(explicitPath);
    Settings settings;
    settings.m_path = path;
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isFile() || !info.isReadable())
            throw SettingsError(QStringLiteral("无法读取设置文件“%1”。").arg(path));
        QSettings ini(path, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            throw SettingsError(QStringLiteral("设置文件“%1”格式有误。").arg(path));

        // Every value is checked as the settings dialog checks it; a missing
        // one is the default's text.
        const QMap<QString, QString> defaults = settingTexts(Settings());
        auto value = [&](const QString& name) {
            if (!ini.contains(name))
                return defaults.value(name);
            const QString text = iniString(ini, name);
            const QString problem = checkSetting(name, text);
            if (!problem.isEmpty())
                throw SettingsError(problem);
            return text.trimmed();
        };
        settings.m_speechTokenBase = value(QStringLiteral("endpoints/speech_token"));
        settings.m_speechBase = value(QStringLiteral("endpoints/speech"));
        settings.m_signingBase = value(QStringLiteral("endpoints/signing"));
        settings.m_ocrBase = value(QStringLiteral("endpoints/ocr"));

        for (const CredentialKey& key : kCredentialKeys)
            settings.m_credentials.*key.field =
                value(QStringLiteral("credentials/") + QLatin1String(key.iniKey));

        NetworkOptions& network = settings.m_network;
        network.caFile = value(QStringLiteral("network/ca_file"));
        network.connectTimeout = value(QStringLiteral("network/connect_timeout")).toLong();
        network.idleTimeout = value(QStringLiteral("network/idle_timeout")).toLong();

        SpeechOptions& speech = settings.m_speech;
        speech.pcmRate = value(QStringLiteral("speech/pcm_rate")).toInt();
        speech.maxPieceSeconds = value(QStringLiteral("speech/max_piece_seconds")).toInt();
        speech.parallel = value(QStringLiteral("speech/parallel")).toInt();
        speech.language = *speechLanguageFromName(value(QStringLiteral("speech/language")));

        PictureOptions& picture = settings.m_picture;
        picture.engine = *pictureEngineFromName(value(QStringLiteral("picture/engine")));
        picture.keepLines = value(QStringLiteral("picture/keep_lines")) == QLatin1String("true");

        settings.m_local.languages = value(QStringLiteral("local/languages"));
        settings.m_local.dataDir = value(QStringLiteral("local/data_dir"));
    }

    for (const CredentialKey& key : kCredentialKeys) {
        const QString fromEnv = qEnvironmentVariable(key.envVar);
        if (fromEnv.isEmpty())
            continue;
        const QString problem =
            checkSetting(QStringLiteral("credentials/") + QLatin1String(key.iniKey), fromEnv);
        if (!problem.isEmpty())
            throw SettingsError(QStringLiteral("环境变量 %1 含有控制字符（如换行），请重新设置。")
                                    .arg(QLatin1String(key.envVar)));
        settings.m_credentials.*key.field = fromEnv;
    }

    settings.setEndpointBases(settings.m_speechTokenBase, settings.m_speechBase,
                              settings.m_signingBase, settings.m_ocrBase);
    return settings;
}

void Settings::setEndpointBases(const QString& speechToken, const QString& speech,
                                const QString& signing, const QString& ocr)
{
    m_speechTokenBase = checkedBase(QStringLiteral("speech_token"), speechToken);
    m_speechBase = checkedBase(QStringLiteral("speech"), speech);
    m_signingBase =
        signing.trimmed().isEmpty() ? QString() : checkedBase(QStringLiteral("signing"), signing);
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
    requireCredential(m_credentials, m_path, 0);
    requireCredential(m_credentials, m_path, 1);
}

void Settings::requireCloudCredentials() const
{
    requireCredential(m_credentials, m_path, 2);
    requireCredential(m_credentials, m_path, 3);
}

QMap<QString, QString> settingTexts(const Settings& settings)
{
    QMap<QString, QString> texts;
    texts.insert(QStringLiteral("endpoints/speech_token"), settings.speechTokenBase());
    texts.insert(QStringLiteral("endpoints/speech"), settings.speechBase());
    texts.insert(QStringLiteral("endpoints/signing"), settings.signingBase());
    texts.insert(QStringLiteral("endpoints/ocr"), settings.ocrBase());
    for (const CredentialKey& key : kCredentialKeys)
        texts.insert(QStringLiteral("credentials/") + QLatin1String(key.iniKey),
                     settings.credentials().*key.field);
    const NetworkOptions& network = settings.network();
    texts.insert(QStringLiteral("network/ca_file"), network.caFile);
    texts.insert(QStringLiteral("network/connect_timeout"),
                 QString::number(network.connectTimeout));
    texts.insert(QStringLiteral("network/idle_timeout"), QString::number(network.idleTimeout));
    const SpeechOptions& speech = settings.speech();
    texts.insert(QStringLiteral("speech/pcm_rate"), QString::number(speech.pcmRate));
    texts.insert(QStringLiteral("speech/max_piece_seconds"),
                 QString::number(speech.maxPieceSeconds));
    texts.insert(QStringLiteral("speech/parallel"), QString::number(speech.parallel));
    texts.insert(QStringLiteral("speech/language"), speechLanguageName(speech.language));
    texts.insert(QStringLiteral("picture/engine"),
                 kEngineNames.value(int(settings.picture().engine)));
    texts.insert(QStringLiteral("picture/keep_lines"),
                 settings.picture().keepLines ? QStringLiteral("true") : QStringLiteral("false"));
    texts.insert(QStringLiteral("local/languages"), settings.localOcr().languages);
    texts.insert(QStringLiteral("local/data_dir"), settings.localOcr().dataDir);
    return texts;
}

QMap<QString, QString> readSettingTexts(const QString& path)
{
    QMap<QString, QString> texts;
    const QFileInfo info(path);
    if (!info.exists())
        return texts;
    if (!info.isFile() || !info.isReadable())
        throw SettingsError(QStringLiteral("无法读取设置文件“%1”。").arg(path));
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("设置文件“%1”格式有误。").arg(path));
    const QStringList known = settingTexts(Settings()).keys();
    for (const QString& key : known)
        if (ini.contains(key))
            texts.insert(key, iniString(ini, key));
    return texts;
}

void writeSettingTexts(const QString& path, const QMap<QString, QString>& texts,
                       const QStringList& remove)
{
    const QFileInfo info(path);
    const auto cannotWrite = [&](const QString& why) {
        return SettingsError(QStringLiteral("无法写入设置文件“%1”：%2").arg(path, why));
    };
    if (!QDir().mkpath(info.absolutePath()))
        throw cannotWrite(QStringLiteral("无法创建文件夹“%1”。").arg(info.absolutePath()));
    // Owner-only from the first byte: QSettings replaces the file through a
    // temporary copy that takes over the existing file's permissions.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
            throw cannotWrite(file.errorString());
    } else if (!info.isFile()) {
        throw cannotWrite(QStringLiteral("它不是普通文件。"));
    } else if (!QFile::setPermissions(path, ownerOnly)) {
        throw cannotWrite(QStringLiteral("无法设置文件权限。"));
    }

    QSettings ini(path, QSettings::IniFormat);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        ini.setValue(it.key(), it.value());
    for (const QString& key : remove)
        ini.remove(key);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw cannotWrite(ini.status() == QSettings::AccessError ? QStringLiteral("没有写入权限。")
                                                                 : QStringLiteral("格式有误。"));
}

} // namespace quillory
