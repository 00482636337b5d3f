#include "error.h"
#include "session.h"
#include "speechrecognition.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/recordingeffects.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// A token service over HTTPS and a speech service over plain HTTP, as deployed.
class SpeechTest : public ::testing::Test
{
protected:
    SpeechTest()
        : m_tokens(LoopbackServer::Tls::Trusted),
          m_settings(loopbackSettings(m_tokens.baseUrl(), m_speech.baseUrl(), {},
                                      m_speech.baseUrl()))
    {
        m_recording = writeFile(m_dir, QStringLiteral("hello.pcm"), QByteArray("\x01\x00\xff\x7f", 4));
    }

    void answerToken(const QByteArray& token = "24.6c5e.2592000.1700000000.282335-1234")
    {
        m_tokens.enqueue(CannedReply::http(
            200, R"({"access_token":")" + token + R"(","expires_in":2592000})"));
    }

    void run()
    {
        Session session(m_settings);
        RecognitionContext context{m_settings, session, m_effects, {}};
        recognizeSpeech(m_recording, context);
    }

    QTemporaryDir m_dir;
    LoopbackServer m_tokens;
    LoopbackServer m_speech;
    Settings m_settings;
    RecordingEffects m_effects;
    QString m_recording;
};

TEST_F(SpeechTest, FetchesATokenUploadsTheRecordingAndShowsTheText)
{
    answerToken();
    m_speech.enqueue(CannedReply::http(
        200, R"({"corpus_no":"6433214037620997779","err_msg":"success.","err_no":0,"result":["北京科技馆，"],"sn":"371191073711497849365"})"));
    run();

    EXPECT_EQ(m_effects.log, QStringList({QStringLiteral("status: 音频识别中..."), QStringLiteral("pump"),
                                          QStringLiteral("text: 北京科技馆，"),
                                          QStringLiteral("status: 就绪")}));

    const auto tokenRequests = m_tokens.requests();
    ASSERT_EQ(tokenRequests.size(), 1u);
    EXPECT_EQ(tokenRequests[0].requestLine,
              "GET /oauth/2.0/token?grant_type=client_credentials&client_id=" + kSpeechApiKey.toUtf8() +
                  "&client_secret=" + kSpeechSecretKey.toUtf8() + " HTTP/1.1");

    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& upload = uploads[0];
    EXPECT_EQ(upload.requestLine,
              "POST /server_api?cuid=8913773&token=24.6c5e.2592000.1700000000.282335-1234 HTTP/1.0");
    EXPECT_EQ(upload.header("Content-Type"), "audio/pcm; rate=8000");
    EXPECT_EQ(upload.header("Content-Length"), "4");
    EXPECT_EQ(upload.header("Connection"), "keep-alive");
    EXPECT_EQ(upload.header("Accept"), ServiceClient::kDefaultAccept.toUtf8());
    EXPECT_EQ(upload.body, QByteArray("\x01\x00\xff\x7f", 4));
}

TEST_F(SpeechTest, ResultTextKeepsRecognisedStringsExactly)
{
    const struct
    {
        QByteArray result;
        const char* text;
    } cases[] = {
        {R"(["甲","乙"])", "甲,乙"},
        {R"([])", ""},
        {R"(true)", "true"},
        {R"(1.0e2)", "1.0e2"},
        // Quotes, brackets and backslashes inside a recognised string stay.
        {R"(["他说\"好\" [1] C:\\x"])", R"(他说"好" [1] C:\x)"},
        {"[\"\xff\"]", "\xef\xbf\xbd"}, // bytes that are not UTF-8 become U+FFFD
        // A hostile reply nested deeper than any stack.
        {QByteArray(200000, '[') + QByteArray(200000, ']'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.left(40).constData());
        answerToken();
        m_speech.enqueue(CannedReply::http(200, R"({"err_no":0,"result":)" + c.result + "}"));
        m_effects = RecordingEffects();
        run();
        EXPECT_EQ(m_effects.text, QString::fromUtf8(c.text));
        EXPECT_TRUE(m_effects.boxes.isEmpty());
    }
}

