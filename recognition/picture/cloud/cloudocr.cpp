#include "picture/cloud/cloudocr.h"

#include "net/jsonreply.h"
#include "net/percentencoding.h"
#include "net/replyfields.h"
#include "net/serviceclient.h"
#include "picture/cloud/bcesigner.h"
#include "picture/cloud/cloudreply.h"
#include "session.h"
#include "settings/settings.h"

#include <QBuffer>

namespace quillory {

namespace {

const QString kOcrMethod = QStringLiteral("POST");
constexpr auto kSigningPath = "/hmac/getsha256.php";

// The signing service's answer, or our own signature when none is configured.
BceSignature obtainSignature(const Settings& settings, ServiceClient& client)
{
    const Credentials& keys = settings.credentials();
    if (settings.signingBase().isEmpty())
        return signBceRequest(keys.cloudAccessKey, keys.cloudSecretKey, kOcrMethod,
                              QLatin1String(kOcrPath), hostHeaderOf(settings.ocrBase()),
                              QDateTime::currentDateTimeUtc());

    client.reset();
    QString replyText;
    QString notice;
    try {
        replyText = client.getText(cloudSigningUrl(settings));
    } catch (const Error& error) {
        // Goes on with the empty reply, which fails below.
        notice = kSigningFailedPrefix + error.message();
    }
    try {
        const JsonDocument reply = parseObject(replyText, QStringLiteral("签名服务的回复"));
        auto field = [&](const QString& name) {
            const JsonDocument::NodeId node = reply.member(name);
            if (node == JsonDocument::kNone)
                throw Error(QStringLiteral("签名服务的回复中没有 %1。").arg(name));
            return reply.textForm(node).remove(u'"');
        };
        BceSignature signature;
        signature.authorization = field(QStringLiteral("auth"));
        signature.date = field(QStringLiteral("utc_time_str"));
        return signature;
    } catch (const Error& error) {
        if (notice.isEmpty())
            throw;
        // Its box, then the default report of the request that could not be made.
        throw Failure({{notice}, {error.message(), true}});
    }
}

// A reply without words that carries the service's error names it, rather than
// claiming the picture held no text.
[[noreturn]] void failWithoutWords(const QString& reply)
{
    try {
        const JsonDocument doc = JsonDocument::parse(reply);
        if (doc.member(QStringLiteral("error_code")) != JsonDocument::kNone)
            throw OcrFailure(QStringLiteral("OCR 服务返回错误（%1）。")
                                 .arg(describeMembers(doc, {QStringLiteral("error_code"),
                                                            QStringLiteral("error_msg")})));
    } catch (const OcrFailure&) {
        throw;
    } catch (const Error&) {
    }
    throw NoWordsFound();
}

} // namespace

QString cloudSigningUrl(const Settings& settings)
{
    if (settings.signingBase().isEmpty())
        return {};
    const Credentials keys = settings.credentials();
    return settings.signingBase() + QLatin1String(kSigningPath) + QStringLiteral("?access_key=") +
           percentEncode(keys.cloudAccessKey) + QStringLiteral("&secret_key=") +
           percentEncode(keys.cloudSecretKey);
}

PictureLimits cloudPictureLimits()
{
    PictureLimits limits;
    limits.formats = {"png", "jpeg", "bmp"};
    limits.minSide = 15;
    limits.maxSide = 4096;
    limits.maxBase64 = 4 * 1024 * 1024;
    return limits;
}

QList<ResultLine> CloudOcr::recognize(OcrInput input, const OcrContext& context)
{
    const Settings& settings = context.settings;
    Session::ClientLease lease = context.session.client(context.stop);
    ServiceClient& client = *lease;
    const BceSignature signature = obtainSignature(settings, client);

    QByteArray field;
    {
        QBuffer stream(&input.encoded);
        stream.open(QIODevice::ReadOnly);
        field = base64Of(stream);
    }
    input.encoded = QByteArray(); // the encoded copy is all we need from here
    field.prepend("image=");

    try {
        client.reset();
        client.addCustomHeader(QStringLiteral("X-Bce-Date"), signature.date);
        client.addCustomHeader(QStringLiteral("Authorization"), signature.authorization);
        client.setAccept(QStringLiteral("*/*"));
        const QString reply =
            client.postForm(settings.ocrBase() + QLatin1String(kOcrPath), {std::move(field)});
        // The general service gives no places and no confidence; a service
        // that answers with places gives its words laid out as the page had them.
        try {
            return ocrWordsPlaced(reply);
        } catch (const Error&) {
            failWithoutWords(reply);
        }
    } catch (const OcrFailure&) {
        throw;
    } catch (const Error& error) {
        throw OcrFailure(error.message());
    }
}

QByteArray base64Of(QIODevice& stream)
{
    stream.seek(0);
    // Whole groups of three bytes per chunk, so the pieces join without padding.
    constexpr qint64 kChunk = 3 * 64 * 1024;
    const qint64 size = stream.size();
    QByteArray text;
    if (size > 0)
        text.reserve(qsizetype((size + 2) / 3 * 4));
    QByteArray chunk;
    while (!(chunk = stream.read(kChunk)).isEmpty())
        text.append(chunk.toBase64());
    return text;
}

} // namespace quillory
