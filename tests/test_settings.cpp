/*
 * Tests how quillory::Settings finds its INI file, combines file values, credential environment
 * variables and built-in defaults, refuses bad values with messages that name the key, and writes
 * values that read back unchanged. Each test gets its own temporary directory. SetUp clears the
 * credential and config variables and points XDG_CONFIG_HOME into that directory, so
 * Settings::load() with no path looks there and not in the user's real configuration. Tests write
 * INI text with writeIni. Failure cases go through loadFailure, which turns a thrown SettingsError
 * into its message so checks can look for the key and the advice. The last test checks the
 * README's settings block against allSettingKeys().
 */
#include "cues.h"
#include "error.h"
#include "settings/settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using quillory::SettingKey;
using quillory::SettingKind;
using quillory::Settings;
using quillory::SettingsError;

namespace {

// These are the variables that load() reads as credential overrides or as the file location. SetUp
// and TearDown unset every one, so a value from the shell or from an earlier test cannot change a
// result.
const char* const kCredentialVariables[] = {"QUILLORY_SPEECH_API_KEY", "QUILLORY_SPEECH_SECRET_KEY",
                                            "QUILLORY_CLOUD_ACCESS_KEY",
                                            "QUILLORY_CLOUD_SECRET_KEY", "QUILLORY_CONFIG"};

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every path below lives in this directory, so stop the test at once if it could not be
        // created.
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : kCredentialVariables)
            qunsetenv(name);
        // The xdg subdirectory does not exist until a test creates it, so by default no config
        // file is found; MissingFileMeansDefaults relies on that.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
    }
    void TearDown() override
    {
        // Some tests set credential variables with qputenv; clearing them here stops them reaching
        // the next test even when an assertion ended this one early.
        for (const char* name : kCredentialVariables)
            qunsetenv(name);
    }

    // Writes the bytes under the temporary directory and returns the full path. WriteOnly
    // truncates, so loops can reuse one name. The QFile destructor closes the file on return, so
    // the bytes are on disk before the caller loads the path. EXPECT is used because ASSERT cannot
    // return from a function that returns a value.
    QString writeIni(const QString& name, const QByteArray& text)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    QTemporaryDir m_dir;
};

TEST_F(SettingsTest, MissingFileMeansDefaults)
{
    // No file where the user's would be.
    const Settings settings = Settings::load();
    // With no file, each endpoint base has a built-in default, except signing, which stays empty.
    EXPECT_EQ(settings.speechTokenBase(), QStringLiteral("https://aip.baidubce.com"));
    EXPECT_EQ(settings.speechBase(), QStringLiteral("https://vop.baidu.com"));
    EXPECT_TRUE(settings.signingBase().isEmpty());
    EXPECT_EQ(settings.ocrBase(), QStringLiteral("https://word.bj.baidubce.com"));
    EXPECT_EQ(settings.network().connectTimeout, 15);
    EXPECT_EQ(settings.network().idleTimeout, 60);
}

TEST_F(SettingsTest, ReadsEveryKey)
{
    const QString path = writeIni(QStringLiteral("q.ini"), R"([endpoints]
speech_token = http://127.0.0.1:8080
speech = https://speech.example:8443/
signing = http://sign.example
ocr = http://127.0.0.1:9
[credentials]
speech_api_key = AbC123
speech_secret_key = s&e=c ret
cloud_access_key = ak
cloud_secret_key = sk/+
[network]
ca_file = /tmp/ca,with,commas.pem
connect_timeout = 3
idle_timeout = 7
)");
    const Settings settings = Settings::load(path);
    // Spaces around '=' are not part of the value.
    EXPECT_EQ(settings.speechTokenBase(), QStringLiteral("http://127.0.0.1:8080"));
    // A base's trailing slash is dropped, so that paths join it cleanly.
    EXPECT_EQ(settings.speechBase(), QStringLiteral("https://speech.example:8443"));
    EXPECT_EQ(settings.signingBase(), QStringLiteral("http://sign.example"));
    EXPECT_EQ(settings.ocrBase(), QStringLiteral("http://127.0.0.1:9"));
    // Everything after the first '=' is the value, including a later '=', '&' and an inner space.
    EXPECT_EQ(settings.credentials().speechSecretKey, QStringLiteral("s&e=c ret"));
    EXPECT_EQ(settings.credentials().cloudSecretKey, QStringLiteral("sk/+"));
    // Unquoted, QSettings would split this at the commas into a list; the expected value is the
    // whole path.
    EXPECT_EQ(settings.network().caFile, QStringLiteral("/tmp/ca,with,commas.pem"));
    EXPECT_EQ(settings.network().connectTimeout, 3);
    EXPECT_EQ(settings.network().idleTimeout, 7);
}

