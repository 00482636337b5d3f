#pragma once

#include "cues.h"
#include "error.h"
#include "settings/settingkeys.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>

namespace quillory {

// The service name the keys are stored under in the desktop's keyring.
inline const QString kKeyringService = QStringLiteral("quillory");

// How the service client reaches the services.
struct NetworkOptions
{
    QString caFile;          // PEM bundle trusted besides the system's store
    long connectTimeout = 0; // seconds
    long idleTimeout = 0;    // seconds with no byte moving before an exchange fails
};

// The speech models the service offers, chosen by [speech] language.
enum class SpeechLanguage { Mandarin, English, Cantonese, Sichuanese, FarField };

struct SpeechOptions
{
    int pcmRate = 0;         // samples per second of a raw .pcm recording: 8000 or 16000
    int maxPieceSeconds = 0; // longer recordings are cut; 0 never cuts
    int parallel = 0;        // exchanges at once, 1 to 8
    SpeechLanguage language = SpeechLanguage::Mandarin;
    int cueSeconds = 7; // the longest subtitle cue without a pause to cut at
    int cueChars = 0;   // the longest subtitle line; 0 follows the text

    CueLimits cueLimits() const { return {cueChars, cueSeconds}; }
};

// Which engine recognises pictures: the cloud when both cloud keys are set, else
// the local one (Auto), or one of them always. Local is PP-OCR for Chinese and
// English when its models are there, Tesseract otherwise.
enum class PictureEngineChoice { Auto, Cloud, Local, PpOcr, Tesseract };

// How a picture's text is shaped: Auto is paragraphs for the engines on this
// machine, and the cloud's words joined by blanks as it gives them (Lines when
// the older keep_lines = true says so).
enum class PictureLayout { Auto, Paragraphs, Lines, Joined };

struct PictureOptions
{
    PictureEngineChoice engine = PictureEngineChoice::Auto;
    bool keepLines = false; // the older spelling of layout = lines, heeded while layout is auto
    bool pdfText = true;    // a PDF page's text layer is taken as it stands, not recognised
    bool codes = true;      // QR codes and barcodes are read beside the text
    PictureLayout layout = PictureLayout::Auto;
    int maxCloudPages = 50; // pages of a document sent to the cloud without asking
};

struct LocalOcrOptions
{
    QString languages;
    QString dataDir;   // Tesseract's; empty: the engine's own default folder
    QString modelsDir; // PP-OCR's; empty: the models installed with the program
};

struct Credentials
{
    QString speechApiKey;
    QString speechSecretKey;
    QString cloudAccessKey;
    QString cloudSecretKey;
};

// A key's row in the settings table and its place in Credentials.
struct CredentialKey
{
    const SettingKey& setting;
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

// Every setting's value, read from an INI file with the keys overridable from
// the environment. The values are kept as their checked texts, one per row of
// the settings table; the typed views below read them.
class Settings
{
public:
    // Defaults only: no file, no environment.
    Settings();

    // Reads the file at explicitPath, else at $QUILLORY_CONFIG, else the user's
    // quillory/quillory.ini. A missing file means all defaults, unless it was
    // named explicitly. Keys from the environment override the file. Throws
    // SettingsError naming the key of a bad value.
    static Settings load(const QString& explicitPath = {});
    static QString defaultPath();
    // The file load() reads for explicitPath.
    static QString locate(const QString& explicitPath = {});

    // A row's text, as the file would hold it.
    QString text(const SettingKey& key) const;
    // Every row's text by "section/name".
    QMap<QString, QString> texts() const;
    // Sets a row from its text; throws SettingsError when checkSetting refuses it.
    void set(const SettingKey& key, const QString& text);
    void setCredentials(const Credentials& credentials);

    Credentials credentials() const;
    NetworkOptions network() const;
    SpeechOptions speech() const;
    PictureOptions picture() const;
    LocalOcrOptions localOcr() const;
    // The file the settings were read from (or would be: it may not exist);
    // empty for defaults that were not loaded.
    const QString& path() const { return m_path; }

    // The engine that recognises pictures: Auto resolved by the cloud keys.
    PictureEngineChoice pictureEngine() const;

    // The services' base URLs ("scheme://host[:port]"); signing is empty when
    // requests are signed here.
    QString ocrBase() const { return text(keys::ocrBase); }
    QString speechTokenBase() const { return text(keys::speechTokenBase); }
    QString speechBase() const { return text(keys::speechBase); }
    QString signingBase() const { return text(keys::signingBase); }

    // Throw a MissingKeyError naming the settings file, the INI key and the
    // environment variable of the first missing key a recognition needs.
    void requireSpeechCredentials() const;
    void requireCloudCredentials() const;

private:
    QMap<QString, QString> m_texts;
    QString m_path;
};

// The texts the INI file at path holds for the table's keys, as written
// (unchecked); absent keys are left out. A missing file holds none. Throws
// SettingsError when the file cannot be read.
QMap<QString, QString> readSettingsFile(const QString& path);

// Writes texts into the INI file at path and removes the keys named in remove;
// every other key and section stays as it was, and every value reads back
// exactly. The file may hold keys, so it is readable by its owner only: a new
// one is created so before anything is written, an existing one is restricted
// so. Throws SettingsError on failure.
void writeSettingsFile(const QString& path, const QMap<QString, QString>& texts,
                       const QStringList& remove = {});

// Names as written in the settings and on the command line.
QString speechLanguageName(SpeechLanguage language);
std::optional<SpeechLanguage> speechLanguageFromName(const QString& name);
std::optional<PictureEngineChoice> pictureEngineFromName(const QString& name);
std::optional<PictureLayout> pictureLayoutFromName(const QString& name);

} // namespace quillory
