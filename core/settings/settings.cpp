/*
 * Keeps every setting as text keyed by "section/name", starting from the table's defaults. load
 * finds the file and reads it through readSettingsFile, which first scans the raw bytes and then
 * reads the known keys through QSettings. Each value is validated and normalized by set; after
 * that, environment variables replace credentials. The accessors turn the texts into option
 * structs. Enum values come from positions in the choice tables, so each enum's order must follow
 * its table. writeSettingsFile makes the file owner-only before QSettings writes to it. Failures
 * are thrown as SettingsError or MissingKeyError.
 */
#include "settings/settings.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>

namespace quillory {

namespace {

// Each entry pairs a setting with a member of Credentials. The order matters: the speech checks
// use entries 0 and 1, and the cloud checks use entries 2 and 3.
const CredentialKey kCredentialKeys[] = {
    {keys::speechApiKey, &Credentials::speechApiKey},
    {keys::speechSecretKey, &Credentials::speechSecretKey},
    {keys::cloudAccessKey, &Credentials::cloudAccessKey},
    {keys::cloudSecretKey, &Credentials::cloudSecretKey},
};

// A settings file is small; a larger one is not a settings file.
constexpr qint64 kMaxFileBytes = 1 << 20;

// QSettings reads an unquoted value with commas as a list; we want the text.
QString iniString(const QSettings& ini, const QString& key)
{
    // A value such as a,b comes back as a list, which is joined again with ",".
    const QVariant raw = ini.value(key);
    if (raw.userType() == QMetaType::QStringList)
        return raw.toStringList().join(u',');
    return raw.toString();
}

std::optional<qsizetype> indexIn(const SettingKey& key, const QString& text)
{
    // The text is trimmed and lowercased before the comparison, so " Cloud " gives index 1 of the
    // engine choices. The caller casts the index to its enum.
    for (qsizetype i = 0; i < qsizetype(key.choices.size()); ++i)
        if (text.trimmed().toLower() == QLatin1String(key.choices[size_t(i)].value))
            return i;
    return std::nullopt;
}

void requireCredential(const Settings& settings, const CredentialKey& key)
{
    // A credential counts as missing only when its text is empty.
    if (!(settings.credentials().*key.field).isEmpty())
        return;
    const QString name = QLatin1String(key.setting.name);
    // A default-constructed Settings has no path, so the message names the file locate() would
    // use.
    throw MissingKeyError(
        QStringLiteral("缺少密钥 %1：请在窗口的“设置”中填写，或写入设置文件“%2”的 "
                       "[credentials] %1，或设置环境变量 %3。")
            .arg(name, settings.path().isEmpty() ? Settings::locate() : settings.path(),
                 QLatin1String(key.setting.envVar)),
        name);
}

// The bytes of the file, refused when they cannot be what the INI reader makes
// of them: invalid UTF-8, or a known key's value that the reader would cut at
// an unquoted ";" or change through a "\" escape the writer never writes.
QByteArray checkedFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError(QStringLiteral("无法读取设置文件“%1”。").arg(path));
    // One byte more than the limit is read, so a file of exactly 1 MiB (1048576 bytes) passes and
    // a larger one is noticed without being read whole.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        throw SettingsError(QStringLiteral("设置文件“%1”太大，不像是设置文件。").arg(path));
    QString section;
    // Mirrors the INI reader line by line. A "[...]" line sets the current section. Empty lines,
    // comment lines and lines without "=" are skipped, and only keys in the table are checked.
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            // Blanks inside the brackets are dropped: "[ speech ]" gives "speech".
            section = QString::fromUtf8(line.mid(1, line.size() - 2)).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || equals < 0)
            continue;
        const SettingKey* key =
            findSettingKey(section + u'/' + QString::fromUtf8(line.left(equals)).trimmed());
        if (!key)
            continue;
        const QByteArray value = line.mid(equals + 1).trimmed();
        // A stateless decoder checks this value alone. The decoded text is thrown away; only
        // hasError is used.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8(value));
        if (utf8.hasError())
            throw SettingsError(
                QStringLiteral("设置 [%1] %2 的值不是有效的 UTF-8 文字，请重新填写。")
                    .arg(QLatin1String(key->section), QLatin1String(key->name)));
        // The writer escapes only "\\" and '"'; any other escape is one a person
        // wrote meaning the characters themselves (C:\temp).
        const bool quoted = value.size() >= 2 && value.startsWith('"') && value.endsWith('"');
        // An unquoted ";" would end the value when the file is read: a;b is refused and "a;b" is
        // accepted.
        bool changed = !quoted && value.contains(';');
        // Each "\" must be followed by "\" or a double quote, and the pair is skipped as one unit.
        // C:\temp is refused because "t" follows, C:\\temp passes, and a "\" at the very end is
        // refused.
        for (qsizetype i = 0; i < value.size(); ++i)
            if (value[i] == '\\') {
                changed = changed || i + 1 == value.size() ||
                          (value[i + 1] != '\\' && value[i + 1] != '"');
                ++i;
            }
        if (changed)
            throw SettingsError(
                QStringLiteral("设置 [%1] %2 的值含有“;”或“\\”，设置文件会把它截断或改变："
                               "请用双引号把值括起来（值中的“\\”和“\"”写成“\\\\”和“\\\"”）。")
                    .arg(QLatin1String(key->section), QLatin1String(key->name)));
    }
    // The bytes are only inspected by the caller when the path is not a regular file; otherwise
    // QSettings reads the file again itself.
    return bytes;
}

} // namespace