TEST_F(SettingsTest, FindsTheFileByOptionThenEnvironmentThenConfigDirectory)
{
    const QString fromOption =
        writeIni(QStringLiteral("option.ini"), "[credentials]\ncloud_access_key=option\n");
    const QString fromEnv =
        writeIni(QStringLiteral("env.ini"), "[credentials]\ncloud_access_key=env\n");
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("xdg/quillory")));
    writeIni(QStringLiteral("xdg/quillory/quillory.ini"), "[credentials]\ncloud_access_key=home\n");

    // With no option and no variable, the file under XDG_CONFIG_HOME/quillory is used.
    EXPECT_EQ(Settings::load().credentials().cloudAccessKey, QStringLiteral("home"));
    qputenv("QUILLORY_CONFIG", fromEnv.toUtf8());
    // Once QUILLORY_CONFIG is set, its file wins over the config directory.
    EXPECT_EQ(Settings::load().credentials().cloudAccessKey, QStringLiteral("env"));
    // An explicit path wins even though QUILLORY_CONFIG is still set from the line above.
    EXPECT_EQ(Settings::load(fromOption).credentials().cloudAccessKey, QStringLiteral("option"));
}

TEST_F(SettingsTest, EnvironmentOverridesTheFileKeys)
{
    const QString path = writeIni(QStringLiteral("q.ini"), R"([credentials]
speech_api_key = file-api
speech_secret_key = file-secret
cloud_access_key = file-ak
cloud_secret_key = file-sk
)");
    qputenv("QUILLORY_SPEECH_API_KEY", "env-api");
    qputenv("QUILLORY_CLOUD_SECRET_KEY", "env-sk");
    // The override works one key at a time: keys without a variable keep their file values.
    const auto keys = Settings::load(path).credentials();
    EXPECT_EQ(keys.speechApiKey, QStringLiteral("env-api"));
    EXPECT_EQ(keys.speechSecretKey, QStringLiteral("file-secret"));
    EXPECT_EQ(keys.cloudAccessKey, QStringLiteral("file-ak"));
    EXPECT_EQ(keys.cloudSecretKey, QStringLiteral("env-sk"));
}

TEST_F(SettingsTest, RejectsBadValues)
{
    // Refused in turn: a scheme other than http or https, a base with a path, a base with a query,
    // a base with no scheme, a zero timeout and a timeout that is not a number. A lone trailing
    // slash is accepted, as ReadsEveryKey shows.
    const char* bad[] = {
        "[endpoints]\nocr = ftp://host\n",
        "[endpoints]\nspeech = https://host/path\n",
        "[endpoints]\nsigning = https://host?x=1\n",
        "[endpoints]\nspeech_token = host.example\n",
        "[network]\nidle_timeout = 0\n",
        "[network]\nconnect_timeout = soon\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Every sample reuses bad.ini; writeIni overwrites it each time.
        EXPECT_THROW(Settings::load(writeIni(QStringLiteral("bad.ini"), text)), SettingsError);
    }
}

