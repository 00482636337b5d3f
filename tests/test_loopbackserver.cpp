/*
 * Tests the loopback HTTP test server and its CannedReply builder by driving them with real
 * libcurl transfers. fetch runs one transfer on a reusable easy handle and gathers curl's result
 * code, the status, the raw headers, the body and curl's error text; each test then compares that
 * with what the server recorded per request: request line, headers, body and its length, and which
 * accepted connection carried it. Options a test sets on a handle, such as the method, the body or
 * the TLS files, stay for later fetches on it, while fetch clears the per-call pointers it
 * installed. Raw sockets cover what curl won't send: idle, half-sent or non-HTTP connections.
 */
#include "support/loopbackserver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillory::test {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The unique_ptr calls curl_easy_cleanup when the handle leaves scope.
CurlHandle newCurl()
{
    return CurlHandle(curl_easy_init(), &curl_easy_cleanup);
}

// Result of one transfer: code is curl's transfer result, status the HTTP code (0 if none
// arrived), headers every header line received including interim responses such as 100 Continue,
// and error what curl left in its error buffer.
struct Fetched
{
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    std::string error;
};

// Write callback for both body and headers: appends to the std::string given as user data and
// reports all bytes consumed, since libcurl aborts the transfer on a shorter count.
size_t appendTo(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One transfer on handle; the caller sets method, body and extra options beforehand.
Fetched fetch(CURL* curl, const QString& url, const std::vector<std::string>& headers = {})
{
    Fetched result;
    // Zeroed so error stays empty when curl writes nothing into it.
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &appendTo);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals, as it must not when the process runs other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.error = error;
    // The header list is freed below and the error buffer ends with this call, so the handle's
    // pointers to them are cleared before the handle is used again.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);
    return result;
}