TEST_F(SpeechTest, UploadFailuresAreShownInTheOperationsBox)
{
    const struct
    {
        const char* name;
        CannedReply reply;
        const char* message;
    } cases[] = {
        {"status", CannedReply::http(502, "<html>bad gateway</html>", "text/html"),
         "HTTP/1.1 502 Bad Gateway"},
        {"HTML page", CannedReply::http(200, "<html>hello</html>", "text/html"), "JSON"},
        {"not an object", CannedReply::http(200, R"(["x"])"), "不是 JSON 对象"},
        {"service error", CannedReply::http(200, R"({"err_no":3301,"err_msg":"speech quality error.","sn":"1"})"),
         "err_no = 3301，err_msg = speech quality error."},
        // A failure stays one even when the reply carries a result.
        {"service error with a result",
         CannedReply::http(200, R"({"err_no":3307,"err_msg":"recognition error.","result":[""]})"),
         "err_no = 3307，err_msg = recognition error."},
        {"null result", CannedReply::http(200, R"({"err_no":0,"err_msg":"success.","result":null})"),
         "result 为 null（err_no = 0，err_msg = success.）"},
        {"truncated", CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"res", 0, false, true},
         "网络错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerToken();
        m_speech.enqueue(c.reply);
        m_effects = RecordingEffects();
        run();
        ASSERT_EQ(m_effects.boxes.size(), 1);
        EXPECT_TRUE(m_effects.boxes[0].startsWith(QStringLiteral("提交音频到服务器出现问题: ")));
        EXPECT_TRUE(m_effects.boxes[0].contains(QString::fromUtf8(c.message)))
            << m_effects.boxes[0].toStdString();
        EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
}

TEST_F(SpeechTest, FailuresBeforeTheUploadGoToTheDefaultReport)
{
    const struct
    {
        const char* name;
        CannedReply tokenReply;
        bool missingFile;
        const char* message;
    } cases[] = {
        {"token error object",
         CannedReply::http(401, "", "", {}, "Unauthorized"), false, "HTTP/1.1 401 Unauthorized"},
        {"token reply without token",
         CannedReply::http(200, R"({"error":"invalid_client","error_description":"unknown client id"})"),
         false, "error = invalid_client，error_description = unknown client id"},
        {"token reply not JSON", CannedReply::http(200, "<html></html>", "text/html"), false, "JSON"},
        {"missing recording", CannedReply::http(200, R"({"access_token":"t"})"), true, "无法打开音频文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_tokens.enqueue(c.tokenReply);
        m_effects = RecordingEffects();
        if (c.missingFile)
            m_recording = m_dir.filePath(QStringLiteral("absent.pcm"));
        try {
            run();
            ADD_FAILURE() << "no error reached the default report";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.message)))
                << error.message().toStdString();
            EXPECT_FALSE(error.message().contains(kSpeechSecretKey));
        }
        EXPECT_TRUE(m_effects.boxes.isEmpty());
        EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
        // The status does not claim a recognition is still running.
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
    EXPECT_TRUE(m_speech.requests().empty());
}

TEST_F(SpeechTest, TokenFromTheReplyCannotChangeTheUrl)
{
    answerToken("a&b=c/d?e#f g");
    m_speech.enqueue(CannedReply::http(200, R"({"result":["ok"]})"));
    run();
    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].target, "/server_api?cuid=8913773&token=a%26b%3Dc%2Fd%3Fe%23f%20g");
    EXPECT_EQ(m_effects.text, QStringLiteral("ok"));
}

TEST_F(SpeechTest, MissingKeysMakeNoRequest)
{
    Credentials keys = m_settings.credentials();
    keys.speechSecretKey.clear();
    m_settings.setCredentials(keys);
    EXPECT_THROW(run(), SettingsError);
    EXPECT_TRUE(m_tokens.requests().empty());
    EXPECT_TRUE(m_effects.log.isEmpty());
}

TEST_F(SpeechTest, EmptyRecordingIsUploadedAsAnEmptyBody)
{
    m_recording = writeFile(m_dir, QStringLiteral("empty.pcm"), {});
    answerToken();
    m_speech.enqueue(CannedReply::http(200, R"({"err_no":3307,"err_msg":"recognition error."})"));
    run();
    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("Content-Length"), "0");
    EXPECT_TRUE(uploads[0].body.isEmpty());
    ASSERT_EQ(m_effects.boxes.size(), 1);
    EXPECT_TRUE(m_effects.boxes[0].contains(QStringLiteral("3307")));
}

} // namespace
