/*
 * Cloud picture recognition is tested end to end against two loopback servers, one standing in for
 * the signing service and one for the OCR service, alongside the Base64 encoder and the service
 * URLs. Each test queues canned replies, writes the picture to a file and runs a Session through
 * RecordingEffects. It then checks what the servers received and what the effects recorded. With
 * no signing base, the request is signed here from the cloud keys and the test recomputes that
 * signature from the wire; with one, that service's auth and time become the headers. Failures end
 * as a message box or a report, the text untouched and the status back at ready.
 */
#include "error.h"
#include "picture/cloud/cloudocr.h"
#include "picture/picturerecognition.h"
#include "session.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/recordingeffects.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Bytes whose Base64 text is "+/+/AA==": both special characters and two pads.
const QByteArray kPicture("\xfb\xff\xbf\x00", 4);
// The same bytes as the form body: each '+', '/' and '=' of the Base64 text is percent-encoded,
// giving %2B, %2F and %3D.
const QByteArray kPictureForm = "image=%2B%2F%2B%2FAA%3D%3D";
const QByteArray kTwoWords =
    R"({"log_id":1,"words_result_num":2,"words_result":[{"words":"A"},{"words":"B"}]})";

// HMAC-SHA256 with OpenSSL's one-shot HMAC, returned as lowercase hex; length is set to 32, so the
// result is 64 characters.
QByteArray hmacHex(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest,
         &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

class PictureTest : public ::testing::Test
{
protected:
    PictureTest() { useSigningService(false); }

    void useSigningService(bool on)
    {
        // The OCR server stands for three of the four service bases; the third, the signing base,
        // is the signing server or empty, and empty means the request is signed locally.
        m_settings = loopbackSettings(m_ocr.baseUrl(), m_ocr.baseUrl(),
                                      on ? m_signing.baseUrl() : QString(), m_ocr.baseUrl());
    }
    RecognitionResult run(const QByteArray& picture = kPicture)
    {
        const QString path = writeFile(m_dir, QStringLiteral("page.png"), picture);
        return recognize(path);
    }
    RecognitionResult recognize(const QString& path)
    {
        // A fresh Session per recognition, built from m_settings as it stands, so changes a test
        // makes take effect on the next run.
        Session session(m_settings);
        return m_effects.recognize(session, {RecognitionKind::Picture, path}, m_settings);
    }
    void expectOcrBox(const QString& message)
    {
        ASSERT_EQ(m_effects.boxes.size(), 1);
        EXPECT_EQ(m_effects.boxes[0],
                  QStringLiteral("提交图片到服务器进行OCR时出现问题: ") + message);
        EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }

    QTemporaryDir m_dir;
    LoopbackServer m_signing;
    LoopbackServer m_ocr;
    Settings m_settings;
    RecordingEffects m_effects;
};

TEST_F(PictureTest, SignsLocallyPostsTheFormAndShowsTheWords)
{
    m_ocr.enqueue(CannedReply::http(200, kTwoWords));
    run();

    EXPECT_EQ(m_effects.log,
              QStringList({QStringLiteral("status: 图片识别中..."), QStringLiteral("text: A B"),
                           QStringLiteral("status: 就绪")}));
    EXPECT_TRUE(m_signing.requests().empty());
    const auto requests = m_ocr.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& post = requests[0];
    // The OCR post goes out as HTTP/1.0 to the general OCR path, the form body exactly as
    // percent-encoded above.
    EXPECT_EQ(post.requestLine, "POST /api/v1/ocr/general HTTP/1.0");
    EXPECT_EQ(post.body, kPictureForm);
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.header("Content-Length"), QByteArray::number(kPictureForm.size()));
    EXPECT_EQ(post.header("Accept"), "*/*");
    EXPECT_EQ(post.header("Connection"), "keep-alive");
    const QList<QByteArray> names = post.headerNames();
    EXPECT_LT(names.indexOf("X-Bce-Date"), names.indexOf("Authorization"));

    // The signature, recomputed here from what arrived on the wire.
    const QByteArray date = post.header("X-Bce-Date");
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))
                    .match(QString::fromLatin1(date))
                    .hasMatch())
        << date.constData();
    // The prefix joins the scheme name, the access key, the date exactly as sent, and 1800, with
    // slashes.
    const QByteArray prefix = "bce-auth-v1/" + kCloudAccessKey.toUtf8() + "/" + date + "/1800";
    // Two HMAC rounds: the secret key signs the prefix, and that hex text, not raw bytes, is the
    // key for signing the canonical request.
    const QByteArray signingKey = hmacHex(kCloudSecretKey.toUtf8(), prefix);
    // The canonical request is the method, the path, an empty query line, and the two signed
    // headers as lowercase name, colon and percent-encoded value, all joined by newlines.
    const QByteArray canonical =
        "POST\n/api/v1/ocr/general\n\nhost:" + post.header("Host").toPercentEncoding() +
        "\nx-bce-date:" + date.toPercentEncoding();
    // Authorization is the prefix, the signed header names joined by ';', and the hex signature,
    // separated by slashes.
    EXPECT_EQ(post.header("Authorization"),
              prefix + "/host;x-bce-date/" + hmacHex(signingKey, canonical));
    // The secret key is used only inside the HMAC and never appears in the request head.
    EXPECT_FALSE(post.head.contains(kCloudSecretKey.toUtf8()));
}