// Compares exact bytes: status line with reason, Content-Type only when one is given (the 302 case
// has none), Content-Length, extra headers in order, a blank line, then the body; a fifth argument
// replaces the reason phrase.
TEST(CannedReply, HttpBuildsTheExactBytes)
{
    EXPECT_EQ(CannedReply::http(200, "{}", "application/json", {"Set-Cookie: a=b", "X-Id: 7"}).raw,
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Content-Length: 2\r\nSet-Cookie: a=b\r\nX-Id: 7\r\n\r\n{}"));
    EXPECT_EQ(CannedReply::http(302, "", "", {"Location: /x"}).raw,
              QByteArray("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /x\r\n\r\n"));
    EXPECT_TRUE(CannedReply::http(418, "", "", {}, "I'm a teapot")
                    .raw.startsWith("HTTP/1.1 418 I'm a teapot\r\n"));

    const std::pair<int, const char*> reasons[] = {
        {201, "Created"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    // Each status built without a reason argument must carry the standard reason phrase.
    for (const auto& [status, reason] : reasons) {
        const QByteArray line = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        EXPECT_TRUE(CannedReply::http(status, "").raw.startsWith(line)) << status;
    }
}

TEST(LoopbackServer, RecordsTheRequestAndAnswersFromTheQueueInOrder)
{
    LoopbackServer server;
    // Replies come from the queue in order; once it is empty the server answers 500, as the third
    // fetch shows.
    server.enqueue(CannedReply::http(201, "first", "text/plain", {"X-Reply: one"}));
    server.enqueue(CannedReply::http(404, "second"));
    auto curl = newCurl();

    // POSTFIELDS makes the first fetch a POST with this 7-byte body; HTTPGET below switches the
    // same handle back to GET.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "a=1&b=2");
    const Fetched first = fetch(curl.get(), server.baseUrl() + "/path/x?q=1&r=%20",
                                {"X-Mixed-Case: v1", "Content-Type: text/plain"});
    ASSERT_EQ(first.code, CURLE_OK) << first.error;
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, "first");
    EXPECT_NE(first.headers.find("X-Reply: one\r\n"), std::string::npos);

    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    const Fetched second = fetch(curl.get(), server.baseUrl() + "/2");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, "second");
    const Fetched third = fetch(curl.get(), server.baseUrl() + "/3");
    EXPECT_EQ(third.status, 500); // queue empty

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const RecordedRequest& post = requests[0];
    // The target is recorded as sent, percent-encoding included.
    EXPECT_EQ(post.requestLine, "POST /path/x?q=1&r=%20 HTTP/1.1");
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/path/x?q=1&r=%20");
    EXPECT_EQ(post.version, "HTTP/1.1");
    EXPECT_TRUE(post.head.startsWith(post.requestLine + "\r\n"));
    EXPECT_TRUE(post.head.endsWith("\r\n\r\n"));
    ASSERT_FALSE(post.headers.isEmpty());
    // Host comes first as curl sent it; header() matches names without regard to case while
    // headerNames() keeps the case sent, and a missing header gives a null QByteArray.
    EXPECT_EQ(post.headers.first().first, "Host");
    EXPECT_EQ(post.header("host"), "127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_EQ(post.header("x-mixed-case"), "v1");
    EXPECT_TRUE(post.headerNames().contains("X-Mixed-Case"));
    EXPECT_TRUE(post.header("X-Absent").isNull());
    EXPECT_EQ(post.body, "a=1&b=2");
    EXPECT_EQ(post.bodyLength, 7);
    EXPECT_EQ(requests[1].target, "/2");
    EXPECT_EQ(requests[2].method, "GET");
}

TEST(LoopbackServer, HandlerOverridesTheQueueAndSeesTheRecordedRequest)
{
    LoopbackServer server;
    server.enqueue(CannedReply::http(404, "queued"));
    // A handler takes precedence over the queue, so the queued 404 is never sent.
    server.setHandler([&server](const RecordedRequest& request) {
        // Recorded before answering, and requests() is callable from the handler.
        const auto seen = server.requests();
        // Replying with the target and the count of recorded requests gives "/h 1" only if this
        // request was recorded before the handler ran.
        return CannedReply::http(200, request.target + " " + QByteArray::number(seen.size()));
    });
    auto curl = newCurl();
    const Fetched reply = fetch(curl.get(), server.baseUrl() + "/h");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "/h 1");
}

// Declared before the server so the server is destroyed while curl still holds the
// idle keep-alive connection open.
TEST(LoopbackServer, KeepsConnectionsAliveUntilToldToClose)
{
    auto curl = newCurl();
    LoopbackServer server;
    // closeAfter makes the server close the connection after sending this reply.
    CannedReply closing = CannedReply::http(200, "bye");
    closing.closeAfter = true;
    server.enqueue(CannedReply::http(200, "1"));
    server.enqueue(CannedReply::http(200, "2"));
    server.enqueue(closing); // server closes: the next request needs a new one
    server.enqueue(CannedReply::http(200, "4"));
    server.enqueue(CannedReply::http(200, "5")); // client said close
    server.enqueue(CannedReply::http(200, "6"));

    // Requests 1 to 3 share connection 1, and the third reply closes it; 4 and 5 use connection 2,
    // which the fifth request ends with Connection: close; 6 needs connection 3. Hence
    // {1,1,1,2,2,3} and three accepted connections.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fetch(curl.get(), server.baseUrl() + "/a").code, CURLE_OK);
    EXPECT_EQ(fetch(curl.get(), server.baseUrl() + "/b").code, CURLE_OK);
    EXPECT_EQ(fetch(curl.get(), server.baseUrl() + "/c", {"Connection: close"}).code, CURLE_OK);
    EXPECT_EQ(fetch(curl.get(), server.baseUrl() + "/d").body, "6");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    const int expected[] = {1, 1, 1, 2, 2, 3};
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].connection, expected[i]) << "request " << i;
    EXPECT_EQ(server.connectionsAccepted(), 3);
}

