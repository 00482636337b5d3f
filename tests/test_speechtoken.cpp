// The one token fetch, as speech recognition and the key check both meet it.

#include "error.h"
#include "net/serviceclient.h"
#include "session.h"
#include "speech/speechkeycheck.h"
#include "speech/speechrecognition.h"
#include "speech/speechservice.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/recordingeffects.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// The lifetime used when expires_in is missing or out of reason, as the second test's cases show.
constexpr std::chrono::seconds kThirtyDays{30LL * 24 * 3600};

class SpeechTokenTest : public ::testing::Test
{
protected:
    // Same order rule as in SpeechTest: m_settings reads both servers' base URLs, so it stays
    // declared after them. Every upload gets the same success reply, so only the token reply
    // varies between cases.
    SpeechTokenTest()
        : m_settings(
              loopbackSettings(m_tokens.baseUrl(), m_speech.baseUrl(), {}, m_speech.baseUrl()))
    {
        m_recording = writeFile(m_dir, QStringLiteral("a.pcm"), QByteArray("\x01\x00", 2));
        m_speech.setHandler([](const RecordedRequest&) {
            return CannedReply::http(200, R"({"err_no":0,"result":["好"]})");
        });
    }

    QTemporaryDir m_dir;
    LoopbackServer m_tokens;
    LoopbackServer m_speech;
    Settings m_settings;
    QString m_recording;
};

// Each token reply goes to a recognition and to checkSpeechKeys, and both must agree: a null,
// empty, non-string or non-printable token fails and is named by its kind, a reply without
// access_token says so, and an error member makes the check Refused even beside a null token.
TEST_F(SpeechTokenTest, ARepliedTokenIsCheckedTheSameForRecognitionAndTheKeyCheck)
{
    using Outcome = SpeechKeyCheck::Outcome;
    const struct
    {
        const char* reply;
        Outcome check;
        const char* says; // in the recognition's error and the check's text; empty: accepted
    } cases[] = {
        {R"({"access_token":"24.6c5e-1234","expires_in":2592000})", Outcome::Accepted, ""},
        {R"({"access_token":null})", Outcome::Failed, "null"},
        {R"({"access_token":""})", Outcome::Failed, "为空"},
        {R"({"access_token":12345})", Outcome::Failed, "数字"},
        {R"({"access_token":true})", Outcome::Failed, "布尔"},
        {R"({"access_token":{"a":1}})", Outcome::Failed, "对象"},
        {R"({"access_token":["a"]})", Outcome::Failed, "数组"},
        {R"({"access_token":"a\u001b]0;b"})", Outcome::Failed, "可打印"},
        {R"({"access_token":"令牌"})", Outcome::Failed, "可打印"},
        {R"({"expires_in":1})", Outcome::Failed, "没有 访问令牌 access_token"},
        {R"({"error":"invalid_client","error_description":"unknown client id"})", Outcome::Refused,
         "unknown client id"},
        {R"({"access_token":null,"error":"invalid_client"})", Outcome::Refused, "invalid_client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const QString says = QString::fromUtf8(c.says);
        // Replies to every token request, from the recognition and the key check alike, with this
        // case's body.
        m_tokens.setHandler(
            [&](const RecordedRequest&) { return CannedReply::http(200, c.reply); });
        const size_t speechBefore = m_speech.requests().size();

        RecordingEffects effects;
        // A new session per case, so an earlier accepted token is never reused.
        Session session(m_settings);
        effects.recognize(session, {RecognitionKind::Speech, m_recording}, m_settings);
        if (says.isEmpty()) {
            EXPECT_EQ(effects.text, QStringLiteral("好"));
        } else {
            // A rejected token must stop the run before any upload.
            ASSERT_EQ(effects.reports.size(), 1) << "a bad token was used";
            EXPECT_TRUE(effects.reports[0].contains(says)) << qPrintable(effects.reports[0]);
            // The escape character from the reply never reaches the report.
            EXPECT_FALSE(effects.reports[0].contains(QChar(0x1b)));
            EXPECT_EQ(m_speech.requests().size(), speechBefore);
        }

        const SpeechKeyCheck check = checkSpeechKeys(m_settings);
        EXPECT_EQ(check.outcome, c.check) << qPrintable(check.text);
        if (!says.isEmpty()) {
            EXPECT_TRUE(check.text.contains(says)) << qPrintable(check.text);
        }
    }
}

