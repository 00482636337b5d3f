/*
 * Checks speech recognition end to end against two loopback servers, one answering token requests
 * and one taking the audio uploads. SpeechTest points the settings at both servers, writes a
 * four-byte raw recording and runs a recognition through RecordingEffects, whose log, text,
 * status, boxes and reports the tests read afterwards. Each test queues canned replies before it
 * runs, then inspects the requests the servers recorded. PiecesTest swaps in a decoded
 * seven-second recording and answers every upload from a handler that counts arrivals under a
 * mutex, so order, concurrency, refused tokens, busy retries and stops can be observed.
 */
#include "cancel.h"
#include "error.h"
#include "inputfile.h"
#include "session.h"
#include "speech/audio/audiosource.h"
#include "speech/audio/piececutter.h"
#include "speech/speechrecognition.h"
#include "support/audiofixtures.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/recordingeffects.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace quillory;
using namespace quillory::test;

namespace {

// A token service over HTTPS and a speech service over plain HTTP, as deployed.
class SpeechTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, not in the order of this list: m_settings reads both
    // servers' base URLs, so it must stay declared after m_tokens and m_speech.
    SpeechTest()
        : m_tokens(LoopbackServer::Tls::Trusted),
          m_settings(
              loopbackSettings(m_tokens.baseUrl(), m_speech.baseUrl(), {}, m_speech.baseUrl()))
    {
        // The first test expects exactly these four bytes as the upload body and a Content-Length
        // of 4, so changing them means changing those checks.
        m_recording =
            writeFile(m_dir, QStringLiteral("hello.pcm"), QByteArray("\x01\x00\xff\x7f", 4));
    }

    // Queues a single reply, so it answers one token request; a test expecting a second fetch must
    // call it twice. The default token appears verbatim in the expected upload targets below, and
    // its lifetime of 2592000 seconds (30 × 24 × 3600) keeps it valid for the whole run.
    void answerToken(const QByteArray& token = "24.6c5e.2592000.1700000000.282335-1234")
    {
        m_tokens.enqueue(
            CannedReply::http(200, R"({"access_token":")" + token + R"(","expires_in":2592000})"));
    }

    // A fresh Session per call carries no token over, so every call needs its own token reply
    // queued first.
    RecognitionResult run()
    {
        Session session(m_settings);
        return m_effects.recognize(session, {RecognitionKind::Speech, m_recording}, m_settings);
    }

    // Removed with its files when the fixture is destroyed.
    QTemporaryDir m_dir;
    LoopbackServer m_tokens;
    LoopbackServer m_speech;
    Settings m_settings;
    // Accumulates everything a run shows; loops replace it with a fresh one before each case so
    // the checks see that case alone.
    RecordingEffects m_effects;
    QString m_recording;
};

TEST_F(SpeechTest, FetchesATokenUploadsTheRecordingAndShowsTheText)
{
    // Answers the token request; the upload reply is queued on the other server.
    answerToken();
    m_speech.enqueue(CannedReply::http(
        200,
        R"({"corpus_no":"6433214037620997779","err_msg":"success.","err_no":0,"result":["北京科技馆，"],"sn":"371191073711497849365"})"));
    run();

    // The busy status comes first, then the recognised text, then the ready status; any change in
    // this order fails the test.
    EXPECT_EQ(m_effects.log,
              QStringList({QStringLiteral("status: 音频识别中..."),
                           QStringLiteral("text: 北京科技馆，"), QStringLiteral("status: 就绪")}));

    const auto tokenRequests = m_tokens.requests();
    ASSERT_EQ(tokenRequests.size(), 1u);
    // The keys from the settings travel in the query of a plain GET.
    EXPECT_EQ(
        tokenRequests[0].requestLine,
        "GET /oauth/2.0/token?grant_type=client_credentials&client_id=" + kSpeechApiKey.toUtf8() +
            "&client_secret=" + kSpeechSecretKey.toUtf8() + " HTTP/1.1");

    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& upload = uploads[0];
    // The upload is a POST over HTTP/1.0 carrying the fetched token in its query, even though its
    // Connection header asks for keep-alive.
    EXPECT_EQ(
        upload.requestLine,
        "POST /server_api?cuid=8913773&token=24.6c5e.2592000.1700000000.282335-1234 HTTP/1.0");
    // A raw .pcm file is sent unconverted at the configured pcm rate, 8000 here.
    EXPECT_EQ(upload.header("Content-Type"), "audio/pcm; rate=8000");
    EXPECT_EQ(upload.header("Content-Length"), "4");
    EXPECT_EQ(upload.header("Connection"), "keep-alive");
    EXPECT_EQ(upload.header("Accept"), ServiceClient::kDefaultAccept.toUtf8());
    EXPECT_EQ(upload.body, QByteArray("\x01\x00\xff\x7f", 4));
}