std::span<const CredentialKey> credentialKeys()
{
    return kCredentialKeys;
}

QString speechLanguageName(SpeechLanguage language)
{
    // The enum's value is used as an index into kLanguageChoices, so SpeechLanguage must list its
    // values in the table's order.
    return QLatin1String(keys::speechLanguage.choices[size_t(language)].value);
}

std::optional<SpeechLanguage> speechLanguageFromName(const QString& name)
{
    const auto index = indexIn(keys::speechLanguage, name);
    return index ? std::optional(SpeechLanguage(*index)) : std::nullopt;
}

std::optional<PictureEngineChoice> pictureEngineFromName(const QString& name)
{
    const auto index = indexIn(keys::pictureEngine, name);
    return index ? std::optional(PictureEngineChoice(*index)) : std::nullopt;
}

std::optional<PictureLayout> pictureLayoutFromName(const QString& name)
{
    const auto index = indexIn(keys::pictureLayout, name);
    return index ? std::optional(PictureLayout(*index)) : std::nullopt;
}

Settings::Settings()
{
    // Every row gets its default, so text() finds an entry for each key in the table.
    for (const SettingKey* key : allSettingKeys())
        m_texts.insert(key->key(), QString::fromUtf8(key->defaultText));
}

QString Settings::text(const SettingKey& key) const
{
    return m_texts.value(key.key());
}

QMap<QString, QString> Settings::texts() const
{
    return m_texts;
}

void Settings::set(const SettingKey& key, const QString& text)
{
    // A bad value throws before anything is stored, so the earlier text stays. A good one is
    // stored normalized.
    const QString problem = checkSetting(key, text);
    if (!problem.isEmpty())
        throw SettingsError(problem);
    m_texts.insert(key.key(), normalizedSetting(key, text));
}

void Settings::setCredentials(const Credentials& credentials)
{
    // Credentials are checked one at a time, so when a later one throws, the ones before it are
    // already stored.
    for (const CredentialKey& key : kCredentialKeys) {
        const QString& value = credentials.*key.field;
        const QString problem = checkSetting(key.setting, value);
        if (!problem.isEmpty())
            throw SettingsError(problem);
        // Taken as it is: a key's blanks may be its own.
        m_texts.insert(key.setting.key(), value);
    }
}

Credentials Settings::credentials() const
{
    Credentials credentials;
    for (const CredentialKey& key : kCredentialKeys)
        credentials.*key.field = text(key.setting);
    return credentials;
}

NetworkOptions Settings::network() const
{
    // These texts are either defaults or passed checkSetting in set; environment overrides only
    // touch credentials, so the conversion gives a number within the row's range.
    return {text(keys::caFile), text(keys::connectTimeout).toLong(),
            text(keys::idleTimeout).toLong()};
}

SpeechOptions Settings::speech() const
{
    // cue_chars may be "", which toInt turns into 0, the automatic value.
    return {text(keys::pcmRate).toInt(),
            text(keys::maxPieceSeconds).toInt(),
            text(keys::parallel).toInt(),
            speechLanguageFromName(text(keys::speechLanguage)).value_or(SpeechLanguage::Mandarin),
            text(keys::cueSeconds).toInt(),
            text(keys::cueChars).toInt()};
}

PictureOptions Settings::picture() const
{
    // Toggles and true/false choices are stored exactly as "true" after checking, so a plain
    // comparison is enough. Unknown names fall back to Auto.
    return {pictureEngineFromName(text(keys::pictureEngine)).value_or(PictureEngineChoice::Auto),
            text(keys::keepLines) == QLatin1String("true"),
            text(keys::pdfText) == QLatin1String("true"),
            text(keys::pictureCodes) == QLatin1String("true"),
            pictureLayoutFromName(text(keys::pictureLayout)).value_or(PictureLayout::Auto),
            text(keys::maxCloudPages).toInt()};
}

LocalOcrOptions Settings::localOcr() const
{
    return {text(keys::localLanguages), text(keys::dataDir), text(keys::modelsDir)};
}

PictureEngineChoice Settings::pictureEngine() const
{
    // Auto resolves by the cloud keys: both filled gives Cloud; either one empty gives Local.
    const PictureEngineChoice chosen = picture().engine;
    if (chosen != PictureEngineChoice::Auto)
        return chosen;
    const Credentials keys = credentials();
    return keys.cloudAccessKey.isEmpty() || keys.cloudSecretKey.isEmpty()
               ? PictureEngineChoice::Local
               : PictureEngineChoice::Cloud;
}