// Body source for a chunked upload: data is what to send and offset how much has been handed to
// curl so far.
struct Upload
{
    std::string data;
    size_t offset = 0;
};

// Read callback: copies at most 1000 bytes from offset and advances it; when offset reaches the
// end it returns 0, which tells libcurl the upload is complete.
size_t readUpload(char* buffer, size_t size, size_t count, void* source)
{
    auto* upload = static_cast<Upload*>(source);
    // Small pieces so the body really arrives as several chunks.
    const size_t n = std::min({size * count, upload->data.size() - upload->offset, size_t(1000)});
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

TEST(LoopbackServer, DecodesChunkedBodiesAndCountsBodiesItDoesNotKeep)
{
    LoopbackServer server;
    auto curl = newCurl();
    Upload upload;
    // Builds "0,1,2,..." until it reaches at least 5000 bytes, several of readUpload's 1000-byte
    // pieces.
    for (int i = 0; upload.data.size() < 5000; ++i)
        upload.data += std::to_string(i) + ',';

    // No size given: curl sends Transfer-Encoding: chunked and Expect: 100-continue.
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    const Fetched chunked = fetch(curl.get(), server.baseUrl() + "/chunked");
    ASSERT_EQ(chunked.code, CURLE_OK) << chunked.error;
    // rfind from position 0 matches only a prefix: the collected headers must begin with the
    // interim 100 Continue response.
    EXPECT_EQ(chunked.headers.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);

    // Larger than one read, so most of it arrives past the buffered head.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Cycling 23 letters over a length that is no multiple of 23 makes any moved or lost byte
    // change the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 23);
    // With the size given, curl sends a Content-Length of 3145745 instead of chunks.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, big.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(big.size()));
    ASSERT_EQ(fetch(curl.get(), server.baseUrl() + "/kept").code, CURLE_OK);
    // From here the server drops bodies but still counts their bytes.
    server.setKeepBodies(false);
    ASSERT_EQ(fetch(curl.get(), server.baseUrl() + "/counted").code, CURLE_OK);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(requests[0].body, QByteArray::fromStdString(upload.data));
    EXPECT_EQ(requests[0].bodyLength, qint64(upload.data.size()));
    // EXPECT_TRUE keeps a failure from printing two 3 MiB values, as EXPECT_EQ would.
    EXPECT_TRUE(requests[1].body == QByteArray::fromStdString(big));
    EXPECT_EQ(requests[1].bodyLength, qint64(big.size()));
    EXPECT_TRUE(requests[2].body.isEmpty());
    EXPECT_EQ(requests[2].bodyLength, qint64(big.size()));
    EXPECT_EQ(requests[2].connection, 1); // every body fully consumed: connection reused
}

TEST(LoopbackServer, TrustedTlsVerifiesForBothNamesAgainstTheTestCa)
{
    // Trusted mode serves TLS with a certificate that verifies against the CA file testCaFile()
    // names.
    LoopbackServer server(LoopbackServer::Tls::Trusted);
    server.enqueue(CannedReply::http(200, "secure ip"));
    server.enqueue(CannedReply::http(200, "secure name"));
    ASSERT_TRUE(server.baseUrl().startsWith("https://127.0.0.1:"));
    const QByteArray caFile = LoopbackServer::testCaFile().toUtf8();
    ASSERT_FALSE(caFile.isEmpty());

    auto curl = newCurl();
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.constData());
    // VERIFYPEER checks the chain against that CA, and VERIFYHOST 2 requires the certificate to
    // match the address or name in the URL.
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    const Fetched byIp = fetch(curl.get(), server.baseUrl() + "/ip");
    ASSERT_EQ(byIp.code, CURLE_OK) << byIp.error;
    EXPECT_EQ(byIp.body, "secure ip");

    // localhost pinned to 127.0.0.1 checks the DNS name in the certificate.
    const std::string pin = "localhost:" + std::to_string(server.port()) + ":127.0.0.1";
    curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
    // The option is cleared before the list is freed because the handle keeps a pointer to it.
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve);
    const Fetched byName =
        fetch(curl.get(), QStringLiteral("https://localhost:%1/name").arg(server.port()));
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(resolve);
    ASSERT_EQ(byName.code, CURLE_OK) << byName.error;
    EXPECT_EQ(byName.body, "secure name");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(LoopbackServer, UntrustedTlsFailsVerificationAndKeepsServing)
{
    LoopbackServer server(LoopbackServer::Tls::Untrusted);
    const QByteArray caFile = LoopbackServer::testCaFile().toUtf8();
    // A new handle each attempt forces a new connection and handshake; both fail verification, and
    // the server still accepts the second connection while recording no request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto curl = newCurl();
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.constData());
        const Fetched reply = fetch(curl.get(), server.baseUrl() + "/");
        EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION) << reply.error;
    }
    EXPECT_EQ(server.connectionsAccepted(), 2);
    EXPECT_TRUE(server.requests().empty());
}