// The result member becomes text without reformatting: an array's strings are joined with commas,
// so ["甲","乙"] gives "甲,乙", an empty array gives empty text, and any other value keeps its JSON
// spelling, so 1.0e2 stays "1.0e2" rather than becoming 100.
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
    // Each pass runs a new session, so a token reply is queued every time.
    for (const auto& c : cases) {
        // Only the first 40 bytes name the case, since the deepest one is 400000 bytes long.
        SCOPED_TRACE(c.result.left(40).constData());
        answerToken();
        m_speech.enqueue(CannedReply::http(200, R"({"err_no":0,"result":)" + c.result + "}"));
        m_effects = RecordingEffects();
        run();
        EXPECT_EQ(m_effects.text, QString::fromUtf8(c.text));
        // Not even the deep nesting produces an error box; it ends as empty text.
        EXPECT_TRUE(m_effects.boxes.isEmpty());
    }
}

// Failures after the token was fetched go to a box beginning with the upload prefix, while the
// text area keeps its old content and the status returns to ready. A non-zero err_no means failure
// even when a result is present, and a null result is reported together with the err_no and
// err_msg that came with it.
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
        {"service error",
         CannedReply::http(200, R"({"err_no":3301,"err_msg":"speech quality error.","sn":"1"})"),
         "err_no = 3301，err_msg = speech quality error."},
        // A failure stays one even when the reply carries a result.
        {"service error with a result",
         CannedReply::http(200, R"({"err_no":3307,"err_msg":"recognition error.","result":[""]})"),
         "err_no = 3307，err_msg = recognition error."},
        {"null result",
         CannedReply::http(200, R"({"err_no":0,"err_msg":"success.","result":null})"),
         "result 为 null（err_no = 0，err_msg = success.）"},
        {"truncated",
         CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"res", 0, false, true},
         "网络错误"},
    };
    // Each case queues one token reply and one upload reply for a new session; RecordingEffects is
    // reset so the single-box check counts this case only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerToken();
        m_speech.enqueue(c.reply);
        m_effects = RecordingEffects();
        run();
        ASSERT_EQ(m_effects.boxes.size(), 1);
        EXPECT_TRUE(m_effects.boxes[0].startsWith(QStringLiteral("提交音频到服务器出现问题: ")));
        // After the prefix the box carries the specific reason: the status line, the word JSON for
        // a page that is not JSON, or the service's err_no and err_msg.
        EXPECT_TRUE(m_effects.boxes[0].contains(QString::fromUtf8(c.message)))
            << m_effects.boxes[0].toStdString();
        // "(untouched)" is the text a fresh RecordingEffects holds; seeing it means no text was
        // shown.
        EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
}