// Message of the SettingsError that loading throws, or "(no error)".
QString loadFailure(const QString& path)
{
    // The loaded Settings is discarded. An exception of any other type is not caught and fails the
    // test.
    try {
        Settings::load(path);
    } catch (const SettingsError& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// A key with a line break would add a header line through the local signature.
TEST_F(SettingsTest, RefusesControlCharactersInCredentialsAndEndpoints)
{
    // In these raw strings the escapes reach the file as backslash sequences. The loader refuses
    // them before QSettings decodes them, and its message asks for quoting.
    const char* const credentialKeys[] = {"speech_api_key", "speech_secret_key", "cloud_access_key",
                                          "cloud_secret_key"};
    // QSettings turns these escapes into the characters.
    const char* const values[] = {R"(ab\r\nX-Evil: 1)", R"(ab\nc)", R"(ab\rc)", R"(ab\tc)",
                                  R"(ab\x7f)"};
    for (const char* key : credentialKeys) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(key) + " = " + value);
            const QString path =
                writeIni(QStringLiteral("bad.ini"),
                         QByteArray("[credentials]\n") + key + " = " + value + "\n");
            const QString message = loadFailure(path);
            EXPECT_TRUE(message.contains(QLatin1String(key))) << message.toStdString();
            // Refused before the escape becomes a character: it must be quoted.
            EXPECT_TRUE(message.contains(QStringLiteral("双引号"))) << message.toStdString();
        }
        // A control character written as it is.
        const QString path = writeIni(QStringLiteral("bad.ini"),
                                      QByteArray("[credentials]\n") + key + " = ab\tc\x7f\n");
        const QString message = loadFailure(path);
        EXPECT_TRUE(message.contains(QLatin1String(key))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("控制字符"))) << message.toStdString();
    }
    // This file is valid, so any error can only come from the environment variable under test.
    const QString clean =
        writeIni(QStringLiteral("clean.ini"), "[credentials]\ncloud_access_key = ak\n");
    for (const char* variable : {"QUILLORY_SPEECH_API_KEY", "QUILLORY_SPEECH_SECRET_KEY",
                                 "QUILLORY_CLOUD_ACCESS_KEY", "QUILLORY_CLOUD_SECRET_KEY"}) {
        for (const QByteArray& value :
             {QByteArray("ab\r\nX-Evil: 1"), QByteArray("ab\n"), QByteArray("a\x01")}) {
            SCOPED_TRACE(std::string(variable) + " = " + value.toStdString());
            // The variable is unset right after the load, so the next round sees only its own bad
            // value.
            qputenv(variable, value);
            const QString message = loadFailure(clean);
            qunsetenv(variable);
            // The message names the variable, not the INI key, since the value came from the
            // environment.
            EXPECT_TRUE(message.contains(QLatin1String(variable))) << message.toStdString();
        }
    }
    const QString endpoint =
        writeIni(QStringLiteral("endpoint.ini"), "[endpoints]\nocr = \"http://host\\r\\nX: 1\"\n");
    // loadFailure runs a second time only to build the failure text.
    EXPECT_TRUE(loadFailure(endpoint).contains(QStringLiteral("ocr")))
        << loadFailure(endpoint).toStdString();
}

