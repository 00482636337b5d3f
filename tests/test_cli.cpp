#include "support/fixtures.h"
#include "support/loopbackserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory::test;

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program with a settings file of its own and the keys in the
// environment, as a user's script would.
class CommandLineTest : public ::testing::Test
{
protected:
    CommandLineTest() : m_tokens(LoopbackServer::Tls::Trusted) {}

    QString writeConfig(const QString& signingBase = {})
    {
        const QByteArray ini = "[endpoints]\nspeech_token = " + m_tokens.baseUrl().toUtf8() +
                               "\nspeech = " + m_services.baseUrl().toUtf8() +
                               "\nsigning = " + signingBase.toUtf8() +
                               "\nocr = " + m_services.baseUrl().toUtf8() +
                               "\n[network]\nca_file = " + LoopbackServer::testCaFile().toUtf8() +
                               "\nidle_timeout = 10\n";
        return writeFile(m_dir, QStringLiteral("quillory.ini"), ini);
    }

    Outcome run(const QStringList& arguments, bool withKeys = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUILLORY_CONFIG"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("xdg")));
        const QPair<const char*, QString> keys[] = {
            {"QUILLORY_SPEECH_API_KEY", kSpeechApiKey},
            {"QUILLORY_SPEECH_SECRET_KEY", kSpeechSecretKey},
            {"QUILLORY_CLOUD_ACCESS_KEY", kCloudAccessKey},
            {"QUILLORY_CLOUD_SECRET_KEY", kCloudSecretKey},
        };
        for (const auto& [name, value] : keys) {
            if (withKeys)
                env.insert(QLatin1String(name), value);
            else
                env.remove(QLatin1String(name));
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLORY_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        Outcome outcome{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                        QString::fromUtf8(process.readAllStandardError())};
        for (const auto& [name, value] : keys)
            EXPECT_FALSE(outcome.err.contains(value) || outcome.out.contains(value)) << name;
        return outcome;
    }

    QString recording() { return writeFile(m_dir, QStringLiteral("a.pcm"), "\x01\x02"); }
    QString picture() { return writeFile(m_dir, QStringLiteral("a.png"), "\x89PNG"); }

    QTemporaryDir m_dir;
    LoopbackServer m_tokens;
    LoopbackServer m_services;
    LoopbackServer m_signing;
};

TEST_F(CommandLineTest, PrintsTheRecognisedTextAndExitsZero)
{
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    m_services.enqueue(CannedReply::http(200, R"({"result":["北京科技馆，"]})"));
    const Outcome speech = run({QStringLiteral("--config"), writeConfig(), QStringLiteral("speech"), recording()});
    EXPECT_EQ(speech.exitCode, 0);
    EXPECT_EQ(speech.out, QStringLiteral("北京科技馆，\n"));
    EXPECT_EQ(speech.err, QString());

    m_services.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A"},{"words":"B"}]})"));
    const Outcome pic = run({QStringLiteral("picture"), picture(), QStringLiteral("--config"), writeConfig()});
    EXPECT_EQ(pic.exitCode, 0);
    EXPECT_EQ(pic.out, QStringLiteral("A B\n"));
    EXPECT_EQ(pic.err, QString());
}

TEST_F(CommandLineTest, ReportsFailuresOnStandardErrorAndExitsOne)
{
    const QString config = writeConfig();
    m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    m_services.enqueue(CannedReply::http(500, "{}"));
    const Outcome upload = run({QStringLiteral("--config"), config, QStringLiteral("speech"), recording()});
    EXPECT_EQ(upload.exitCode, 1);
    EXPECT_EQ(upload.out, QString());
    EXPECT_EQ(upload.err, QStringLiteral("提交音频到服务器出现问题: HTTP/1.1 500 Internal Server Error\n"));

    // The default error report's text: a full stop after a last character above ".".
    m_tokens.enqueue(CannedReply::http(401, "{}"));
    const Outcome token = run({QStringLiteral("--config"), config, QStringLiteral("speech"), recording()});
    EXPECT_EQ(token.exitCode, 1);
    EXPECT_EQ(token.err, QStringLiteral("HTTP/1.1 401 Unauthorized.\n"));

    // A failed signing request: its box, then the default report, one line each.
    m_signing.enqueue(CannedReply::http(503, "", "text/plain"));
    const Outcome signing = run({QStringLiteral("--config"), writeConfig(m_signing.baseUrl()),
                                 QStringLiteral("picture"), picture()});
    EXPECT_EQ(signing.exitCode, 1);
    const QStringList lines = signing.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << signing.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("认证失败: HTTP/1.1 503 Service Unavailable"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("签名服务的回复"))) << lines[1].toStdString();
}

TEST_F(CommandLineTest, UsageAndSettingsErrorsExitTwo)
{
    const QString config = writeConfig();
    const struct
    {
        const char* name;
        QStringList arguments;
        bool withKeys;
        const char* err;
    } cases[] = {
        {"no file", {QStringLiteral("speech")}, true, "exactly one FILE"},
        {"two files", {QStringLiteral("picture"), QStringLiteral("a"), QStringLiteral("b")}, true, "exactly one FILE"},
        {"unknown command", {QStringLiteral("scan"), QStringLiteral("a")}, true, "unknown command"},
        {"unknown option", {QStringLiteral("--colour"), QStringLiteral("speech"), QStringLiteral("a")}, true, "colour"},
        {"missing key", {QStringLiteral("--config"), config, QStringLiteral("speech"), QStringLiteral("a")}, false,
         "QUILLORY_SPEECH_API_KEY"},
        {"bad settings", {QStringLiteral("--config"), writeFile(m_dir, QStringLiteral("bad.ini"), "[endpoints]\nocr=ftp://x\n"),
                          QStringLiteral("picture"), QStringLiteral("a")}, true, "[endpoints] ocr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.arguments, c.withKeys);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.out, QString());
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.err))) << outcome.err.toStdString();
    }
    EXPECT_TRUE(m_tokens.requests().empty());
    EXPECT_TRUE(m_services.requests().empty());
}

TEST_F(CommandLineTest, MissingKeyNamesTheSettingAndTheVariable)
{
    // Without keys, only the cloud chosen outright asks for them.
    const QString config = writeConfig();
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[picture]\nengine = cloud\n");
    file.close();
    const Outcome outcome =
        run({QStringLiteral("--config"), config, QStringLiteral("picture"), picture()}, false);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("cloud_access_key")));
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("QUILLORY_CLOUD_ACCESS_KEY")));
}

TEST_F(CommandLineTest, HelpAndVersion)
{
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("quillory [--config FILE] speech FILE")));
    const Outcome version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("quillory ")));
}

TEST(CommandLineWindow, WithoutADisplaySaysSoInOneLine)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLORY_BINARY), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("display"), Qt::CaseInsensitive)) << err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
