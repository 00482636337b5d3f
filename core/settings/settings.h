#pragma once

#include "error.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>

namespace quillory {

// The OCR endpoint's path: part of its URL and of what a request signature covers.
inline constexpr char kOcrPath[] = "/api/v1/ocr/general";

// How the service client reaches the services.
struct NetworkOptions
{
    QString caFile;           // PEM bundle trusted besides the system's store
    long connectTimeout = 15; // seconds
    long idleTimeout = 60;    // seconds with no byte moving before an exchange fails
};

// The endpoint URLs, composed once from the settings. The speech URL ends with
// "token=" and is completed with the access token at run time. signingUrl is
// empty when no signing service is configured: requests are then signed here.
struct Endpoints
{
    QString speechTokenUrl;
    QString speechUrl;
    QString signingUrl;
    QString ocrUrl;
};

// The speech models the service offers, chosen by [speech] language.
enum class SpeechLanguage { Mandarin, English, Cantonese, Sichuanese, FarField };

struct SpeechOptions
{
    int pcmRate = 8000;       // samples per second of a raw .pcm recording: 8000 or 16000
    int maxPieceSeconds = 60; // longer recordings are cut; 0 never cuts
    int parallel = 2;         // exchanges at once, 1 to 8
    SpeechLanguage language = SpeechLanguage::Mandarin;
};

// Which engine recognises pictures: the cloud when both cloud keys are set, else
// the local one (Auto), or one of them always.
enum class PictureEngineChoice { Auto, Cloud, Local };

struct PictureOptions
{
    PictureEngineChoice engine = PictureEngineChoice::Auto;
    bool keepLines = false; // one recognised line per line, instead of lines joined by a blank
};

struct LocalOcrOptions
{
    QString languages = QStringLiteral("chi_sim+eng");
    QString dataDir; // empty: the engine's own default folder
};

struct Credentials
{
    QString speechApiKey;
    QString speechSecretKey;
    QString cloudAccessKey;
    QString cloudSecretKey;
};

// A key's names: in the INI file's [credentials] section (and the keyring), in
// the environment, and its place in Credentials.
struct CredentialKey
{
    const char* iniKey;
    const char* envVar;
    QString Credentials::*field;
};
// The four keys: speech API, speech secret, cloud access, cloud secret.
std::span<const CredentialKey> credentialKeys();

// A key a recognition needs is missing. iniKey() names it ("speech_api_key"),
// so the window can lead the user to it.
class MissingKeyError : public SettingsError
{
public:
    MissingKeyError(const QString& message, const QString& iniKey)
        : SettingsError(message), m_iniKey(iniKey)
    {
    }
    const QString& iniKey() const { return m_iniKey; }

private:
    QString m_iniKey;
};

// Endpoints, keys and network options, read from an INI file with the keys
// overridable from the environment.
class Settings
{
public:
    // Defaults only: no file, no environment.
    Settings();

    // Reads the file at explicitPath, else at $QUILLORY_CONFIG, else the user's
    // quillory/quillory.ini; a missing file means all defaults. Credentials from
    // the environment override the file. Throws SettingsError on a bad value.
    static Settings load(const QString& explicitPath = {});
    static QString defaultPath();
    // The file load() reads for explicitPath.
    static QString locate(const QString& explicitPath = {});

    // Setters recompose the endpoint URLs.
    void setEndpointBases(const QString& speechToken, const QString& speech, const QString& signing,
                          const QString& ocr);
    void setCredentials(const Credentials& credentials);
    void setNetwork(const NetworkOptions& network) { m_network = network; }
    void setSpeech(const SpeechOptions& speech) { m_speech = speech; }
    void setPicture(const PictureOptions& picture) { m_picture = picture; }
    void setLocalOcr(const LocalOcrOptions& local) { m_local = local; }

    const Endpoints& endpoints() const { return m_endpoints; }
    const Credentials& credentials() const { return m_credentials; }
    const NetworkOptions& network() const { return m_network; }
    const SpeechOptions& speech() const { return m_speech; }
    const PictureOptions& picture() const { return m_picture; }
    const LocalOcrOptions& localOcr() const { return m_local; }
    // The file the settings were read from (or would be: it may not exist);
    // empty for defaults that were not loaded.
    const QString& path() const { return m_path; }

    // The engine that recognises pictures: Auto resolved by the cloud keys.
    PictureEngineChoice pictureEngine() const;

    // The base URL ("scheme://host[:port]") of the OCR endpoint, for the signer.
    const QString& ocrBase() const { return m_ocrBase; }
    const QString& speechTokenBase() const { return m_speechTokenBase; }
    const QString& speechBase() const { return m_speechBase; }
    // Empty when requests are signed here.
    const QString& signingBase() const { return m_signingBase; }

    // Throw a MissingKeyError naming the settings file, the INI key and the
    // environment variable of the first missing key a recognition needs.
    void requireSpeechCredentials() const;
    void requireCloudCredentials() const;

private:
    void composeEndpoints();

    QString m_speechTokenBase, m_speechBase, m_signingBase, m_ocrBase;
    Credentials m_credentials;
    NetworkOptions m_network;
    SpeechOptions m_speech;
    PictureOptions m_picture;
    LocalOcrOptions m_local;
    QString m_path;
    Endpoints m_endpoints;
};

// The problem with value for the INI key "section/name", as the loader would
// report it, or an empty text when the value is good. Unknown keys are good.
QString checkSetting(const QString& key, const QString& value);

// Every setting, keys included, as the INI file writes it, by "section/name".
// Those of Settings() are the defaults; its keys are every key the loader reads.
QMap<QString, QString> settingTexts(const Settings& settings);

// The texts the INI file at path holds for the keys the loader reads, as
// written (unchecked); absent keys are left out. A missing file holds none.
// Throws SettingsError when the file cannot be read.
QMap<QString, QString> readSettingTexts(const QString& path);

// Writes texts into the INI file at path and removes the keys named in remove;
// every other key and section stays as it was. The file may hold keys, so it is
// readable by its owner only: a new one is created so before anything is
// written, an existing one is restricted so. Throws SettingsError on failure.
void writeSettingTexts(const QString& path, const QMap<QString, QString>& texts,
                       const QStringList& remove = {});

// Names as written in the settings and on the command line.
QString speechLanguageName(SpeechLanguage language);
std::optional<SpeechLanguage> speechLanguageFromName(const QString& name);
// The service's model number (dev_pid) for a language.
int speechDevPid(SpeechLanguage language);
std::optional<PictureEngineChoice> pictureEngineFromName(const QString& name);

// Percent-encodes a value for a URL query: everything but A-Z a-z 0-9 - . _ ~
// becomes %XX (upper case) of its UTF-8 bytes, so no value can change the
// shape of the URL it goes into.
QString percentEncode(const QString& value);

} // namespace quillory