TEST_F(SettingsTest, RefusesTimeoutsAndPortsOutOfRangeNamingTheKey)
{
    // Each case pairs INI text with the key the message must name, or null when the file must
    // load. Timeouts accept 3600 and refuse 3601, negative values and a 20-digit number; the
    // 20-digit number must still give a message naming the key. Ports accept 65535 and refuse 0,
    // 65536 and higher.
    const struct
    {
        const char* text;
        const char* key; // named in the message; null: loads
    } cases[] = {
        {"[network]\nconnect_timeout = 2147484\n", "connect_timeout"},
        {"[network]\nidle_timeout = 2147484\n", "idle_timeout"},
        {"[network]\nconnect_timeout = 99999999999999999999\n", "connect_timeout"},
        {"[network]\nconnect_timeout = 3601\n", "connect_timeout"},
        {"[network]\nidle_timeout = -5\n", "idle_timeout"},
        {"[network]\nconnect_timeout = 3600\nidle_timeout = 1\n", nullptr},
        {"[endpoints]\nocr = http://127.0.0.1:70000\n", "ocr"},
        {"[endpoints]\nspeech_token = https://host:65536\n", "speech_token"},
        {"[endpoints]\nspeech = http://host:0\n", "speech"},
        {"[endpoints]\nsigning = http://host:99999\n", "signing"},
        {"[endpoints]\nspeech = http://host:65535\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString message = loadFailure(writeIni(QStringLiteral("range.ini"), c.text));
        // A case with a key must fail with that key in the message; a case with null must load
        // with no error.
        if (c.key) {
            EXPECT_TRUE(message.contains(QLatin1String(c.key))) << message.toStdString();
        } else {
            EXPECT_EQ(message, QStringLiteral("(no error)"));
        }
    }
}

// cue_chars: empty or 0 follows the text, else 8 to 80; cue_seconds now 7.
TEST_F(SettingsTest, SubtitleCueSettingsReadAsWrittenOrAreRefused)
{
    // Empty, missing or 0 cue_chars read as 0 and leave cue_seconds at 7. A value with spaces,
    // such as "  80 ", reads as 80. Values outside 8 to 80, negative values and anything that is
    // not wholly a number, such as "16 chars", are refused. A cueChars of -1 marks a refused case,
    // and its cueSeconds is then ignored.
    const struct
    {
        const char* text; // the [speech] section
        int cueChars;     // -1: refused, naming the key
        int cueSeconds;
    } cases[] = {
        {"", 0, 7},
        {"cue_chars =\n", 0, 7},
        {"cue_chars = 0\n", 0, 7},
        {"cue_chars = 8\ncue_seconds = 2\n", 8, 2},
        {"cue_chars =  80 \ncue_seconds = 60\n", 80, 60},
        {"cue_chars = 7\n", -1, 0},
        {"cue_chars = 81\n", -1, 0},
        {"cue_chars = -16\n", -1, 0},
        {"cue_chars = auto\n", -1, 0},
        {"cue_chars = 16 chars\n", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString path =
            writeIni(QStringLiteral("cues.ini"), QByteArray("[speech]\n") + c.text);
        if (c.cueChars < 0) {
            const QString message = loadFailure(path);
            // The message must name the section with the key, and the accepted range.
            EXPECT_TRUE(message.contains(QStringLiteral("[speech] cue_chars")) &&
                        message.contains(QStringLiteral("8 到 80")))
                << message.toStdString();
            continue;
        }
        const quillory::SpeechOptions speech = Settings::load(path).speech();
        EXPECT_EQ(speech.cueChars, c.cueChars);
        EXPECT_EQ(speech.cueSeconds, c.cueSeconds);
    }
    // The writers' own defaults are the settings'.
    const quillory::SpeechOptions defaults = Settings().speech();
    EXPECT_EQ(defaults.cueChars, quillory::CueLimits{}.lineChars);
    EXPECT_EQ(defaults.cueSeconds, quillory::CueLimits{}.maxSeconds);
}

// The one message for a missing key: where to fill it in, three ways, once.
TEST_F(SettingsTest, AMissingKeyNamesTheFileTheKeyAndTheVariable)
{
    // The file sets only an unrelated key, so the credentials come only from setCredentials below.
    const QString path = writeIni(QStringLiteral("keys.ini"), "[speech]\nparallel = 2\n");
    // For each credential key, all the others are set to "k" and only this one is left blank.
    for (const quillory::CredentialKey& missing : quillory::credentialKeys()) {
        SCOPED_TRACE(missing.setting.name);
        Settings settings = Settings::load(path);
        quillory::Credentials keys;
        for (const quillory::CredentialKey& key : quillory::credentialKeys())
            keys.*key.field = QStringLiteral("k");
        keys.*missing.field = QString();
        settings.setCredentials(keys);
        // Keys whose names start with "speech" belong to the speech group; the rest belong to the
        // cloud group.
        const bool speech = QByteArray(missing.setting.name).startsWith("speech");
        (speech ? settings.requireCloudCredentials() : settings.requireSpeechCredentials());
        try {
            // Requiring the group that holds the blank key must throw MissingKeyError.
            speech ? settings.requireSpeechCredentials() : settings.requireCloudCredentials();
            ADD_FAILURE() << "no error";
        } catch (const quillory::MissingKeyError& error) {
            const QString name = QLatin1String(missing.setting.name);
            EXPECT_EQ(error.iniKey(), name);
            const QString& message = error.message();
            // The message gives the file path inside curly quotes, then the [credentials] key and
            // the environment variable.
            EXPECT_TRUE(message.contains(QStringLiteral("“") + path + QStringLiteral("”")))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("[credentials] ") + name));
            EXPECT_TRUE(message.contains(QLatin1String(missing.setting.envVar)));
            // The report's full stop rule adds nothing after the message's own.
            EXPECT_EQ(quillory::errorReportText(message), message);
            // The message holds exactly one full-width full stop, and it is the last character.
            EXPECT_EQ(message.count(u'。'), 1);
            EXPECT_TRUE(message.endsWith(u'。'));
        }
    }
}