// A service that gives its words' places: under auto (and joined) the words
// stay joined by blanks exactly as the service gives them; paragraphs and
// lines lay them out as the page had them.
TEST_F(PictureTest, WordsWithPlacesStayAsTheServiceGivesThemUnlessLaidOut)
{
    const QByteArray placed =
        R"({"words_result":[)"
        R"({"location":{"left":10,"top":10,"width":540,"height":30},"words":"这是第一行文字很长"},)"
        R"({"words":"第二行","location":{"left":10,"top":50,"width":90,"height":30}}]})";
    // The first word has no height, so this reply cannot be laid out.
    const QByteArray partly =
        R"({"words_result":[{"words":"甲","location":{"left":10,"top":10,"width":30}},)"
        R"({"words":"乙","location":{"left":10,"top":50,"width":30,"height":30}}]})";
    const struct
    {
        const char* layout;
        const QByteArray& reply;
        const char* text;
    } cases[] = {
        {"auto", placed, "这是第一行文字很长 第二行"},
        {"joined", placed, "这是第一行文字很长 第二行"},
        {"paragraphs", placed, "这是第一行文字很长第二行"},
        {"lines", placed, "这是第一行文字很长\n第二行"},
        // Words without all their places cannot be laid out: a word a line.
        {"paragraphs", partly, "甲\n乙"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        m_settings.set(keys::pictureLayout, QLatin1String(c.layout));
        m_ocr.enqueue(CannedReply::http(200, c.reply));
        m_effects = RecordingEffects();
        run();
        EXPECT_EQ(m_effects.text.toStdString(), c.text);
    }
}

TEST_F(PictureTest, AsksTheSigningServiceWhenOneIsConfigured)
{
    useSigningService(true);
    // The signing reply is served as text/html yet still read as JSON; its auth and time go
    // unchanged into the OCR request's headers.
    m_signing.enqueue(CannedReply::http(
        200,
        R"({"auth":"bce-auth-v1/ak/2026-12-12T08:00:00Z/1800/host;x-bce-date/abc","utc_time_str":"2026-12-12T08:00:00Z"})",
        "text/html"));
    m_ocr.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"\u5317\u4eac"}]})"));
    run();

    const auto signing = m_signing.requests();
    ASSERT_EQ(signing.size(), 1u);
    // The keys travel in the signing request's query, and that request is HTTP/1.1 while the OCR
    // post is HTTP/1.0.
    EXPECT_EQ(signing[0].requestLine,
              "GET /hmac/getsha256.php?access_key=" + kCloudAccessKey.toUtf8() +
                  "&secret_key=" + kCloudSecretKey.toUtf8() + " HTTP/1.1");
    const auto ocr = m_ocr.requests();
    ASSERT_EQ(ocr.size(), 1u);
    EXPECT_EQ(ocr[0].header("X-Bce-Date"), "2026-12-12T08:00:00Z");
    EXPECT_EQ(ocr[0].header("Authorization"),
              "bce-auth-v1/ak/2026-12-12T08:00:00Z/1800/host;x-bce-date/abc");
    EXPECT_EQ(m_effects.text, QStringLiteral("北京"));
}

