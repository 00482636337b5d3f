#include "picture/cloud/bcesigner.h"

#include "support/loopbackserver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QTimeZone>

namespace quillory::test {
namespace {

// Expected values come from Python 3 alone, so a shared mistake in the encoding
// or the key chaining cannot cancel out:
//   import hmac, hashlib, urllib.parse
//   def sign(ak, sk, method, path, host, date):
//       enc = lambda s: urllib.parse.quote(s, safe="-._~")
//       prefix = f"bce-auth-v1/{ak}/{date}/1800"
//       key = hmac.new(sk.encode(), prefix.encode(), hashlib.sha256).hexdigest()
//       canon = (f"{method}\n{enc(path).replace('%2F', '/')}\n\n"
//                f"host:{enc(host)}\nx-bce-date:{enc(date)}")
//       sig = hmac.new(key.encode(), canon.encode(), hashlib.sha256).hexdigest()
//       return f"{prefix}/host;x-bce-date/{sig}"
//   sign("ak-plain-0001", "sk-secret-0001", "POST", "/api/v1/ocr/general",
//        "word.bj.baidubce.com", "2026-12-12T08:30:05Z")
const QString kAccessKey = QStringLiteral("ak-plain-0001");
const QString kSecretKey = QStringLiteral("sk-secret-0001");
const QString kOcrPath = QStringLiteral("/api/v1/ocr/general");

QDateTime at(int year, int month, int day, int hour, int minute, int second, int utcOffsetSeconds)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second),
                     QTimeZone(utcOffsetSeconds));
}

struct SignCase
{
    const char* what;
    QString secretKey;
    QString method;
    QString path;
    QString host;
    QDateTime now;
    QString date;
    QString authorization;
};

TEST(SignBceRequest, MatchesIndependentlyComputedVectors)
{
    const QString plainAuthorization =
        QStringLiteral("bce-auth-v1/ak-plain-0001/2026-12-12T08:30:05Z/1800/host;x-bce-date/"
                       "f85d1d87ec19c13dc33aba4995bda19046fb5abe6082c113830e631397fececd");
    const SignCase cases[] = {
        {"plain host, UTC time", kSecretKey, "POST", kOcrPath, "word.bj.baidubce.com",
         at(2026, 12, 12, 8, 30, 5, 0), "2026-12-12T08:30:05Z", plainAuthorization},
        // Same instant written at +08:00: only the UTC form may be signed.
        {"plain host, +08:00 time", kSecretKey, "POST", kOcrPath, "word.bj.baidubce.com",
         at(2026, 12, 12, 16, 30, 5, 8 * 3600), "2026-12-12T08:30:05Z", plainAuthorization},
        // sign(..., "127.0.0.1:8443", "2026-12-12T08:30:05Z"): the colon is %3A.
        {"host with port", kSecretKey, "POST", kOcrPath, "127.0.0.1:8443",
         at(2026, 12, 12, 8, 30, 5, 0), "2026-12-12T08:30:05Z",
         "bce-auth-v1/ak-plain-0001/2026-12-12T08:30:05Z/1800/host;x-bce-date/"
         "13a274c8048ed23bb7013fbf9eea3f2e27b8a94dc0a939264ba06edaf7335f33"},
        // sign("ak-plain-0001", "sk-密钥-ü", "GET", "/a b/ü~x", "[::1]:8080",
        //      "2026-12-31T18:00:00Z"): UTF-8 key, encoded path segments, and a
        // local time that falls on the previous day and year in UTC.
        {"UTF-8 key and path", QStringLiteral("sk-密钥-ü"), "GET", QStringLiteral("/a b/ü~x"),
         "[::1]:8080", at(2027, 1, 1, 2, 0, 0, 8 * 3600), "2026-12-31T18:00:00Z",
         "bce-auth-v1/ak-plain-0001/2026-12-31T18:00:00Z/1800/host;x-bce-date/"
         "7e105f444e16fb2dba1618aabb624105a20589189110f6aabe099d12c6e05a3d"},
    };
    for (const SignCase& c : cases) {
        SCOPED_TRACE(c.what);
        const BceSignature signature =
            signBceRequest(kAccessKey, c.secretKey, c.method, c.path, c.host, c.now);
        EXPECT_EQ(signature.date, c.date);
        EXPECT_EQ(signature.authorization, c.authorization);
    }
}

struct HostCase
{
    const char* baseUrl;
    const char* host;
};

const HostCase kHostCases[] = {
    {"https://word.bj.baidubce.com", "word.bj.baidubce.com"},
    {"https://word.bj.baidubce.com:443", "word.bj.baidubce.com"},
    {"https://word.bj.baidubce.com:80", "word.bj.baidubce.com:80"},
    {"http://127.0.0.1:80", "127.0.0.1"},
    {"http://127.0.0.1:443", "127.0.0.1:443"},
    {"http://127.0.0.1:8080", "127.0.0.1:8080"},
    {"http://localhost:080", "localhost"},
    // libcurl sends the host in the case it was written.
    {"HTTP://Word.BJ.BaiduBCE.com:8443", "Word.BJ.BaiduBCE.com:8443"},
    {"https://[::1]", "[::1]"},
    {"https://[::1]:443", "[::1]"},
    {"http://[::1]:8080", "[::1]:8080"},
    // libcurl sends an IPv6 literal in its shortest form.
    {"http://[0:0:0:0:0:0:0:1]:81", "[::1]:81"},
    {"http://[FE80::A]", "[FE80::A]"},
};

TEST(HostHeaderOf, DropsOnlyTheSchemesDefaultPort)
{
    for (const HostCase& c : kHostCases) {
        SCOPED_TRACE(c.baseUrl);
        EXPECT_EQ(hostHeaderOf(QString::fromLatin1(c.baseUrl)), QString::fromLatin1(c.host));
    }
}

// The signature only holds if it covers the Host value the request carries.
// Every plain-HTTP case goes to the loopback server whatever its host says.
TEST(HostHeaderOf, MatchesTheHostLibcurlSends)
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest&) { return CannedReply::http(200, "{}"); });
    const QByteArray connectTo = "::127.0.0.1:" + QByteArray::number(server.port());

    for (const HostCase& c : kHostCases) {
        const QByteArray baseUrl(c.baseUrl);
        if (!baseUrl.toLower().startsWith("http:"))
            continue;
        SCOPED_TRACE(c.baseUrl);
        CURL* curl = curl_easy_init();
        curl_slist* connectList = curl_slist_append(nullptr, connectTo.constData());
        curl_easy_setopt(curl, CURLOPT_URL, (baseUrl + "/x").constData());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectList);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        const CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(connectList);
        curl_easy_cleanup(curl);
        ASSERT_EQ(result, CURLE_OK) << curl_easy_strerror(result);

        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(QString::fromLatin1(requests.back().header("Host")),
                  hostHeaderOf(QString::fromLatin1(c.baseUrl)));
    }
}

} // namespace
} // namespace quillory::test