// Failures before any upload, in the token fetch or in opening the recording, go to the default
// report instead of an upload box, and the report never repeats the secret key even though the
// token request carried it in its URL.
TEST_F(SpeechTest, FailuresBeforeTheUploadGoToTheDefaultReport)
{
    const struct
    {
        const char* name;
        CannedReply tokenReply;
        bool missingFile;
        const char* message;
    } cases[] = {
        {"token error object", CannedReply::http(401, "", "", {}, "Unauthorized"), false,
         "HTTP/1.1 401 Unauthorized"},
        {"token reply without token",
         CannedReply::http(200,
                           R"({"error":"invalid_client","error_description":"unknown client id"})"),
         false, "error = invalid_client，error_description = unknown client id"},
        {"token reply not JSON", CannedReply::http(200, "<html></html>", "text/html"), false,
         "JSON"},
        {"missing recording", CannedReply::http(200, R"({"access_token":"t"})"), true,
         "无法打开音频文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The token server gets exactly the reply under test rather than the usual answerToken
        // reply.
        m_tokens.enqueue(c.tokenReply);
        m_effects = RecordingEffects();
        // Only the last case swaps in a path that does not exist; being last, it leaves the
        // earlier cases on the real file.
        if (c.missingFile)
            m_recording = m_dir.filePath(QStringLiteral("absent.pcm"));
        run();
        ASSERT_EQ(m_effects.reports.size(), 1) << "no error reached the default report";
        EXPECT_TRUE(m_effects.reports[0].contains(QString::fromUtf8(c.message)))
            << m_effects.reports[0].toStdString();
        EXPECT_FALSE(m_effects.reports[0].contains(kSpeechSecretKey));
        EXPECT_TRUE(m_effects.boxes.isEmpty());
        EXPECT_EQ(m_effects.text, QStringLiteral("(untouched)"));
        // The status does not claim a recognition is still running.
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
    // No case reached the speech server, including the one whose token reply was a valid token.
    EXPECT_TRUE(m_speech.requests().empty());
}

// A token from the reply is percent-encoded before it enters the query: "a&b=c/d?e#f g" becomes
// a%26b%3Dc%2Fd%3Fe%23f%20g, so its '&', '=', '/', '?', '#' and space cannot add parameters or
// change the path.
TEST_F(SpeechTest, TokenFromTheReplyCannotChangeTheUrl)
{
    answerToken("a&b=c/d?e#f g");
    // A reply with a result but no err_no is still taken as success.
    m_speech.enqueue(CannedReply::http(200, R"({"result":["ok"]})"));
    run();
    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].target, "/server_api?cuid=8913773&token=a%26b%3Dc%2Fd%3Fe%23f%20g");
    EXPECT_EQ(m_effects.text, QStringLiteral("ok"));
}

// With the secret key cleared, the run stops before any request and flags a settings problem.
TEST_F(SpeechTest, MissingKeysMakeNoRequest)
{
    Credentials keys = m_settings.credentials();
    keys.speechSecretKey.clear();
    m_settings.setCredentials(keys);
    EXPECT_TRUE(run().outcome.settingsProblem);
    EXPECT_TRUE(m_tokens.requests().empty());
    // The report alone: no status, no text.
    EXPECT_EQ(m_effects.log.size(), 1);
    EXPECT_EQ(m_effects.reports.size(), 1);
}

// An empty recording still goes out, as a POST with Content-Length 0; the service's refusal then
// shows as a box like any other upload failure.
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