QString Settings::defaultPath()
{
    // GenericConfigLocation is, for example, ~/.config on Linux.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quillory/quillory.ini");
}

QString Settings::locate(const QString& explicitPath)
{
    // The order is: the explicit path, then QUILLORY_CONFIG, then the default path.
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
    // Only a file that was named must exist. A missing default file leaves every setting at its
    // default.
    const bool named = !explicitPath.isEmpty() || !qEnvironmentVariableIsEmpty("QUILLORY_CONFIG");
    Settings settings;
    settings.m_path = path;
    if (named && !QFileInfo::exists(path))
        throw SettingsError(QStringLiteral("找不到设置文件“%1”（由 %2 指定）。")
                                .arg(path, explicitPath.isEmpty()
                                               ? QStringLiteral("环境变量 QUILLORY_CONFIG")
                                               : QStringLiteral("--config")));
    // readSettingsFile returns only keys from the table, so the lookup never gives null. The
    // values are applied in the map's key order, and the first bad one throws.
    const QMap<QString, QString> written = readSettingsFile(path);
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        settings.set(*findSettingKey(it.key()), it.value());

    // Only the four credential rows have envVar. An empty variable counts as unset, so it cannot
    // clear a key written in the file.
    for (const SettingKey* key : allSettingKeys()) {
        if (!key->envVar || qEnvironmentVariableIsEmpty(key->envVar))
            continue;
        const QString fromEnv = qEnvironmentVariable(key->envVar);
        // For a secret, checkSetting refuses only control characters, which is why the message
        // names them.
        if (!checkSetting(*key, fromEnv).isEmpty())
            throw SettingsError(QStringLiteral("环境变量 %1 含有控制字符（如换行），请重新设置。")
                                    .arg(QLatin1String(key->envVar)));
        // Taken as it is: a key's blanks may be its own.
        settings.m_texts.insert(key->key(), fromEnv);
    }
    return settings;
}

void Settings::requireSpeechCredentials() const
{
    // Entries 0 and 1 are the speech API and secret keys.
    requireCredential(*this, kCredentialKeys[0]);
    requireCredential(*this, kCredentialKeys[1]);
}

void Settings::requireCloudCredentials() const
{
    // Entries 2 and 3 are the cloud access and secret keys.
    requireCredential(*this, kCredentialKeys[2]);
    requireCredential(*this, kCredentialKeys[3]);
}

QMap<QString, QString> readSettingsFile(const QString& path)
{
    QMap<QString, QString> texts;
    const QFileInfo info(path);
    // A missing file is not an error; it gives no values.
    if (!info.exists())
        return texts;
    if (info.isDir() || !info.isReadable())
        throw SettingsError(QStringLiteral("无法读取设置文件“%1”。").arg(path));
    // The bytes are checked before QSettings parses them, so a value it would cut or change never
    // reaches set.
    const QByteArray bytes = checkedFileBytes(path);
    // A device such as /dev/null reads as what it holds: nothing.
    if (!info.isFile()) {
        // A device such as /dev/null is accepted only when it holds nothing but blanks; QSettings
        // is never used on it.
        if (bytes.trimmed().isEmpty())
            return texts;
        throw SettingsError(QStringLiteral("设置文件“%1”不是普通文件。").arg(path));
    }
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("设置文件“%1”格式有误。").arg(path));
    // Keys outside the table are ignored, and so are keys in sections the table does not know.
    for (const SettingKey* key : allSettingKeys())
        if (ini.contains(key->key()))
            texts.insert(key->key(), iniString(ini, key->key()));
    return texts;
}

void writeSettingsFile(const QString& path, const QMap<QString, QString>& texts,
                       const QStringList& remove)
{
    const QFileInfo info(path);
    const auto cannotWrite = [&](const QString& why) {
        return SettingsError(QStringLiteral("无法写入设置文件“%1”：%2").arg(path, why));
    };
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath()))
        throw cannotWrite(QStringLiteral("无法创建文件夹“%1”。").arg(info.absolutePath()));
    // Owner-only from the first byte: QSettings replaces the file through a
    // temporary copy that takes over the existing file's permissions.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!info.exists()) {
        QFile file(path);
        // NewOnly fails if the file appeared after the existence check, so a file made elsewhere
        // is never opened here.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
            throw cannotWrite(file.errorString());
    } else if (!info.isFile()) {
        throw cannotWrite(QStringLiteral("它不是普通文件。"));
    } else if (!QFile::setPermissions(path, ownerOnly)) {
        throw cannotWrite(QStringLiteral("无法设置文件权限。"));
    }

    QSettings ini(path, QSettings::IniFormat);
    // Values are set first and removals applied after, so a key that is both written and removed
    // ends up removed.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        ini.setValue(it.key(), it.value());
    for (const QString& key : remove)
        ini.remove(key);
    // Errors only show up after sync, so the status is read here rather than after each setValue.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw cannotWrite(ini.status() == QSettings::AccessError ? QStringLiteral("没有写入权限。")
                                                                 : QStringLiteral("格式有误。"));
}

} // namespace quillory
