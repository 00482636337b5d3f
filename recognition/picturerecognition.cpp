/*
 * Reads the text of a picture file through the cloud OCR service and puts it into the window.
 * recognizePicture reads the whole file, gets a request signature (from the signing service when
 * one is configured, otherwise computed here), encodes the picture as Base64 into an "image=" form
 * line and posts it with the signature headers on a client leased from the session. The words in
 * the reply replace the text; an Error from the OCR exchange or its parsing is shown as a message
 * after kOcrFailedPrefix rather than thrown.
 */
#include "picturerecognition.h"

#include "bcesigner.h"
#include "error.h"
#include "jsontext.h"
#include "ocrtext.h"
#include "operation.h"
#include "serviceclient.h"
#include "session.h"
#include "settings.h"
#include "windoweffects.h"

#include <QBuffer>
#include <QFile>

namespace quillory {

namespace {

const QString kOcrMethod = QStringLiteral("POST");

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    // Both the open and the read are checked, so a file that opens but fails partway throws
    // instead of yielding truncated bytes.
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开图片文件“%1”：%2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("无法读取图片文件“%1”：%2").arg(path, file.errorString()));
    return bytes;
}

// The signing service's answer, or our own signature when none is configured.
BceSignature obtainSignature(const Settings& settings, ServiceClient& client,
                             WindowEffects& effects)
{
    const Credentials& keys = settings.credentials();
    // An empty signing URL means no signing base is set; the signature is then built locally from
    // the cloud keys, the POST method, the OCR path, the host of the OCR base and the current UTC
    // time.
    if (settings.endpoints().signingUrl.isEmpty())
        return signBceRequest(keys.cloudAccessKey, keys.cloudSecretKey, kOcrMethod, QLatin1String(kOcrPath),
                              hostHeaderOf(settings.ocrBase()), QDateTime::currentDateTimeUtc());

    client.reset();
    QString replyText;
    try {
        // A failed fetch leaves replyText empty, so parseObject below throws; obtainSignature is
        // called outside recognizePicture's try, so that Error leaves the recognition.
        replyText = client.getText(settings.endpoints().signingUrl);
    } catch (const Error& error) {
        // Goes on with the empty reply, which fails below.
        effects.showMessage(kSigningFailedPrefix + error.message());
    }
    const JsonDocument reply = parseObject(replyText, QStringLiteral("签名服务的回复"));
    auto field = [&](const QString& name) {
        const JsonDocument::NodeId node = reply.member(name);
        if (node == JsonDocument::kNone)
            throw Error(QStringLiteral("签名服务的回复中没有 %1。").arg(name));
        // Every double quote is removed, so a JSON string value such as "abc" comes out as abc.
        return reply.textForm(node).remove(u'"');
    };
    BceSignature signature;
    signature.authorization = field(QStringLiteral("auth"));
    signature.date = field(QStringLiteral("utc_time_str"));
    return signature;
}

// A reply without words that carries the service's error names it, rather than
// claiming the picture held no text.
QString noWordsMessage(const QString& reply)
{
    try {
        // A reply that is not JSON or has no error_code falls through to the generic no-words
        // message; parse errors are swallowed here.
        const JsonDocument doc = JsonDocument::parse(reply);
        if (doc.member(QStringLiteral("error_code")) != JsonDocument::kNone)
            return QStringLiteral("OCR 服务返回错误（%1）。")
                .arg(describeMembers(doc, {QStringLiteral("error_code"),
                                           QStringLiteral("error_msg")}));
    } catch (const Error&) {
    }
    return kNoWordsMessage;
}

} // namespace

QByteArray StreamToBase64(QIODevice& stream)
{
    // Rewinds first, so the whole device is encoded whatever its current position.
    stream.seek(0);
    // Whole groups of three bytes per chunk, so the pieces join without padding.
    constexpr qint64 kChunk = 3 * 64 * 1024;
    const qint64 size = stream.size();
    QByteArray text;
    if (size > 0)
        text.reserve(qsizetype((size + 2) / 3 * 4));
    QByteArray chunk;
    // Each full chunk is 196608 bytes, a multiple of three, so only the last chunk can carry
    // padding and the pieces join into one valid Base64 text.
    while (!(chunk = stream.read(kChunk)).isEmpty())
        text.append(chunk.toBase64());
    return text;
}

void recognizePicture(const QString& path, RecognitionContext& context)
{
    const Settings& settings = context.settings;
    WindowEffects& effects = context.effects;
    // The lease gives the client back to the session's pool when this function returns or throws.
    Session::ClientLease lease = context.session.client(context.stop);
    ServiceClient& client = *lease;
    // Missing cloud keys throw before the file is read or any request is made.
    settings.requireCloudCredentials();
    QByteArray picture = readWhole(path);

    effects.setStatusText(kStatusPicture);
    ReadyOnExit ready{effects};
    // Lets pending window events, such as the status text just set, be handled before the blocking
    // exchanges.
    effects.processMessages();

    const BceSignature signature = obtainSignature(settings, client, effects);

    QByteArray field;
    {
        QBuffer stream(&picture);
        stream.open(QIODevice::ReadOnly);
        field = StreamToBase64(stream);
    }
    // Drops the raw bytes so only the Base64 copy is held during the upload.
    picture = QByteArray(); // the encoded copy is all we need from here
    field.prepend("image=");

    try {
        client.reset();
        client.addCustomHeader(QStringLiteral("X-Bce-Date"), signature.date);
        client.addCustomHeader(QStringLiteral("Authorization"), signature.authorization);
        client.setAccept(QStringLiteral("*/*"));
        const QString reply = client.postForm(settings.endpoints().ocrUrl, {std::move(field)});
        QString words;
        try {
            // Any Error from decoding or extracting is rethrown with noWordsMessage(reply), which
            // the outer catch shows like any other failure.
            words = extractWords(DecodeUnicodeEscapes(reply));
        } catch (const Error&) {
            throw Error(noWordsMessage(reply));
        }
        effects.replaceText(words);
    } catch (const Error& error) {
        effects.showMessage(kOcrFailedPrefix + error.message());
    }
}

} // namespace quillory