// A session reuses its token until a minute before it expires: with 2592000 seconds, or the quoted
// "86400" that test_speechtoken shows is read as thirty days, two runs share one fetch, while 59
// seconds is already inside that last minute, so each of the two runs fetches again.
TEST_F(SpeechTest, TheSessionKeepsTheTokenUntilAMinuteBeforeItExpires)
{
    const struct
    {
        const char* expiresIn;
        std::size_t tokenRequests;
    } cases[] = {{"2592000", 1}, {"\"86400\"", 1}, {"59", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        // The token server keeps its requests across cases, so counts are taken relative to this.
        const std::size_t before = m_tokens.requests().size();
        Session session(m_settings);
        // Only as many replies as requests are expected: one more would answer 500.
        for (std::size_t i = 0; i < c.tokenRequests; ++i)
            m_tokens.enqueue(CannedReply::http(200, R"({"access_token":"t","expires_in":)" +
                                                        QByteArray(c.expiresIn) + "}"));
        // Two runs on one session; the loop variable hides the fixture's run() inside this loop.
        for (int run = 0; run < 2; ++run) {
            m_speech.enqueue(CannedReply::http(200, R"({"err_no":0,"result":["好"]})"));
            EXPECT_TRUE(
                m_effects.recognize(session, {RecognitionKind::Speech, m_recording}, m_settings)
                    .complete())
                << run;
            EXPECT_EQ(m_effects.text, QStringLiteral("好"));
        }
        EXPECT_EQ(m_tokens.requests().size(), before + c.tokenRequests);
    }
}

// A recording of several pieces: 7 s of bursts, cut at 3 s into 4 pieces.
class PiecesTest : public SpeechTest
{
protected:
    // The WAV is decoded before upload, and decoded audio goes out with rate=16000 in the tests
    // below, unlike raw .pcm files sent at the pcm rate. The handler set below replaces the reply
    // queue, so every upload is answered by answer().
    PiecesTest()
    {
        m_recording = makeRecording(m_dir, QStringLiteral("memo.wav"), 7,
                                    {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
        // Pieces of at most 3 s, two uploads at once.
        setSpeech(3, 2);
        // Each piece is answered with its length, so the text shows which came where.
        m_speech.setHandler([this](const RecordedRequest& request) { return answer(request); });
    }

    // Each call rewrites all four settings, so a test changing one passes the defaults for the
    // rest. The pcm rate applies to raw recordings, as the raw-recording test shows by varying it.
    void setSpeech(int maxPieceSeconds, int parallel,
                   SpeechLanguage language = SpeechLanguage::Mandarin, int pcmRate = 8000)
    {
        m_settings.set(keys::maxPieceSeconds, QString::number(maxPieceSeconds));
        m_settings.set(keys::parallel, QString::number(parallel));
        m_settings.set(keys::speechLanguage, speechLanguageName(language));
        m_settings.set(keys::pcmRate, QString::number(pcmRate));
    }

    // A piece's text names its byte count, e.g. a 96000-byte piece reads "片96000。", so the joined
    // text shows which piece landed where.
    static QString pieceText(qint64 bytes) { return QStringLiteral("片%1。").arg(bytes); }

    // The texts of the pieces as the recording is cut, in order.
    QStringList expectedTexts()
    {
        // Opens, decodes and cuts the recording as the program does, with the current maximum
        // piece length, so the expected texts follow the real cut rather than a hard-coded split.
        InputFile input = InputFile::open(m_recording, 1 << 30, QStringLiteral("音频文件"));
        auto source = openDecodedAudio(input);
        PieceCutter cutter(*source, m_settings.speech().maxPieceSeconds);
        QStringList texts;
        while (auto piece = cutter.next())
            texts << pieceText(piece->bytes.size());
        return texts;
    }

    // Runs on the server's threads, possibly several at once, so every counter is touched only
    // under m_mutex.
    CannedReply answer(const RecordedRequest& request)
    {
        std::unique_lock lock(m_mutex);
        // Arrivals count from 1 in the order uploads reach the server.
        const int arrival = ++m_arrivals;
        // m_open counts uploads inside this handler at the same moment; m_maxOpen keeps the
        // highest count seen, which tests compare with the parallel setting.
        m_maxOpen = std::max(m_maxOpen, ++m_open);
        // Wakes a held first upload so it can recheck how many have arrived.
        m_arrived.notify_all();
        // With parallel 2, the first upload holds one slot while the second is answered and the
        // third arrives, so reaching 3 shows later pieces were answered before the first. wait_for
        // releases the mutex while waiting and gives up after 10 s, so a run that never sends
        // enough pieces only slows the test.
        if (arrival == 1 && m_holdFirstUntil > 0) {
            // Held until a later piece has arrived: the pieces after it were answered first.
            m_arrived.wait_for(lock, std::chrono::seconds(10),
                               [&] { return m_arrivals >= m_holdFirstUntil; });
        }
        // Called under the lock with the arrival number; the stop test uses it to request a stop
        // when a given upload arrives.
        if (m_onArrival)
            m_onArrival(arrival);
        --m_open;
        // QMap::value gives an empty array for an arrival with no entry, which selects the default
        // success reply.
        const QByteArray reply = m_replies.value(arrival);
        if (!reply.isEmpty())
            return CannedReply::http(200, reply);
        return CannedReply::http(200, R"({"err_no":0,"err_msg":"success.","result":[")" +
                                          pieceText(request.bodyLength).toUtf8() + R"("]})");
    }

    // Takes the caller's session so one token can serve several runs; the default stop token can
    // never be stopped.
    RecognitionResult runIn(Session& session, std::stop_token stop = {})
    {
        return m_effects.recognize(session, {RecognitionKind::Speech, m_recording}, m_settings,
                                   std::move(stop));
    }

    // Guards every counter below, which answer() changes from server threads.
    std::mutex m_mutex;
    // Notified on each arrival.
    std::condition_variable m_arrived;
    int m_arrivals = 0;
    int m_open = 0;
    int m_maxOpen = 0;
    int m_holdFirstUntil = 0;             // the first upload waits for this many
    QMap<int, QByteArray> m_replies;      // by arrival: a reply instead of the text
    std::function<void(int)> m_onArrival; // called with the arrival number
};