TEST_F(PictureTest, EmptySignatureFieldsAddNoHeaderAndAnEmptyPicturePostsImageAlone)
{
    useSigningService(true);
    m_signing.enqueue(
        CannedReply::http(200, R"({"auth":"","utc_time_str":"2026-12-12T08:00:00Z"})"));
    m_ocr.enqueue(CannedReply::http(200, kTwoWords));
    // An empty file: its Base64 is empty, so the body is the field name and '=' alone.
    run(QByteArray());

    const auto ocr = m_ocr.requests();
    ASSERT_EQ(ocr.size(), 1u);
    // isNull tells an absent header from an empty one: an empty auth sends no Authorization
    // header, while the date is still sent.
    EXPECT_TRUE(ocr[0].header("Authorization").isNull());
    EXPECT_EQ(ocr[0].header("X-Bce-Date"), "2026-12-12T08:00:00Z");
    EXPECT_EQ(ocr[0].body, "image=");
}

TEST_F(PictureTest, SigningFailureShowsItsBoxThenTheDefaultReport)
{
    useSigningService(true);
    // A 500 from the signing service ends the attempt before the OCR service is contacted; its
    // status line fills the box.
    m_signing.enqueue(CannedReply::http(500, "down", "text/plain"));
    run();
    EXPECT_EQ(m_effects.boxes,
              QStringList({QStringLiteral("认证失败: HTTP/1.1 500 Internal Server Error")}));
    ASSERT_EQ(m_effects.reports.size(), 1);
    EXPECT_EQ(m_effects.log.indexOf(QStringLiteral("box: ") + m_effects.boxes[0]) + 1,
              m_effects.log.indexOf(QStringLiteral("report: ") + m_effects.reports[0]));
    EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
    EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    EXPECT_TRUE(m_ocr.requests().empty());
}