TEST(LoopbackServer, DripsAReplyOneByteAtATime)
{
    LoopbackServer server;
    CannedReply drip = CannedReply::http(200, "abc", "text/plain");
    // dripMs makes the server send the reply one byte at a time, pausing that many milliseconds;
    // curl must still assemble "abc".
    drip.dripMs = 2;
    server.enqueue(drip);
    auto curl = newCurl();
    const Fetched reply = fetch(curl.get(), server.baseUrl() + "/drip");
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "abc");
}

int connectIdle(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST(LoopbackServer, AnswersBytesThatAreNoRequestWith400AndCloses)
{
    LoopbackServer server;
    const int fd = connectIdle(server.port());
    // The first bytes of a TLS handshake.
    ASSERT_EQ(::send(fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL), 5);
    std::string answer;
    char buffer[256];
    // The loop stops only when recv returns 0 or fails, so the test checks that the server closes
    // as well as what it answered.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, size_t(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_TRUE(server.requests().empty());
}

// A hang here shows up as the CTest timeout.
TEST(LoopbackServer, DestructorEndsStalledAndIdleConnections)
{
    // Runs over plain TCP and then TLS, where an idle client leaves the server waiting in the
    // handshake rather than in reading the head.
    for (auto tls : {LoopbackServer::Tls::Off, LoopbackServer::Tls::Trusted}) {
        int idle = -1;
        int halfRequest = -1;
        {
            LoopbackServer server(tls);
            // With stall the server holds the request without answering, so curl gives up after
            // its 1000 ms timeout while the server keeps its end open.
            CannedReply stall;
            stall.stall = true;
            server.enqueue(stall);

            auto curl = newCurl();
            const QByteArray caFile = LoopbackServer::testCaFile().toUtf8();
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.constData());
            curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 1000L);
            const Fetched reply = fetch(curl.get(), server.baseUrl() + "/stall");
            EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT) << reply.error;
            EXPECT_EQ(server.requests().size(), 1u);

            // Blocked in the handshake (TLS) or in reading the head, and never closed by us.
            idle = connectIdle(server.port());
            // The 25 bytes sent are a request line and a Host header with no closing blank line,
            // so the head never completes.
            halfRequest = connectIdle(server.port());
            ::send(halfRequest, "GET / HTTP/1.1\r\nHost: x\r\n", 25, MSG_NOSIGNAL);
            // The wait ends when all three connections are accepted, or after 20 s, so the
            // destructor runs while each is being served.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (server.connectionsAccepted() < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(server.connectionsAccepted(), 3);
        }
        // The server closed its ends: the idle clients see end of stream.
        char byte;
        // recv returning 0 is end of stream: the destructor closed the server's end of the idle
        // connection.
        EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
        ::close(idle);
        ::close(halfRequest);
    }
}

} // namespace
} // namespace quillory::test