// Four pieces go two at a time and are answered out of order, yet the text and the piece list come
// back in recording order, each piece starting where the previous ended, none longer than 3 s, and
// together spanning the 7 s recording.
TEST_F(PiecesTest, PiecesGoSideBySideAndTheirTextsComeBackInOrder)
{
    const QStringList expected = expectedTexts();
    ASSERT_EQ(expected.size(), 4);
    // The first upload's reply waits until the third upload arrives.
    m_holdFirstUntil = 3;
    answerToken();
    Session session(m_settings);
    const RecognitionResult result = runIn(session);

    EXPECT_EQ(m_effects.text, expected.join(QString()));
    EXPECT_TRUE(m_effects.boxes.isEmpty());
    // The same as data: each piece with its place in the recording.
    EXPECT_EQ(piecesText(result), m_effects.text);
    ASSERT_EQ(result.pieces.size(), 4);
    double end = 0;
    for (qsizetype i = 0; i < result.pieces.size(); ++i) {
        EXPECT_EQ(result.pieces[i].text, expected[i]);
        EXPECT_NEAR(result.pieces[i].start, end, 1e-9);
        EXPECT_LE(result.pieces[i].end - result.pieces[i].start, 3.0 + 1e-9);
        end = result.pieces[i].end;
    }
    EXPECT_NEAR(end, 7.0, 0.01);
    EXPECT_NEAR(result.duration.value_or(0), 7.0, 0.01);
    // Two at once, never more.
    EXPECT_EQ(m_maxOpen, 2);
    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 4u);
    qint64 bytes = 0;
    for (const auto& upload : uploads) {
        EXPECT_EQ(upload.requestLine,
                  "POST /server_api?cuid=8913773&token=24.6c5e.2592000.1700000000.282335-1234 "
                  "HTTP/1.0");
        EXPECT_EQ(upload.header("Content-Type"), "audio/pcm; rate=16000");
        // At 16000 samples a second and 2 bytes a sample, 3 s is at most 96000 bytes per upload.
        EXPECT_LE(upload.bodyLength, 3 * 16000 * 2);
        bytes += upload.bodyLength;
    }
    // Bytes over 2 bytes a sample over 16000 a second give seconds: 224000 bytes are 7.0 s, so
    // nothing was lost or sent twice.
    EXPECT_NEAR(double(bytes) / 2 / 16000, 7.0, 0.01);
    // Pieces went on connections of their own.
    EXPECT_GE(m_speech.connectionsAccepted(), 2);
    // Progress counted the pieces; the last count was the true one.
    const QStringList statuses = m_effects.log.filter(QStringLiteral("status: "));
    ASSERT_GE(statuses.size(), 3);
    // The busy status counts pieces done out of total and reaches 4/4 just before ready.
    EXPECT_EQ(statuses[statuses.size() - 2], QStringLiteral("status: 音频识别中... (4/4)"));
    EXPECT_EQ(statuses.last(), QStringLiteral("status: 就绪"));

    // One token for all the pieces, and none for the next recording.
    m_effects = RecordingEffects();
    // The second run is not held back; it reuses the session's token, so only uploads are added: 4
    // more, 8 in all.
    m_holdFirstUntil = 0;
    runIn(session);
    EXPECT_EQ(m_effects.text, expected.join(QString()));
    EXPECT_EQ(m_tokens.requests().size(), 1u);
    EXPECT_EQ(m_speech.requests().size(), 8u);
}

// With parallel set to 1, no two uploads are ever inside the handler together.
TEST_F(PiecesTest, OneAtATimeWhenParallelIsOne)
{
    setSpeech(3, 1);
    answerToken();
    Session session(m_settings);
    runIn(session);
    EXPECT_EQ(m_effects.text, expectedTexts().join(QString()));
    EXPECT_EQ(m_maxOpen, 1);
    EXPECT_EQ(m_speech.requests().size(), 4u);
}