TEST_F(PictureTest, UnusableSigningReplyGoesToTheDefaultReport)
{
    useSigningService(true);
    // A reply without the time, and a JSON array instead of an object, both fail with a report and
    // no box.
    for (const QByteArray& reply : {QByteArray(R"({"auth":"x"})"), QByteArray(R"(["auth"])")}) {
        SCOPED_TRACE(reply.constData());
        m_signing.enqueue(CannedReply::http(200, reply));
        m_effects = RecordingEffects();
        run();
        EXPECT_EQ(m_effects.reports.size(), 1);
        EXPECT_TRUE(m_effects.boxes.isEmpty());
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
    EXPECT_TRUE(m_ocr.requests().empty());
}

// Every case ends in one box with the common prefix. A failing HTTP status names the line and the
// error_code; a reply with no usable words says nothing was recognised; an error_msg in a 200
// reply is named with its code.
TEST_F(PictureTest, OcrFailuresAreShownInTheOperationsBox)
{
    const struct
    {
        const char* name;
        CannedReply reply;
        QString message;
    } cases[] = {
        {"status", CannedReply::http(500, R"({"error_code":282000})"),
         QStringLiteral("HTTP/1.1 500 Internal Server Error（error_code = 282000）")},
        {"no words",
         CannedReply::http(200, R"({"log_id":7,"words_result_num":0,"words_result":[]})"),
         QStringLiteral("OCR完成，但未识别该图片！")},
        {"not JSON either", CannedReply::http(200, "<html>gateway</html>", "text/html"),
         QStringLiteral("OCR完成，但未识别该图片！")},
        // Never the text "null" or "7".
        {"null words", CannedReply::http(200, R"({"words_result":[{"words":null}]})"),
         QStringLiteral("OCR完成，但未识别该图片！")},
        {"a number for words", CannedReply::http(200, R"({"words": 7})"),
         QStringLiteral("OCR完成，但未识别该图片！")},
        // The service's own error is named instead of "nothing recognised".
        {"service error",
         CannedReply::http(
             200, R"({"error_code":17,"error_msg":"Open api daily request limit reached"})"),
         QStringLiteral("OCR 服务返回错误（error_code = 17，error_msg = Open api daily request "
                        "limit reached）。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ocr.enqueue(c.reply);
        m_effects = RecordingEffects();
        run();
        expectOcrBox(c.message);
    }
}

TEST_F(PictureTest, AFormFeedInAWordNeverSplitsThePage)
{
    // The form feed inside a word is dropped, not kept as a page break, so the words A\fB and C
    // give AB C.
    m_ocr.enqueue(CannedReply::http(200, R"({"words_result":[{"words":"A\fB"},{"words":"C"}]})"));
    run();
    EXPECT_EQ(m_effects.log,
              QStringList({QStringLiteral("status: 图片识别中..."), QStringLiteral("text: AB C"),
                           QStringLiteral("status: 就绪")}));
}

TEST_F(PictureTest, FailuresBeforeAnyExchangeChangeNothing)
{
    // A file that does not exist fails with a report and is not counted as a problem with the
    // settings.
    const RecognitionResult absent = recognize(m_dir.filePath(QStringLiteral("absent.png")));
    EXPECT_EQ(absent.outcome.kind, RecognitionOutcome::Kind::Failed);
    EXPECT_FALSE(absent.outcome.settingsProblem);
    EXPECT_EQ(m_effects.reports.size(), 1);
    // With a key missing, only a cloud chosen outright asks for it.
    Credentials keys = m_settings.credentials();
    keys.cloudAccessKey.clear();
    m_settings.setCredentials(keys);
    // Naming the cloud outright with the access key cleared marks the failure as a settings
    // problem and a missing key.
    m_settings.set(keys::pictureEngine, QStringLiteral("cloud"));
    m_effects = RecordingEffects();
    const RecognitionResult keyless = run();
    EXPECT_TRUE(keyless.outcome.settingsProblem);
    EXPECT_TRUE(keyless.outcome.missingKey);
    // Nothing said before the report: no status, no text.
    EXPECT_EQ(m_effects.log.size(), 1);
    EXPECT_EQ(m_effects.reports.size(), 1);
    EXPECT_TRUE(m_ocr.requests().empty());
}

TEST(base64Of, EncodesTheWholeStreamFromItsStart)
{
    // 300000 bytes from a generator seeded with 42, so each run encodes the same data and is
    // checked against Qt's own toBase64.
    QByteArray large(300000, '\0');
    QRandomGenerator generator(42);
    for (char& c : large)
        c = char(generator.bounded(256));
    const struct
    {
        QByteArray bytes;
        QByteArray text;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {kPicture, "+/+/AA=="}, {large, large.toBase64()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(16).constData());
        QByteArray bytes = c.bytes;
        QBuffer stream(&bytes);
        ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
        stream.seek(stream.size()); // wherever it stands, encoding starts at the first byte
        EXPECT_EQ(base64Of(stream), c.text);
    }
}

// The signing service's URL carries both cloud keys, percent-encoded; the OCR
// endpoint is the base with the service's path.
TEST(CloudUrls, AreTheBasesWithTheServicesPathsAndEncodedKeys)
{
    Settings defaults;
    // With no signing base set there is no signing URL, and requests are signed locally.
    EXPECT_TRUE(cloudSigningUrl(defaults).isEmpty());
    EXPECT_EQ(defaults.ocrBase() + QLatin1String(kOcrPath),
              QStringLiteral("https://word.bj.baidubce.com/api/v1/ocr/general"));

    Settings settings;
    settings.set(keys::signingBase, QStringLiteral("http://sign.example"));
    settings.set(keys::ocrBase, QStringLiteral("http://127.0.0.1:9"));
    // Credentials in field order, the cloud keys third and fourth; the secret's '/' and '+' become
    // %2F and %2B in the query.
    settings.setCredentials({{}, {}, QStringLiteral("ak"), QStringLiteral("sk/+")});
    EXPECT_EQ(cloudSigningUrl(settings),
              QStringLiteral("http://sign.example/hmac/getsha256.php?access_key=ak"
                             "&secret_key=sk%2F%2B"));
    EXPECT_EQ(settings.ocrBase() + QLatin1String(kOcrPath),
              QStringLiteral("http://127.0.0.1:9/api/v1/ocr/general"));
}

} // namespace
