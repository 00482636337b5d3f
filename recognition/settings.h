#pragma once

#include <QString>

namespace quillory {

// How the service client reaches the services.
struct NetworkOptions
{
    QString caFile;          // PEM bundle trusted besides the system's store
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

struct Credentials
{
    QString speechApiKey;
    QString speechSecretKey;
    QString cloudAccessKey;
    QString cloudSecretKey;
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

    // Setters recompose the endpoint URLs.
    void setEndpointBases(const QString& speechToken, const QString& speech,
                          const QString& signing, const QString& ocr);
    void setCredentials(const Credentials& credentials);
    void setNetwork(const NetworkOptions& network) { m_network = network; }

    const Endpoints& endpoints() const { return m_endpoints; }
    const Credentials& credentials() const { return m_credentials; }
    const NetworkOptions& network() const { return m_network; }

    // The base URL ("scheme://host[:port]") of the OCR endpoint, for the signer.
    const QString& ocrBase() const { return m_ocrBase; }

    // Throw a SettingsError naming the INI key and the environment variable of
    // the first missing key a recognition needs.
    void requireSpeechCredentials() const;
    void requireCloudCredentials() const;

private:
    void composeEndpoints();

    QString m_speechTokenBase, m_speechBase, m_signingBase, m_ocrBase;
    Credentials m_credentials;
    NetworkOptions m_network;
    Endpoints m_endpoints;
};

// Percent-encodes a value for a URL query: everything but A-Z a-z 0-9 - . _ ~
// becomes %XX (upper case) of its UTF-8 bytes, so no value can change the
// shape of the URL it goes into.
QString percentEncode(const QString& value);

} // namespace quillory
