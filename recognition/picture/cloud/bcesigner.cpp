#include "picture/cloud/bcesigner.h"

#include "error.h"
#include "net/percentencoding.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>
#include <memory>

namespace quillory {

namespace {

constexpr auto kExpirySeconds = "1800";
constexpr auto kSignedHeaders = "host;x-bce-date";

QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest,
              &length))
        throw Error(QStringLiteral("无法计算请求签名 (HMAC-SHA256)"));
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

struct CurlUrlFree
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Text libcurl hands out, or empty when the part is absent.
QString curlUrlPart(CURLU* url, CURLUPart part, unsigned int flags)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return {};
    const QString result = QString::fromUtf8(text);
    curl_free(text);
    return result;
}

} // namespace

BceSignature signBceRequest(const QString& accessKey, const QString& secretKey,
                            const QString& method, const QString& path, const QString& host,
                            const QDateTime& now)
{
    const QString date = now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    const QByteArray authStringPrefix =
        "bce-auth-v1/" + accessKey.toUtf8() + '/' + date.toUtf8() + '/' + kExpirySeconds;

    // The second key is the first digest's hex text, not its raw bytes.
    const QByteArray signingKey = hmacSha256Hex(secretKey.toUtf8(), authStringPrefix);
    const QByteArray canonicalPath = path.isEmpty() ? "/" : kUriPathEncoder.encode(path.toUtf8());
    const QByteArray canonicalRequest = method.toUtf8() + '\n' + canonicalPath + "\n\n" +
                                        "host:" + kUriEncoder.encode(host.toUtf8()) + '\n' +
                                        "x-bce-date:" + kUriEncoder.encode(date.toUtf8());
    const QByteArray signature = hmacSha256Hex(signingKey, canonicalRequest);

    return {QString::fromUtf8(authStringPrefix + '/' + kSignedHeaders + '/' + signature), date};
}

QString hostHeaderOf(const QString& baseUrl)
{
    // The signature must cover the Host value that goes on the wire, so the URL
    // is read by libcurl's own parser: it keeps the host's letter case, writes
    // the port as a plain number and shortens IPv6 literals, as its requests do.
    const std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, baseUrl.toUtf8().constData(), 0) != CURLUE_OK)
        throw Error(QStringLiteral("无法解析服务地址：%1").arg(baseUrl));

    const QString host = curlUrlPart(url.get(), CURLUPART_HOST, 0);
    const QString port = curlUrlPart(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    return port.isEmpty() ? host : host + u':' + port;
}

} // namespace quillory