// A maximum piece length of 0 turns cutting off: the whole decoded recording, about 7 s or 224000
// bytes at 16000 Hz, goes in one upload whose Content-Length matches its body.
TEST_F(PiecesTest, NeverCuttingSendsTheWholeDecodedRecordingAtOnce)
{
    setSpeech(0, 2);
    answerToken();
    Session session(m_settings);
    runIn(session);
    const auto uploads = m_speech.requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("Content-Type"), "audio/pcm; rate=16000");
    EXPECT_NEAR(double(uploads[0].bodyLength) / 2 / 16000, 7.0, 0.01);
    EXPECT_EQ(uploads[0].header("Content-Length"), QByteArray::number(uploads[0].bodyLength));
    EXPECT_EQ(m_effects.text, pieceText(uploads[0].bodyLength));
}

// The language adds a dev_pid parameter to the upload query and picks how piece texts are joined:
// English with a space, the others with nothing between them.
TEST_F(PiecesTest, TheLanguageChoosesTheModelAndTheJoin)
{
    const struct
    {
        SpeechLanguage language;
        const char* query;
        const char* separator;
    } cases[] = {
        {SpeechLanguage::English, "&dev_pid=1737", " "},
        {SpeechLanguage::Cantonese, "&dev_pid=1637", ""},
        {SpeechLanguage::Sichuanese, "&dev_pid=1837", ""},
        {SpeechLanguage::FarField, "&dev_pid=1936", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        setSpeech(3, 2, c.language);
        // A new session per case needs its own token, here "tok", which the expected target then
        // contains.
        answerToken("tok");
        m_effects = RecordingEffects();
        Session session(m_settings);
        // Counted before the run because the server keeps requests from earlier cases.
        const std::size_t before = m_speech.requests().size();
        runIn(session);
        EXPECT_EQ(m_effects.text, expectedTexts().join(QString::fromUtf8(c.separator)));
        const auto uploads = m_speech.requests();
        ASSERT_EQ(uploads.size(), before + 4);
        EXPECT_EQ(uploads.back().target,
                  "/server_api?cuid=8913773&token=tok" + QByteArray(c.query));
    }
}

// Uploads go one at a time and the third is refused: the texts of pieces 1 and 2 are shown first,
// then one box names the failing piece as 3 of 4 with its time span, and the fourth piece is never
// sent.
TEST_F(PiecesTest, APieceThatFailsKeepsTheTextOfThePiecesBeforeIt)
{
    setSpeech(3, 1);
    const QStringList expected = expectedTexts();
    // Arrival 3 is the third piece, since pieces go one at a time.
    m_replies[3] = R"({"err_no":3301,"err_msg":"speech quality error.","sn":"1"})";
    answerToken();
    Session session(m_settings);
    runIn(session);

    // Pieces 1 and 2 are kept, piece 3 is named with its time, piece 4 never went.
    EXPECT_EQ(m_effects.text, expected[0] + expected[1]);
    ASSERT_EQ(m_effects.boxes.size(), 1);
    EXPECT_EQ(
        m_effects.boxes[0],
        QStringLiteral("提交音频到服务器出现问题: 第 3/4 段（00:03–00:05）："
                       "语音识别服务报告失败（err_no = 3301，err_msg = speech quality error.）。"));
    // The text appears in the log before the box, so the kept text is already shown when the box
    // comes up.
    const int textAt = m_effects.log.indexOf(QStringLiteral("text: ") + m_effects.text);
    const int boxAt = m_effects.log.indexOf(QStringLiteral("box: ") + m_effects.boxes[0]);
    EXPECT_LT(textAt, boxAt);
    EXPECT_EQ(m_speech.requests().size(), 3u);
    EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
}

// A token the service refuses with err_no 3302 is fetched anew once and the piece uploaded again;
// if the new token is refused as well, the failure goes to a box instead of a third fetch.
TEST_F(PiecesTest, ARefusedTokenIsFetchedAgainOnce)
{
    const struct
    {
        const char* name;
        QByteArray secondToken;
        bool succeeds;
    } cases[] = {
        {"the new token works", "fresh", true},
        {"the new token is refused too", "stale", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 3200 bytes of raw audio, 0.2 s at 8000 Hz, make a single piece.
        m_recording = writeFile(m_dir, QStringLiteral("short.pcm"), QByteArray(3200, '\x01'));
        answerToken("stale");
        answerToken(c.secondToken);
        m_effects = RecordingEffects();
        const std::size_t tokensBefore = m_tokens.requests().size();
        const std::size_t uploadsBefore = m_speech.requests().size();
        // Replaces the counting handler: uploads with the stale token are refused, all others
        // succeed.
        m_speech.setHandler([](const RecordedRequest& request) {
            if (request.target.endsWith("token=stale"))
                return CannedReply::http(200, R"({"err_no":3302,"err_msg":"No permission."})");
            return CannedReply::http(200, R"({"err_no":0,"result":["好"]})");
        });
        Session session(m_settings);
        runIn(session);
        // Two fetches in both cases: the stale token and its replacement.
        EXPECT_EQ(m_tokens.requests().size(), tokensBefore + 2);
        const auto uploads = m_speech.requests();
        ASSERT_EQ(uploads.size(), uploadsBefore + 2);
        // The retry resends the whole recording.
        EXPECT_EQ(uploads.back().body, QByteArray(3200, '\x01'));
        if (c.succeeds) {
            EXPECT_EQ(m_effects.text, QStringLiteral("好"));
            EXPECT_TRUE(m_effects.boxes.isEmpty());
        } else {
            ASSERT_EQ(m_effects.boxes.size(), 1);
            EXPECT_TRUE(m_effects.boxes[0].contains(QStringLiteral("err_no = 3302")));
        }
    }
}

// A service answering err_no 3304 is asked again after a wait, up to three more times: two busy
// answers cost three uploads and then succeed, while an endless busy service ends after four
// uploads with a box.
TEST_F(PiecesTest, ABusyServiceIsTriedAgainAfterAWait)
{
    const struct
    {
        const char* name;
        int busyAnswers;
        bool succeeds;
    } cases[] = {
        {"busy twice", 2, true},
        {"busy for ever", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_recording = writeFile(m_dir, QStringLiteral("short.pcm"), QByteArray(3200, '\x02'));
        answerToken();
        m_effects = RecordingEffects();
        // Shared so the handler copy held by the server and this test see one countdown; it is
        // read before being decremented, so a value of 2 makes exactly the first two replies busy.
        auto busy = std::make_shared<int>(c.busyAnswers);
        m_speech.setHandler([busy](const RecordedRequest&) {
            if ((*busy)-- > 0)
                return CannedReply::http(200, R"({"err_no":3304,"err_msg":"too many requests"})");
            return CannedReply::http(200, R"({"err_no":0,"result":["好"]})");
        });
        const std::size_t before = m_speech.requests().size();
        Session session(m_settings);
        runIn(session);
        const auto uploads = m_speech.requests();
        if (c.succeeds) {
            EXPECT_EQ(uploads.size(), before + 3);
            EXPECT_EQ(m_effects.text, QStringLiteral("好"));
        } else {
            // The first try and three more.
            EXPECT_EQ(uploads.size(), before + 4);
            ASSERT_EQ(m_effects.boxes.size(), 1);
            EXPECT_TRUE(m_effects.boxes[0].contains(QStringLiteral("err_no = 3304")));
        }
        // Every retry sends the same bytes again.
        for (std::size_t i = before; i < uploads.size(); ++i)
            EXPECT_EQ(uploads[i].body, QByteArray(3200, '\x02'));
    }
}

// A raw .PCM recording longer than the limit is cut into pieces of whole 16-bit samples at points
// inside silence, at each of two pcm rates, and the pieces put together give back the file byte
// for byte.
TEST_F(PiecesTest, ARawRecordingLongerThanTheLimitIsCutIntoWholeSamples)
{
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        // 5 s of bursts at the pcm rate; the name's case does not matter.
        QByteArray bytes;
        // 5 s of samples at the rate, e.g. 40000 samples or 80000 bytes at 8000 Hz.
        for (int i = 0; i < 5 * rate; ++i) {
            const double t = double(i) / rate;
            // A 440 Hz tone of amplitude 9000, silent wherever inSilence says so, gives the cutter
            // quiet places to cut.
            const qint16 v = inSilence(t, 0) ? 0 : qint16(9000 * std::sin(2 * M_PI * 440 * t));
            bytes.append(reinterpret_cast<const char*>(&v), 2);
        }
        m_recording = writeFile(m_dir, QStringLiteral("long.PCM"), bytes);
        // At most 2 s a piece, so 5 s needs at least three uploads, one at a time.
        setSpeech(2, 1, SpeechLanguage::Mandarin, rate);
        answerToken();
        m_effects = RecordingEffects();
        const std::size_t before = m_speech.requests().size();
        Session session(m_settings);
        runIn(session);
        const auto uploads = m_speech.requests();
        ASSERT_GE(uploads.size(), before + 3);
        QByteArray joined;
        qint64 at = 0;
        for (std::size_t i = before; i < uploads.size(); ++i) {
            EXPECT_EQ(uploads[i].header("Content-Type"),
                      "audio/pcm; rate=" + QByteArray::number(rate));
            // 2 s at 2 bytes a sample: at most 32000 bytes at 8000 Hz, 64000 at 16000 Hz.
            EXPECT_LE(uploads[i].body.size(), 2 * rate * 2);
            // Position in samples after this piece; every cut except the end of the last piece
            // must fall in silence.
            at += uploads[i].body.size() / 2;
            if (i + 1 < uploads.size()) {
                EXPECT_TRUE(inSilence(double(at) / rate)) << "cut at " << double(at) / rate;
            }
            joined += uploads[i].body;
        }
        // Whole samples and no resampling: the joined bodies equal the file exactly.
        EXPECT_EQ(joined, bytes);
        EXPECT_TRUE(m_effects.boxes.isEmpty());
    }
}

// A text file with an audio suffix fails to decode, the report names the file, and neither server
// hears anything, so decoding comes before the token fetch.
TEST_F(PiecesTest, WhatIsNoRecordingMakesNoRequest)
{
    m_recording =
        writeFile(m_dir, QStringLiteral("notes.m4a"), "just some text, not a recording\n");
    answerToken();
    Session session(m_settings);
    runIn(session);
    ASSERT_EQ(m_effects.reports.size(), 1) << "no error";
    EXPECT_TRUE(
        m_effects.reports[0].startsWith(QStringLiteral("无法解码音频文件“%1”：").arg(m_recording)))
        << m_effects.reports[0].toStdString();
    EXPECT_TRUE(m_tokens.requests().empty());
    EXPECT_TRUE(m_speech.requests().empty());
    EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
}

// A stop between pieces keeps the text of the pieces already recognised; a stop during a single
// raw piece leaves the text area as it was.
TEST_F(PiecesTest, AStopKeepsTheTextOfAMultiPieceRecordingSoFar)
{
    const struct
    {
        const char* name;
        bool raw;
        const char* text;
    } cases[] = {
        {"several pieces", false, nullptr},
        {"one piece", true, "(untouched)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the last case replaces the recording, so the first still cuts the seven-second file
        // and expectedTexts reads that recording.
        if (c.raw)
            m_recording = writeFile(m_dir, QStringLiteral("short.pcm"), QByteArray(3200, '\x03'));
        // One piece at a time, so a stop as the second upload arrives keeps only the first piece's
        // text.
        setSpeech(3, 1);
        answerToken();
        m_effects = RecordingEffects();
        std::stop_source stop;
        const int stopAt = c.raw ? 1 : 2;
        // Arrivals count across cases, so the count restarts for each.
        m_arrivals = 0;
        // Captures stop by reference; it is cleared after the run, before this iteration's
        // stop_source goes out of scope.
        m_onArrival = [&](int arrival) {
            if (arrival == stopAt)
                stop.request_stop();
        };
        Session session(m_settings);
        // A stopped run reports Stopped rather than a failure and shows no box.
        EXPECT_EQ(runIn(session, stop.get_token()).outcome.kind, RecognitionOutcome::Kind::Stopped);
        m_onArrival = nullptr;
        EXPECT_EQ(m_effects.text, c.text ? QString::fromUtf8(c.text) : expectedTexts()[0]);
        EXPECT_TRUE(m_effects.boxes.isEmpty());
        EXPECT_EQ(m_effects.status, QStringLiteral("就绪"));
    }
}

} // namespace
