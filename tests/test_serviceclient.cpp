/*
 * Tests for ServiceClient, the HTTP client used by the app, and for the free functions that encode
 * forms, decode reply bodies and percent-encode text. Most tests start a LoopbackServer, queue
 * canned replies that are handed out in order, drive one client through one or more exchanges,
 * then read server.requests() to see exactly what went over the wire. Failures are checked through
 * the text of the thrown Error, which must stay readable, must not echo secrets or control
 * characters, and must leave the same client able to run the next exchange. Timing tests pick
 * time-outs far apart, so that only the intended mechanism can end the exchange within the bound.
 */
#include "cancel.h"
#include "error.h"
#include "net/percentencoding.h"
#include "net/serviceclient.h"
#include "support/loopbackserver.h"

#include <QBuffer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillory;
using quillory::test::CannedReply;
using quillory::test::LoopbackServer;

namespace {

// Options that trust the loopback server's own CA file, with a 5 s connect time-out; idleTimeout
// defaults to 10 s, and tests that probe stalls pass a smaller or larger one.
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
    // Only Error is caught here, so other exceptions such as std::bad_alloc pass through to the
    // test; a successful exchange yields the fixed "(no error)" text that callers compare against.
    try {
        exchange();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

TEST(ServiceClient, GetSpeaksHttp11WithTheDefaultHeaders)
{
    // Both plain HTTP and TLS must produce the same request, so a difference in the transport
    // layer shows up as a failure in one of the two traces.
    for (const auto tls : {LoopbackServer::Tls::Off, LoopbackServer::Tls::Trusted}) {
        SCOPED_TRACE(tls == LoopbackServer::Tls::Off ? "http" : "https");
        LoopbackServer server(tls);
        server.enqueue(CannedReply::http(200, R"({"access_token":"北京"})", "application/json"));
        ServiceClient client(testNetwork());

        // The reply declares application/json with no charset and carries non-ASCII text, so this
        // checks that JSON falls back to UTF-8 rather than Latin-1.
        const QString text =
            client.getText(server.baseUrl() + QStringLiteral("/oauth/2.0/token?a=1&b=2"));
        // JSON without a charset is read as UTF-8.
        EXPECT_EQ(text, QStringLiteral(R"({"access_token":"北京"})"));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_EQ(request.requestLine, "GET /oauth/2.0/token?a=1&b=2 HTTP/1.1");
        // Host must carry the port, because the loopback server listens on a non-default port.
        EXPECT_EQ(request.header("Host"),
                  QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        EXPECT_EQ(request.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(request.header("Accept"),
                  "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        // None of these may be sent by a plain GET: no compression request, no body headers, and
        // no cookie or credentials the caller did not add.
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
        // A GET first leaves a connection the client could keep; the POST below must not reuse it.
        client.getText(server.baseUrl() + QStringLiteral("/token"));

        QByteArray bytes;
        // 300000 bytes whose values vary with the index, starting at zero, so a dropped, repeated
        // or reordered chunk changes the body comparison at the end.
        for (int i = 0; i < 300000; ++i)
            bytes.append(char(i * 7));
        QBuffer recording(&bytes);
        ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
        client.setContentType(QStringLiteral("audio/pcm; rate=8000"));
        const QByteArray reply = client.postStream(
            server.baseUrl() + QStringLiteral("/server_api?cuid=1&token=T"), recording);
        EXPECT_EQ(reply, R"({"result":["x"]})");

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        const auto& post = requests[1];
        EXPECT_EQ(post.requestLine, "POST /server_api?cuid=1&token=T HTTP/1.0");
        // The connection identifiers recorded by the server differ, which shows the HTTP/1.0
        // upload opened its own connection.
        EXPECT_NE(post.connection, requests[0].connection);
        EXPECT_EQ(post.header("Content-Type"), "audio/pcm; rate=8000");
        EXPECT_EQ(post.header("Content-Length"), QByteArray::number(bytes.size()));
        // No Reset between the two: the GET's defaults go along.
        EXPECT_EQ(post.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(post.header("Accept"), requests[0].header("Accept"));
        // Only the plain transport sends an explicit Connection: keep-alive on the POST; over TLS
        // the header is absent and compares equal to an empty QByteArray.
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
    // A custom header with an empty value is expected to be dropped rather than sent with nothing
    // after the colon.
    client.addCustomHeader(QStringLiteral("X-Empty"), QString());
    client.setAccept(QStringLiteral("*/*"));
    client.postForm(server.baseUrl() + QStringLiteral("/api/v1/ocr/general"),
                    {QByteArray("image=ab+/c=="), QByteArray("k=v w")});

    // Reset restores the defaults and drops the custom headers.
    client.reset();
    // After reset() the Accept override and all custom headers are gone, which the second request
    // checks below.
    client.postForm(server.baseUrl() + QStringLiteral("/again"), {QByteArray("a=b")});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& ocr = requests[0];
    EXPECT_EQ(ocr.requestLine, "POST /api/v1/ocr/general HTTP/1.0");
    // Worked example: in "image=ab+/c==" the first "=" separates key from value, then "+" becomes
    // %2B, "/" %2F and each later "=" %3D; in "k=v w" the space becomes "+"; the two lines are
    // joined with "&".
    EXPECT_EQ(ocr.body, "image=ab%2B%2Fc%3D%3D&k=v+w");
    EXPECT_EQ(ocr.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(ocr.header("Accept"), "*/*");
    EXPECT_EQ(ocr.header("Connection"), "keep-alive");
    EXPECT_TRUE(ocr.header("X-Empty").isNull());
    const QList<QByteArray> names = ocr.headerNames();
    // Custom headers go out in the order they were added, so the date header precedes
    // Authorization.
    EXPECT_LT(names.indexOf("X-Bce-Date"), names.indexOf("Authorization"));
    EXPECT_EQ(ocr.header("Authorization"), "bce-auth-v1/a/b");

    const auto& again = requests[1];
    EXPECT_TRUE(again.header("X-Bce-Date").isNull());
    EXPECT_TRUE(again.header("Authorization").isNull());
    EXPECT_EQ(again.header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

TEST(ServiceClient, FormEncodingKeepsOnlyTheUnreservedCharacters)
{
    // Each case maps the raw lines to the exact body. Letters, digits and "*-._" stay as they are,
    // while "~" and other punctuation are escaped, spaces become "+", and UTF-8 bytes are escaped
    // one by one.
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

// A cookie set by the first reply must survive reset() and apply to later GET and streamed POST
// exchanges on the same client.
TEST(ServiceClient, KeepsCookiesAcrossExchangesAndResets)
{
    LoopbackServer server;
    server.enqueue(
        CannedReply::http(200, "{}", "application/json", {"Set-Cookie: BAIDUID=abc; Path=/"}));
    server.enqueue(CannedReply::http(200, "{}"));
    server.enqueue(CannedReply::http(200, "{}"));
    ServiceClient client(testNetwork());
    client.getText(server.baseUrl() + QStringLiteral("/first"));
    client.reset();
    client.getText(server.baseUrl() + QStringLiteral("/second"));
    // An empty read-only buffer exercises the zero-length upload path.
    QByteArray none;
    QBuffer empty(&none);
    empty.open(QIODevice::ReadOnly);
    client.postStream(server.baseUrl() + QStringLiteral("/third"), empty);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first request goes out before any Set-Cookie was seen, so it has no Cookie header.
    EXPECT_TRUE(requests[0].header("Cookie").isNull());
    EXPECT_EQ(requests[1].header("Cookie"), "BAIDUID=abc");
    EXPECT_EQ(requests[2].header("Cookie"), "BAIDUID=abc");
    // An empty recording goes as an empty body.
    EXPECT_EQ(requests[2].header("Content-Length"), "0");
}

TEST(ServiceClient, FailuresCarryAReadableMessageAndLeaveTheClientUsable)
{
    // The long line is 8 + 16400 characters, past a 16384 limit; the fitting line is "X-Fit: " (7
    // characters) plus 16377, exactly 16384, and must still be accepted.
    const QByteArray longLine = "X-Long: " + QByteArray(16400, 'a');
    const QByteArray fitLine = "X-Fit: " + QByteArray(16384 - 7, 'a');
    const struct
    {
        const char* name;
        CannedReply reply;
        // message is a substring looked for in the error text, not the full text.
        const char* message; // contained in the error's message; null: succeeds
    } cases[] = {
        {"server error", CannedReply::http(500, "oops"), "HTTP/1.1 500 Internal Server Error"},
        {"unauthorized", CannedReply::http(401, "", "", {"WWW-Authenticate: Basic realm=x"}),
         "HTTP/1.1 401 Unauthorized"},
        {"redirect", CannedReply::http(302, "", "", {"Location: /elsewhere"}),
         "HTTP/1.1 302 Found"},
        {"odd reason", CannedReply::http(503, "", "", {}, "Busy Right Now"),
         "HTTP/1.1 503 Busy Right Now"},
        {"truncated",
         CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0, false, true},
         "网络错误"},
        {"header line too long", CannedReply::http(200, "{}", "application/json", {longLine}),
         "16384"},
        {"header line at the limit", CannedReply::http(200, "{}", "application/json", {fitLine}),
         nullptr},
    };
    // Every case gets a fresh server and client, with a good reply queued after the bad one to
    // prove the client recovers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(c.reply);
        server.enqueue(CannedReply::http(200, "fine", "text/plain"));
        ServiceClient client(testNetwork());
        const QString message =
            failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/x")); });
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
    server.enqueue(CannedReply::http(404, R"({"detail":"no such page"})"));
    ServiceClient client(testNetwork());
    try {
        client.getText(server.baseUrl() + QStringLiteral("/missing"));
        FAIL() << "a 404 reply must fail";
    } catch (const HttpStatusError& error) {
        // The message is only the status line; the body is kept apart in HttpStatusError::body()
        // for callers that need it.
        EXPECT_EQ(error.message(), QStringLiteral("HTTP/1.1 404 Not Found"));
        EXPECT_EQ(error.body(), R"({"detail":"no such page"})");
    }
}

TEST(ServiceClient, StatusFailureNamesTheServiceWordsFromAJsonBody)
{
    // Each case fixes the full message: the status line, then, when the body is a JSON object
    // holding a known pair of fields, those fields as "name = value" in full-width parentheses
    // separated by a full-width comma.
    const struct
    {
        const char* name;
        CannedReply reply;
        QString message;
    } cases[] = {
        {"BCE", CannedReply::http(401, R"({"error_code":110,"error_msg":"Access token invalid"})"),
         QStringLiteral(
             "HTTP/1.1 401 Unauthorized（error_code = 110，error_msg = Access token invalid）")},
        {"speech", CannedReply::http(500, R"({"err_no":3302,"err_msg":"authentication failed."})"),
         QStringLiteral("HTTP/1.1 500 Internal Server Error（err_no = 3302，err_msg = "
                        "authentication failed.）")},
        {"OAuth",
         CannedReply::http(400,
                           R"({"error":"invalid_client","error_description":"unknown client id"})",
                           "application/json; charset=utf-8"),
         QStringLiteral("HTTP/1.1 400 Bad Request（error = invalid_client，error_description = "
                        "unknown client id）")},
        {"Chinese words", CannedReply::http(403, R"({"error_msg":"\u65e0\u6743\u9650"})"),
         QStringLiteral("HTTP/1.1 403 Forbidden（error_msg = 无权限）")},
        {"JSON without them", CannedReply::http(503, R"({"busy":true})"),
         QStringLiteral("HTTP/1.1 503 Service Unavailable")},
        {"not JSON", CannedReply::http(502, "<html>error_code</html>", "text/html"),
         QStringLiteral("HTTP/1.1 502 Bad Gateway")},
        {"a JSON array", CannedReply::http(500, R"([{"error_code":1}])"),
         QStringLiteral("HTTP/1.1 500 Internal Server Error")},
    };
    // GET and POST both pass through the same message building, so each case runs both ways.
    for (const bool post : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (post ? " POST" : " GET"));
            LoopbackServer server;
            server.enqueue(c.reply);
            ServiceClient client(testNetwork());
            const QString message = failureOf([&] {
                if (post)
                    client.postForm(server.baseUrl() + QStringLiteral("/x"), {QByteArray("a=b")});
                else
                    client.getText(server.baseUrl() + QStringLiteral("/x"));
            });
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(ServiceClient, ControlCharactersFromTheServerNeverReachAMessage)
{
    // A terminal title sequence in the reason, and ESC in the service's words.
    LoopbackServer server;
    // The last argument replaces the reason phrase, here with ESC and BEL embedded.
    server.enqueue(CannedReply::http(403,
                                     R"({"error_code":1,"error_msg":"bad\u001b[2J\r\nX-Evil: 1"})",
                                     "application/json", {}, "Forbidden \x1b]0;owned\x07"));
    ServiceClient client(testNetwork());
    const QString message =
        failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/x")); });
    // Trace: ESC and BEL in the reason each become U+FFFD; in the JSON text, ESC, CR and LF each
    // become one U+FFFD, so "bad", ESC, "[2J", CR, LF reads as bad, U+FFFD, [2J, U+FFFD, U+FFFD.
    EXPECT_EQ(message,
              QStringLiteral("HTTP/1.1 403 Forbidden \uFFFD]0;owned\uFFFD（error_code = 1，"
                             "error_msg = bad\uFFFD[2J\uFFFD\uFFFDX-Evil: 1）"));
}

TEST(ServiceClient, TransportFailuresNeverShowTheQuery)
{
    // The secret is placed in the query string; no transport error text may include it.
    const QString secret = QStringLiteral("s3cr3tKEY");
    // A port nothing listens on: take one from a server that is gone.
    quint16 closedPort;
    {
        // The server is destroyed at the end of this block, so its port is expected to refuse
        // connections afterwards.
        LoopbackServer gone;
        closedPort = gone.port();
    }
    LoopbackServer untrusted(LoopbackServer::Tls::Untrusted);
    ServiceClient client(testNetwork());
    // Built from default settings, this client lacks the test CA, so even the trusted loopback
    // server's certificate is rejected.
    ServiceClient clientWithoutCa{Settings().network()};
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
        {"test CA not configured", &clientWithoutCa,
         trusted.baseUrl() + QStringLiteral("/t?key=") + secret, "certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = failureOf([&] { c.client->getText(c.url); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
    // Both TLS servers record no requests, showing the handshake failed before any HTTP was sent.
    EXPECT_TRUE(trusted.requests().empty());
    EXPECT_TRUE(untrusted.requests().empty());
}

// A connection kept from an exchange under one CA file is never used under another.
TEST(ServiceClient, AChangedCaFileIsNeverJudgedByAKeptConnection)
{
    LoopbackServer server(LoopbackServer::Tls::Trusted);
    for (int i = 0; i < 2; ++i)
        server.enqueue(CannedReply::http(200, "ok"));
    ServiceClient client(testNetwork());
    EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/a")), QStringLiteral("ok"));

    // Clearing the CA file must force a new handshake judged without the test CA; if the kept
    // connection from "/a" were reused, "/b" would succeed.
    NetworkOptions without = testNetwork();
    without.caFile.clear();
    client.setNetworkOptions(without);
    const QString message =
        failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/b")); });
    EXPECT_TRUE(message.contains(QStringLiteral("certificate"))) << message.toStdString();

    client.setNetworkOptions(testNetwork());
    EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/c")), QStringLiteral("ok"));
    // Only "/a" and "/c" reached the server; "/b" failed during the handshake.
    EXPECT_EQ(server.requests().size(), 2u);
}

// A real plain server answers the handshake with an HTTP error: the client must
// see a TLS failure at once, not sit out a time-out.
TEST(ServiceClient, TlsToAPlainServerFailsAtOnceAsATlsFailure)
{
    const QString secret = QStringLiteral("s3cr3tKEY");
    LoopbackServer plainServer;
    // Both time-outs are 120 s, so only an immediate failure can finish inside the 60 s bound
    // below.
    NetworkOptions network = testNetwork(120);
    network.connectTimeout = 120;
    ServiceClient client(network);
    const auto started = std::chrono::steady_clock::now();
    const QString message = failureOf([&] {
        client.getText(QStringLiteral("https://127.0.0.1:%1/t?key=").arg(plainServer.port()) +
                       secret);
    });
    const auto took = std::chrono::steady_clock::now() - started;
    // The message must classify this as a TLS failure rather than a time-out.
    EXPECT_TRUE(message.startsWith(QStringLiteral("网络错误：安全连接（TLS）失败：")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    // Well inside either time-out.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_TRUE(plainServer.requests().empty());
}

TEST(ServiceClient, ConnectTimeoutIsToldFromTheIdleTimeout)
{
    // A listening socket that never accepts: the kernel completes the TCP
    // handshake, the TLS one never gets an answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    // With a backlog of 4 and no accept(), the TCP connect completes but no TLS bytes ever come
    // back.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);

    NetworkOptions network = testNetwork(60);
    // A 1 s connect time-out against a 60 s idle one: the message must name connect_timeout and
    // the 1 s value.
    network.connectTimeout = 1;
    ServiceClient client(network);
    const QString message = failureOf([&] {
        client.getText(QStringLiteral("https://127.0.0.1:%1/t").arg(ntohs(address.sin_port)));
    });
    ::close(fd);
    EXPECT_EQ(message,
              QStringLiteral(
                  "网络错误：1 秒内未能连上服务器（可在设置 [network] connect_timeout 中调整）。"));
}

TEST(ServiceClient, StalledReplyEndsAtTheIdleTimeout)
{
    LoopbackServer server;
    server.enqueue(CannedReply::stalled());
    // An idle time-out of 1 s; the expected message names that window and a floor of 100 bytes a
    // second.
    ServiceClient client(testNetwork(1));
    const QString message =
        failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/slow")); });
    EXPECT_EQ(message, QStringLiteral("网络错误：1 秒内平均每秒往来不足 100 字节，连接已停止"
                                      "（可在设置 [network] idle_timeout 中调整）。"));
}

TEST(ServiceClient, ADripSlowerThanTheLowSpeedLimitEndsTheExchange)
{
    // About 60 s of reply at five bytes a second; idle_timeout is 1 s.
    LoopbackServer server;
    // At one byte every 200 ms the reply drips at 5 bytes a second, far below the 100-byte floor,
    // so the low-speed check ends it even though bytes keep arriving.
    CannedReply drip = CannedReply::http(200, QByteArray(200, 'x'), "text/plain");
    drip.dripMs = 200;
    server.enqueue(drip);
    ServiceClient client(testNetwork(1));
    const auto started = std::chrono::steady_clock::now();
    const QString message =
        failureOf([&] { client.getText(server.baseUrl() + QStringLiteral("/drip")); });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(message.contains(QStringLiteral("idle_timeout"))) << message.toStdString();
    // The 30 s bound sits well below the time the full 200-byte body would take to arrive at that
    // rate.
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(ServiceClient, StopEndsTheExchangeUnderWayAtOnceAndTheNextRunWorks)
{
    LoopbackServer server;
    server.enqueue(CannedReply::stalled());
    server.enqueue(CannedReply::http(200, "again", "text/plain"));
    // A 60 s idle time-out means only the stop can end the stalled exchange quickly.
    ServiceClient client(testNetwork(60));
    std::stop_source stop;
    client.setStopToken(stop.get_token());
    // Polls every 10 ms for at most 500 rounds, about 5 s, for the request to reach the server
    // before stopping.
    std::thread stopper([&] {
        // Bounded: the request arrives within moments or the test fails below.
        for (int i = 0; i < 500 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // A stop ends the exchange with Cancelled, not with an Error carrying a network message.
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

TEST(ServiceClient, RepliesOverTheLimitFailAndTheClientStaysUsable)
{
    // Declared too large: refused at the head, without waiting for the body.
    CannedReply declared;
    // The head declares one byte more than kMaxReplyBytes and is followed by only a fragment of
    // body, so the refusal must come from the declared length.
    declared.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(ServiceClient::kMaxReplyBytes + 1) + "\r\n\r\n{\"words\":";
    declared.closeAfter = true;
    // No length given: counted as it arrives.
    CannedReply endless;
    // No Content-Length and a close after 5000 bytes, so the limit has to be enforced by counting
    // bytes as they arrive.
    endless.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + QByteArray(5000, 'w');
    endless.closeAfter = true;
    const struct
    {
        const char* name;
        CannedReply reply;
        qsizetype limit;
        const char* message;
    } cases[] = {
        {"declared", declared, ServiceClient::kMaxReplyBytes,
         "服务器的回复超过 64 MB，已停止接收。"},
        {"undeclared", endless, 4096, "服务器的回复超过 4096 字节，已停止接收。"},
        {"error body", CannedReply::http(500, QByteArray(5000, 'e')), 4096,
         "服务器的回复超过 4096 字节，已停止接收。"},
        {"at the limit", CannedReply::http(200, QByteArray(4096, 'k'), "text/plain"), 4096,
         nullptr},
    };
    for (const bool post : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (post ? " POST" : " GET"));
            LoopbackServer server;
            server.enqueue(c.reply);
            server.enqueue(CannedReply::http(200, "fine", "text/plain"));
            // Ten minutes of idle time: only the limit can end the first exchange soon.
            ServiceClient client(testNetwork(600));
            // setReplyLimit lowers the cap for this client, so small bodies can trip it.
            client.setReplyLimit(c.limit);
            const QString message = failureOf([&] {
                if (post)
                    client.postForm(server.baseUrl() + QStringLiteral("/x"), {QByteArray("a=b")});
                else
                    client.getText(server.baseUrl() + QStringLiteral("/x"));
            });
            EXPECT_EQ(message,
                      c.message ? QString::fromUtf8(c.message) : QStringLiteral("(no error)"));
            EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/y")),
                      QStringLiteral("fine"));
        }
    }
}

TEST(ServiceClient, AFailureInsideACallbackIsRethrownAfterTheTransfer)
{
    // Each named point is a place where the client calls back into its own code during a transfer;
    // the probe throws there once.
    for (const char* where : {"header", "body", "read", "progress", "ssl"}) {
        SCOPED_TRACE(where);
        LoopbackServer server(LoopbackServer::Tls::Trusted);
        // Whether the failed request reached the server depends on the callback.
        server.setHandler([](const auto& request) {
            return CannedReply::http(200, request.target, "text/plain");
        });
        ServiceClient client(testNetwork());
        bool thrown = false;
        // thrown keeps the probe from throwing again on later callbacks, so the follow-up
        // exchanges run clean.
        client.setCallbackProbe([&](std::string_view at) {
            if (at == where && !thrown) {
                thrown = true;
                throw std::bad_alloc();
            }
        });
        QByteArray bytes(100000, 'r');
        QBuffer upload(&bytes);
        ASSERT_TRUE(upload.open(QIODevice::ReadOnly));
        // The bad_alloc must come out of postStream itself, raised again after the transfer ends
        // rather than lost inside it.
        EXPECT_THROW(client.postStream(server.baseUrl() + QStringLiteral("/first"), upload),
                     std::bad_alloc);
        EXPECT_TRUE(thrown);

        // The same client carries on, by GET and by POST.
        EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/next")),
                  QStringLiteral("/next"));
        // The failed upload may have read from the buffer, so it is rewound before being sent
        // again.
        upload.seek(0);
        EXPECT_EQ(client.postStream(server.baseUrl() + QStringLiteral("/again"), upload), "/again");
    }
}

TEST(ServiceClient, HeaderWithAControlCharacterIsRefusedAndNothingIsSent)
{
    // Each case puts a control character into a header name or value; CR, LF, NUL, tab and DEL all
    // count, and addCustomHeader must throw at once.
    const struct
    {
        const char* name;
        QString header;
        QString value;
    } cases[] = {
        {"CRLF in the value", QStringLiteral("Authorization"),
         QStringLiteral("bce-auth-v1/a\r\nX-Smuggled: 1")},
        {"request smuggled", QStringLiteral("X-Bce-Date"),
         QStringLiteral("2026\r\n\r\nGET /evil HTTP/1.1\r\nHost: x")},
        {"bare LF", QStringLiteral("X-Bce-Date"), QStringLiteral("a\nb")},
        {"bare CR", QStringLiteral("X-Bce-Date"), QStringLiteral("a\rb")},
        {"NUL", QStringLiteral("X-Bce-Date"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"tab", QStringLiteral("X-Bce-Date"), QStringLiteral("a\tb")},
        {"DEL", QStringLiteral("X-Bce-Date"),
         QStringLiteral("a\x7f"
                        "b")},
        {"in the name", QStringLiteral("X-A\r\nX-B"), QStringLiteral("v")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(CannedReply::http(200, "ok", "text/plain"));
        ServiceClient client(testNetwork());
        const QString message = failureOf([&] { client.addCustomHeader(c.header, c.value); });
        EXPECT_TRUE(message.contains(QStringLiteral("控制字符"))) << message.toStdString();
        // The message must not echo the refused value or carry line breaks of its own.
        EXPECT_FALSE(message.contains(QStringLiteral("bce-auth"))) << "the value is not shown";
        EXPECT_FALSE(message.contains(QChar(u'\r')) || message.contains(QChar(u'\n')));

        // The refused header is not kept for a later request either.
        client.postForm(server.baseUrl() + QStringLiteral("/ocr"), {QByteArray("image=x")});
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].header("X-Smuggled").isNull());
        EXPECT_TRUE(requests[0].header("X-Bce-Date").isNull());
        EXPECT_TRUE(requests[0].header("Authorization").isNull());
        // The raw head is checked too, in case the injected text arrived under some other header.
        EXPECT_FALSE(requests[0].head.contains("evil"));
    }
}

// A file whose length changes once the upload has taken its size.
class ShiftingDevice : public QIODevice
{
public:
    ShiftingDevice(qint64 declared, qint64 actual) : m_size(declared), m_actual(actual) {}
    qint64 size() const override { return m_size; }
    // Total bytes handed to readers, used to prove the client stopped at the declared length.
    qint64 handedOut = 0;

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // The switch to the actual size happens at the first read, after the client has already
        // taken size().
        m_size = m_actual;
        // Clamps to what remains of the actual length, giving 0 at or past the end; the bytes are
        // letters cycling from 'a' by position.
        const qint64 n = std::max<qint64>(0, std::min(max, m_size - pos()));
        for (qint64 i = 0; i < n; ++i)
            data[i] = char('a' + (pos() + i) % 26);
        handedOut += n;
        return n;
    }
    // Writes are refused; the device is read-only.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_actual;
};

TEST(ServiceClient, UploadSendsExactlyTheDeclaredLength)
{
    constexpr qint64 kDeclared = 300000;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        LoopbackServer server(tls ? LoopbackServer::Tls::Trusted : LoopbackServer::Tls::Off);
        server.enqueue(CannedReply::http(200, "grown", "text/plain"));
        server.enqueue(CannedReply::http(200, "next", "text/plain"));
        ServiceClient client(testNetwork(600));

        // Grows to twice its size: the surplus stays home.
        ShiftingDevice growing(kDeclared, 2 * kDeclared);
        ASSERT_TRUE(growing.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        EXPECT_EQ(client.postStream(server.baseUrl() + QStringLiteral("/up"), growing), "grown");
        EXPECT_EQ(growing.handedOut, kDeclared);

        // Shrinks to a third: fails at once, naming the file, not the server.
        ShiftingDevice shrinking(kDeclared, kDeclared / 3);
        ASSERT_TRUE(shrinking.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const QString message = failureOf(
            [&] { client.postStream(server.baseUrl() + QStringLiteral("/up"), shrinking); });
        EXPECT_EQ(message,
                  QStringLiteral("上传途中文件变短了：应发送 300000 字节，只读到 100000 字节。"
                                 "请等文件不再变化后重试。"));

        // The client carries on.
        EXPECT_EQ(client.getText(server.baseUrl() + QStringLiteral("/next")),
                  QStringLiteral("next"));
        const auto requests = server.requests();
        // The server records only the grown upload and the GET; the short upload is not recorded
        // as a request.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("Content-Length"), QByteArray::number(kDeclared));
        ASSERT_EQ(requests[0].body.size(), kDeclared);
        // The body starts with "abc" because the letter pattern counts from position 0.
        EXPECT_EQ(requests[0].body.left(3), "abc");
        EXPECT_EQ(requests[1].requestLine, "GET /next HTTP/1.1");
    }
}

TEST(ServiceClient, DecodesBodiesByTheirDeclaredCharset)
{
    const QByteArray utf8 = QString::fromUtf8("é北").toUtf8();
    // Expected decodings. Any JSON type without a charset is read as UTF-8; text/plain,
    // octet-stream, an unknown charset and an empty type are read as Latin-1; text/xml turns the
    // high byte into '?'; for text/html the body's meta charset wins over the header's iso-8859-1.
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

TEST(PercentEncode, MatchesQtsEncodingForEveryByte)
{
    // Every code point from 1 to 255, then CJK and an emoji, so both single-byte and multi-byte
    // UTF-8 sequences are compared against Qt's own encoder.
    QString all;
    for (char16_t c = 1; c < 0x100; ++c)
        all += QChar(c);
    all += QStringLiteral("北京😀");
    EXPECT_EQ(percentEncode(all), QString::fromLatin1(all.toUtf8().toPercentEncoding()));
    // Unlike form encoding: here a space becomes %20, "~" stays as it is, and "*" is escaped to
    // %2A.
    EXPECT_EQ(percentEncode(QStringLiteral("a b~*-._")), QStringLiteral("a%20b~%2A-._"));
}

} // namespace