// One bad sample per kind of setting, refused with the key named.
TEST_F(SettingsTest, EveryRowChecksItsDefaultAndRefusesABadValue)
{
    // Gives one value per kind that its check must refuse. Bases get a disallowed scheme with a
    // path, text kinds get a line break, and Number gets one above high; for a row whose high is
    // 3600, that is 3601. AutoNumber gets one below low.
    const auto badSample = [](const SettingKey& key) -> QString {
        switch (key.kind) {
        case SettingKind::Base:
        case SettingKind::OptionalBase:
            return QStringLiteral("ftp://host/path");
        case SettingKind::Secret:
        case SettingKind::Path:
        case SettingKind::Name:
            return QStringLiteral("a\nb");
        case SettingKind::Number:
            return QString::number(key.high + 1);
        case SettingKind::AutoNumber:
            return QString::number(key.low - 1);
        case SettingKind::Choice:
            return QStringLiteral("none-of-them");
        case SettingKind::Toggle:
            return QStringLiteral("yes");
        case SettingKind::LanguageList:
            return QStringLiteral("chi_sim eng");
        }
        // Reached only for a kind value outside the listed enumerators.
        return {};
    };
    QStringList seen;
    for (const SettingKey* key : quillory::allSettingKeys()) {
        SCOPED_TRACE(key->key().toStdString());
        // Keys must be unique, and findSettingKey must return the same row object.
        EXPECT_FALSE(seen.contains(key->key()));
        seen << key->key();
        EXPECT_EQ(quillory::findSettingKey(key->key()), key);
        // A row's own default text must pass its check, and a Settings with no file must report
        // that text.
        EXPECT_EQ(quillory::checkSetting(*key, QString::fromUtf8(key->defaultText)), QString());
        EXPECT_EQ(Settings().text(*key), QString::fromUtf8(key->defaultText));
        const QString problem = quillory::checkSetting(*key, badSample(*key));
        // The check's message must name the row as "[section] name".
        EXPECT_TRUE(problem.contains(
            QStringLiteral("[%1] %2").arg(QLatin1String(key->section), QLatin1String(key->name))))
            << problem.toStdString();
        // A fresh Settings each round, so set() is tried on one that holds only defaults.
        Settings settings;
        // set() runs the same check and throws rather than storing the bad value.
        EXPECT_THROW(settings.set(*key, badSample(*key)), SettingsError);
    }
}

// What the writer writes reads back exactly, and what it does not know stays.
TEST_F(SettingsTest, WrittenValuesReadBackExactlyAndUnknownKeysStay)
{
    // The file holds a section the code does not know and a network key that is not in texts; both
    // must survive the write.
    const QString path =
        writeIni(QStringLiteral("q.ini"), "[mine]\nanswer = 42\n[network]\nconnect_timeout = 9\n");
    // Each value contains something that means something in INI text: ';', a backslash, '#', a
    // comma, quotes, non-ASCII text, " = " or brackets.
    const QStringList awkward = {
        QStringLiteral("K1;tail"), QStringLiteral("a\\b"),  QStringLiteral("#x"),
        QStringLiteral("a,b"),     QStringLiteral("\"q\""), QStringLiteral("密钥"),
        QStringLiteral("a = b"),   QStringLiteral("[s]"),
    };
    QMap<QString, QString> texts;
    const quillory::CredentialKey* credential = quillory::credentialKeys().data();
    // Credential i gets awkward[i] followed by awkward[i + 4], so four keys carry all eight; the
    // first gets K1;tail"q". This needs credentialKeys() to have at least four entries.
    for (qsizetype i = 0; i < 4; ++i)
        texts.insert(credential[i].setting.key(), awkward[i] + awkward[i + 4]);
    texts.insert(quillory::keys::caFile.key(), QStringLiteral("/tmp/a;b\\c,d.pem"));
    quillory::writeSettingsFile(path, texts);

    const Settings loaded = Settings::load(path);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        EXPECT_EQ(loaded.texts().value(it.key()), it.value()) << it.key().toStdString();
    // The network key that was not passed to the writer keeps its value of 9.
    EXPECT_EQ(loaded.network().connectTimeout, 9);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The unknown key is still there, now written as "answer=42".
    EXPECT_TRUE(file.readAll().contains("answer=42"));
}

