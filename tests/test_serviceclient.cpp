#include "cancel.h"
#include "error.h"
#include "serviceclient.h"
#include "support/loopbackserver.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <thread>

using namespace quillory;
using quillory::test::CannedReply;
using quillory::test::LoopbackServer;

namespace {

NetworkOptions testNetwork(long idleTimeout = 10)
{
    NetworkOptions network;
    network.caFile = LoopbackServer::testCaFile();
    network.connectTimeout = 5;
    network.idleTimeout = idleTimeout;
    return network;
}

// The message of the Error an exchange throws, or "(no error)".
template <typename Exchange> QString failureOf(Exchange&& exchange)
{
    try {
        exchange();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

TEST(ServiceClient, GetSpeaksHttp11WithTheDefaultHeaders)
{
    for (const auto tls : {LoopbackServer::Tls::Off, LoopbackServer::Tls::Trusted}) {
        SCOPED_TRACE(tls == LoopbackServer::Tls::Off ? "http" : "https");
        LoopbackServer server(tls);
        server.enqueue(CannedReply::http(200, R"({"access_token":"北京"})", "application/json"));
        ServiceClient client(testNetwork());

        const QString text = client.getText(server.baseUrl() + QStringLiteral("/oauth/2.0/token?a=1&b=2"));
        // JSON without a charset is read as UTF-8.
        EXPECT_EQ(text, QStringLiteral(R"({"access_token":"北京"})"));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_EQ(request.requestLine, "GET /oauth/2.0/token?a=1&b=2 HTTP/1.1");
        EXPECT_EQ(request.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        EXPECT_EQ(request.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(request.header("Accept"),
                  "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        for (const char* absent : {"Accept-Encoding", "Content-Type", "Content-Length", "Cookie",
                                   "Authorization", "Expect"})
            EXPECT_TRUE(request.header(absent).isNull()) << absent;
    }
}

TEST(ServiceClient, PostStreamSendsTheFileAsHttp10OnAFreshConnection)
{
    for (const auto tls : {LoopbackServer::Tls::Off, LoopbackServer::Tls::Trusted}) {
        SCOPED_TRACE(tls == LoopbackServer::Tls::Off ? "http" : "https");
        LoopbackServer server(tls);
        server.enqueue(CannedReply::http(200, "{}"));
        server.enqueue(CannedReply::http(200, R"({"result":["x"]})"));
        ServiceClient client(testNetwork());
        client.getText(server.baseUrl() + QStringLiteral("/token"));

        QByteArray bytes;
        for (int i = 0; i < 300000; ++i)
            bytes.append(char(i * 7));
        QBuffer recording(&bytes);
        ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
        client.setContentType(QStringLiteral("audio/pcm; rate=8000"));
        const QByteArray reply =
            client.postStream(server.baseUrl() + QStringLiteral("/server_api?cuid=1&token=T"), recording);
        EXPECT_EQ(reply, R"({"result":["x"]})");

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        const auto& post = requests[1];
        EXPECT_EQ(post.requestLine, "POST /server_api?cuid=1&token=T HTTP/1.0");
        EXPECT_NE(post.connection, requests[0].connection);
        EXPECT_EQ(post.header("Content-Type"), "audio/pcm; rate=8000");
        EXPECT_EQ(post.header("Content-Length"), QByteArray::number(bytes.size()));
        // No Reset between the two: the GET's defaults go along.
        EXPECT_EQ(post.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(post.header("Accept"), requests[0].header("Accept"));
        EXPECT_EQ(post.header("Connection"),
                  tls == LoopbackServer::Tls::Off ? QByteArray("keep-alive") : QByteArray());
        EXPECT_TRUE(post.header("Expect").isNull());
        EXPECT_TRUE(post.body == bytes);
    }
}

TEST(ServiceClient, PostFormSendsEncodedLinesWithCustomHeadersInOrder)
{
    LoopbackServer server;
    server.enqueue(CannedReply::http(200, "ok", "text/plain"));
    server.enqueue(CannedReply::http(200, "ok", "text/plain"));
    ServiceClient client(testNetwork());

    client.addCustomHeader(QStringLiteral("X-Bce-Date"), QStringLiteral("2026-12-12T08:00:00Z"));
    client.addCustomHeader(QStringLiteral("Authorization"), QStringLiteral("bce-auth-v1/a/b"));
    client.addCustomHeader(QStringLiteral("X-Empty"), QString());
    client.setAccept(QStringLiteral("*/*"));
    client.postForm(server.baseUrl() + QStringLiteral("/api/v1/ocr/general"),
                    {QByteArray("image=ab+/c=="), QByteArray("k=v w")});

    // Reset restores the defaults and drops the custom headers.
    client.reset();
    client.postForm(server.baseUrl() + QStringLiteral("/again"), {QByteArray("a=b")});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& ocr = requests[0];
    EXPECT_EQ(ocr.requestLine, "POST /api/v1/ocr/general HTTP/1.0");
    EXPECT_EQ(ocr.body, "image=ab%2B%2Fc%3D%3D&k=v+w");
    EXPECT_EQ(ocr.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(ocr.header("Accept"), "*/*");
    EXPECT_EQ(ocr.header("Connection"), "keep-alive");
    EXPECT_TRUE(ocr.header("X-Empty").isNull());
    const QList<QByteArray> names = ocr.headerNames();
    EXPECT_LT(names.indexOf("X-Bce-Date"), names.indexOf("Authorization"));
    EXPECT_EQ(ocr.header("Authorization"), "bce-auth-v1/a/b");

    const auto& again = requests[1];
    EXPECT_TRUE(again.header("X-Bce-Date").isNull());
    EXPECT_TRUE(again.header("Authorization").isNull());
    EXPECT_EQ(again.header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

TEST(ServiceClient, FormEncodingKeepsOnlyTheUnreservedCharacters)
{
    const struct
    {
        QList<QByteArray> lines;
        QByteArray body;
    } cases[] = {
        {{"image="}, "image="},
        {{"image=QUJD+/9=="}, "image=QUJD%2B%2F9%3D%3D"},
        {{"a b=c d"}, "a+b=c+d"},
        {{"keep=AZaz09*-._"}, "keep=AZaz09*-._"},
        {{"x=~!'()&%"}, "x=%7E%21%27%28%29%26%25"},
        {{QByteArray("t=") + QString::fromUtf8("北").toUtf8()}, "t=%E5%8C%97"},
        {{"a=b=c"}, "a=b%3Dc"},
        {{"no equals sign"}, "no+equals+sign"},
        {{"a=1", "b=2"}, "a=1&b=2"},
        {{"line=\r\n"}, "line=%0D%0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.constData());
        EXPECT_EQ(encodeFormLines(c.lines), c.body);
    }
}

TEST(ServiceClient, KeepsCookiesAcrossExchangesAndResets)
{
    LoopbackServer server;
    server.enqueue(CannedReply::http(200, "{}", "application/json", {"Set-Cookie: BAIDUID=abc; Path=/"}));
    server.enqueue(CannedReply::http(200, "{}"));
    server.enqueue(CannedReply::http(200, "{}"));
    ServiceClient client(testNetwork());
    client.getText(server.baseUrl() + QStringLiteral("/first"));
    client.reset();
    client.getText(server.baseUrl() + QStringLiteral("/second"));
    QByteArray none;
    QBuffer empty(&none);
    empty.open(QIODevice::ReadOnly);
    client.postStream(server.baseUrl() + QStringLiteral("/third"), empty);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].header("Cookie").isNull());
    EXPECT_EQ(requests[1].header("Cookie"), "BAIDUID=abc");
    EXPECT_EQ(requests[2].header("Cookie"), "BAIDUID=abc");
    // An empty recording goes as an empty body.
    EXPECT_EQ(requests[2].header("Content-Length"), "0");
}

TEST(ServiceClient, FailuresCarryAReadableMessageAndLeaveTheClientUsable)
{
    const QByteArray longLine = "X-Long: " + QByteArray(16400, 'a');
    const QByteArray fitLine = "X-Fit: " + QByteArray(16384 - 7, 'a');
    const struct
    {
        const char* name;
        CannedReply reply;
        const char* message; // contained in the error's message; null: succeeds
    } cases[] = {
        {"server error", CannedReply::http(500, "oops"), "HTTP/1.1 500 Internal Server Error"},
        {"unauthorized", CannedReply::http(401, "", "", {"WWW-Authenticate: Basic realm=x"}),
         "HTTP/1.1 401 Unauthorized"},
        {"redirect", CannedReply::http(302, "", "", {"Location: /elsewhere"}), "HTTP/1.1 302 Found"},
        {"odd reason", CannedReply::http(503, "", "", {}, "Busy Right Now"),
         "HTTP/1.1 503 Busy Right Now"},
        {"truncated", CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0, false, true},
         "网络错误"},
        {"header line too long", CannedReply::http(200, "{}", "application/json", {longLine}),
         "16384"},
        {"header line at the limit", CannedReply::http(200, "{}", "application/json", {fitLine}),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(c.reply);
        server.enqueue(CannedReply::http(200, "fine", "text/plain"));
        ServiceClient client(testNetwork());
        const QString message = failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/x")); });
        if (c.message)
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        else
            EXPECT_EQ(message, QStringLiteral("(no error)"));
        // Nothing was retried or followed, and the next exchange works.
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/y")), QStringLiteral("fine"));
    }
}

TEST(ServiceClient, StatusFailureKeepsTheBody)
{
    LoopbackServer server;
    server.enqueue(CannedReply::http(404, R"({"error":"no such page"})"));
    ServiceClient client(testNetwork());
    try {
        client.getText(server.baseUrl() + QStringLiteral("/missing"));
        FAIL() << "a 404 reply must fail";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("HTTP/1.1 404 Not Found"));
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.body(), R"({"error":"no such page"})");
    }
}

TEST(ServiceClient, TransportFailuresNeverShowTheQuery)
{
    const QString secret = QStringLiteral("s3cr3tKEY");
    // A port nothing listens on: take one from a server that is gone.
    quint16 closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    LoopbackServer untrusted(LoopbackServer::Tls::Untrusted);
    LoopbackServer plainServer;
    ServiceClient client(testNetwork());
    ServiceClient clientWithoutCa{NetworkOptions{}};
    LoopbackServer trusted(LoopbackServer::Tls::Trusted);
    const struct
    {
        const char* name;
        ServiceClient* client;
        QString url;
        const char* message;
    } cases[] = {
        {"refused", &client, QStringLiteral("http://127.0.0.1:%1/t?key=").arg(closedPort) + secret,
         "网络错误"},
        {"untrusted certificate", &client, untrusted.baseUrl() + QStringLiteral("/t?key=") + secret,
         "certificate"},
        {"test CA not configured", &clientWithoutCa, trusted.baseUrl() + QStringLiteral("/t?key=") + secret,
         "certificate"},
        {"TLS to a plain server", &client,
         QStringLiteral("https://127.0.0.1:%1/t?key=").arg(plainServer.port()) + secret, "网络错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = failureOf([&] { c.client->getText(c.url); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
    EXPECT_TRUE(trusted.requests().empty());
    EXPECT_TRUE(untrusted.requests().empty());
}

TEST(ServiceClient, StalledReplyEndsAtTheIdleTimeout)
{
    LoopbackServer server;
    server.enqueue(CannedReply::stalled());
    ServiceClient client(testNetwork(1));
    const QString message = failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/slow")); });
    EXPECT_TRUE(message.contains(QStringLiteral("idle_timeout"))) << message.toStdString();
}

TEST(ServiceClient, StopEndsTheExchangeUnderWayAtOnceAndTheNextRunWorks)
{
    LoopbackServer server;
    server.enqueue(CannedReply::stalled());
    server.enqueue(CannedReply::http(200, "again", "text/plain"));
    ServiceClient client(testNetwork(60));
    std::stop_source stop;
    client.setStopToken(stop.get_token());
    std::thread stopper([&] {
        // Bounded: the request arrives within moments or the test fails below.
        for (int i = 0; i < 500 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client.getText(server.baseUrl() + QStringLiteral("/slow")), Cancelled);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_EQ(server.requests().size(), 1u);
    // Far below the idle time-out: the stop woke the wait.
    EXPECT_LT(took, std::chrono::seconds(30));

    // A stop belongs to one run: with a fresh token the client works again.
    client.setStopToken({});
    EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/next")), QStringLiteral("again"));
}

TEST(ServiceClient, DecodesBodiesByTheirDeclaredCharset)
{
    const QByteArray utf8 = QString::fromUtf8("é北").toUtf8();
    const struct
    {
        QByteArray contentType;
        QByteArray body;
        QString text;
    } cases[] = {
        {"application/json; charset=utf-8", utf8, QString::fromUtf8("é北")},
        {"application/json", utf8, QString::fromUtf8("é北")},
        {"application/problem+json", utf8, QString::fromUtf8("é北")},
        {"text/plain", "\xe9", QString::fromUtf8("é")},
        {"text/plain; charset=\"UTF-8\"", utf8, QString::fromUtf8("é北")},
        {"text/xml", "a\xe9", QStringLiteral("a?")},
        {"application/octet-stream", "\xe9\x01", QString::fromUtf8("é\x01")},
        {"text/plain; charset=no-such-charset", "\xe9", QString::fromUtf8("é")},
        {"", utf8, QString::fromLatin1(utf8)},
        {"text/html; charset=iso-8859-1", "<meta charset=\"utf-8\">" + utf8,
         QString::fromUtf8("<meta charset=\"utf-8\">é北")},
        {"application/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8,
         QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>é北")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType.constData());
        EXPECT_EQ(decodeReplyBody(c.body, c.contentType), c.text);
    }
}

} // namespace