// expires_in is taken as whole seconds when it is a plain number in range, so 2592000.5 becomes
// 2592000. A missing, negative, quoted, null or overflowing value, or one as large as 1e12, falls
// back to thirty days.
TEST_F(SpeechTokenTest, ALifetimeOutsideReasonIsThirtyDaysAndOneTokenServesABatch)
{
    const struct
    {
        const char* expiresIn; // JSON text; empty: no member
        std::chrono::seconds lifetime;
    } cases[] = {
        {"86400", std::chrono::seconds(86400)},
        {"2592000.5", std::chrono::seconds(2592000)},
        {"", kThirtyDays},
        {"-5", kThirtyDays},
        {"\"86400\"", kThirtyDays},
        {"null", kThirtyDays},
        {"1e400", kThirtyDays},
        {"1e12", kThirtyDays},
        {"9223372036854775807", kThirtyDays},
        {"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
         "8901234567890123456789012345678901234567890123456789012345678901234567890123456789012345"
         "6789012345678901234567890123456789012345678901234567890123456789012345678901234567890123"
         "456789012345678901234567890123456789012345678901234567890",
         kThirtyDays},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        QByteArray reply = R"({"access_token":"t")";
        // An empty expiresIn leaves the member out.
        if (*c.expiresIn)
            reply += QByteArray(R"(,"expires_in":)") + c.expiresIn;
        reply += '}';
        m_tokens.setHandler([&](const RecordedRequest&) { return CannedReply::http(200, reply); });
        const size_t tokensBefore = m_tokens.requests().size();

        ServiceClient client(m_settings.network());
        // The direct fetch is a token request of its own.
        EXPECT_EQ(fetchSpeechToken(client, speechTokenUrl(m_settings)).lifetime, c.lifetime);

        // However the lifetime reads, a session fetches once for several files.
        Session session(m_settings);
        for (int file = 0; file < 3; ++file) {
            RecordingEffects effects;
            effects.recognize(session, {RecognitionKind::Speech, m_recording}, m_settings);
            EXPECT_EQ(effects.text, QStringLiteral("好"));
        }
        // One request from the direct fetch plus one for the session's three recognitions makes
        // two.
        EXPECT_EQ(m_tokens.requests().size(), tokensBefore + 2);
    }
}

// The URLs come from the settings' bases, the keys and the token
// percent-encoded, so that no value can change the shape of a URL.
TEST(SpeechServiceUrls, AreTheBasesWithTheServicesPathsAndEncodedValues)
{
    // Default settings have empty keys and still produce a complete URL, with client_id and
    // client_secret empty.
    Settings defaults;
    EXPECT_EQ(
        speechTokenUrl(defaults),
        QStringLiteral("https://aip.baidubce.com/oauth/2.0/token?grant_type=client_credentials"
                       "&client_id=&client_secret="));
    EXPECT_EQ(speechUrl(defaults, {}),
              QStringLiteral("https://vop.baidu.com/server_api?cuid=8913773&token="));

    Settings settings;
    settings.set(keys::speechTokenBase, QStringLiteral("http://127.0.0.1:8080"));
    // A trailing slash on the base is dropped when the path is added, so no double slash appears.
    settings.set(keys::speechBase, QStringLiteral("https://speech.example:8443/"));
    settings.setCredentials({QStringLiteral("AbC123"), QStringLiteral("s&e=c ret"), {}, {}});
    EXPECT_EQ(speechTokenUrl(settings),
              QStringLiteral("http://127.0.0.1:8080/oauth/2.0/token?grant_type="
                             "client_credentials&client_id=AbC123&client_secret="
                             "s%26e%3Dc%20ret"));
    // "t/=" becomes t%2F%3D, as "s&e=c ret" became s%26e%3Dc%20ret above.
    EXPECT_EQ(speechUrl(settings, QStringLiteral("t/=")),
              QStringLiteral("https://speech.example:8443/server_api?cuid=8913773&token=t%2F%3D"));
}

} // namespace