// A file is read as it was written, or refused with the key and what to do.
TEST_F(SettingsTest, ReadsTheFileAsWrittenOrSaysWhy)
{
    const struct
    {
        const char* name;
        // A null QByteArray means no file at all; isNull tells it apart from empty text.
        QByteArray text; // null: no file at all
        const char* key; // null: loads
        const char* says;
    } cases[] = {
        {"missing.ini", QByteArray(), nullptr, "missing.ini"},
        {"semicolon.ini", "[credentials]\nspeech_api_key = K1;tail\n", "speech_api_key", "双引号"},
        {"escape.ini", "[local]\ndata_dir = C:\\temp\\new\n", "data_dir", "双引号"},
        {"quoted.ini", "[credentials]\nspeech_api_key = \"K1;tail\"\n", nullptr, nullptr},
        {"utf8.ini", "[credentials]\ncloud_secret_key = ab\xff\xfe\n", "cloud_secret_key", "UTF-8"},
        {"unknown.ini", "[other]\nnote = a;b\\c \xff\n", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path that was named but does not exist is an error that names the file, unlike a
        // missing file at the default location.
        const QString path = c.text.isNull() ? m_dir.filePath(QLatin1String(c.name))
                                             : writeIni(QLatin1String(c.name), c.text);
        const QString message = loadFailure(path);
        // A case with no expected text must load without error.
        if (!c.says) {
            EXPECT_EQ(message, QStringLiteral("(no error)"));
            continue;
        }
        if (c.key) {
            EXPECT_TRUE(message.contains(QLatin1String(c.key))) << message.toStdString();
        }
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
    }
    // Quoting keeps the semicolon as part of the value.
    EXPECT_EQ(
        Settings::load(m_dir.filePath(QStringLiteral("quoted.ini"))).credentials().speechApiKey,
        QStringLiteral("K1;tail"));
    // An explicitly named device that holds nothing is an empty file.
    EXPECT_EQ(loadFailure(QStringLiteral("/dev/null")), QStringLiteral("(no error)"));
    // A variable that points to a missing file is an error, and the message names the variable.
    qputenv("QUILLORY_CONFIG", m_dir.filePath(QStringLiteral("gone.ini")).toUtf8());
    EXPECT_TRUE(loadFailure({}).contains(QStringLiteral("QUILLORY_CONFIG")));
}

// The README's settings block names exactly the table's keys, with their defaults.
TEST(SettingsDocumentation, ReadmeListsEveryKeyWithItsDefault)
{
    // QUILLORY_SOURCE_DIR is a string-literal macro, so it joins the path by literal
    // concatenation.
    QFile readme(QStringLiteral(QUILLORY_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("## Settings"));
    ASSERT_GE(start, 0);
    // The +7 steps past "```ini\n", which is seven characters, to where the block starts.
    const qsizetype open = text.indexOf(QStringLiteral("```ini\n"), start);
    const qsizetype close = text.indexOf(QStringLiteral("```"), open + 7);
    ASSERT_GT(close, open);
    QMap<QString, QString> documented;
    QString section;
    // Only the lines between the ini fence and the next fence are read.
    for (const QString& line : text.mid(open + 7, close - open - 7).split(u'\n')) {
        static const QRegularExpression heading(QStringLiteral(R"(^\[(\w+)\]$)"));
        // An entry needs " =" and takes at most one space after it; the rest is the documented
        // default, kept as written.
        static const QRegularExpression entry(QStringLiteral(R"(^(\w+) =\s?(.*)$)"));
        if (const auto m = heading.match(line); m.hasMatch())
            section = m.captured(1);
        else if (const auto e = entry.match(line); e.hasMatch())
            documented.insert(section + u'/' + e.captured(1), e.captured(2));
    }
    QMap<QString, QString> table;
    for (const SettingKey* key : quillory::allSettingKeys())
        table.insert(key->key(), QString::fromUtf8(key->defaultText));
    // Map equality fails on a key that is missing, a key that is extra, or a different default.
    EXPECT_EQ(documented, table);
}

} // namespace
