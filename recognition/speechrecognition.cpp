/*
 * Recognises a raw PCM file in one pass. It fetches an access token on the leased client, builds
 * the recognition URL with that token, opens the file and posts it as a stream, then writes the
 * reply's result into the text area.
 */
#include "speechrecognition.h"

#include "error.h"
#include "jsontext.h"
#include "operation.h"
#include "serviceclient.h"
#include "session.h"
#include "settings.h"
#include "windoweffects.h"

#include <QFile>

namespace quillory {

namespace {

// Every upload is labelled as PCM at 8000 samples per second, whatever the file holds.
const QString kPcmContentType = QStringLiteral("audio/pcm; rate=8000");

} // namespace

void recognizeSpeech(const QString& path, RecognitionContext& context)
{
    const Settings& settings = context.settings;
    WindowEffects& effects = context.effects;
    Session::ClientLease lease = context.session.client(context.stop);
    ServiceClient& client = *lease;
    settings.requireSpeechCredentials();

    effects.setStatusText(kStatusSpeech);
    ReadyOnExit ready{effects};
    // Lets pending window events run, so the status set above can show before the requests below.
    effects.processMessages();

    // The leased client may have been used before, and this function sets a content type on it
    // further down, so the token GET starts from a reset client.
    client.reset();
    const JsonDocument tokenReply =
        parseObject(client.getText(settings.endpoints().speechTokenUrl),
                    QStringLiteral("访问令牌的回复"));
    const JsonDocument::NodeId token = tokenReply.member(QStringLiteral("access_token"));
    if (token == JsonDocument::kNone)
        throw Error(missingMemberMessage(tokenReply, QStringLiteral("访问令牌 access_token"),
                                         {QStringLiteral("error"),
                                          QStringLiteral("error_description")}));
    // The token comes from outside: encoded, it cannot change the URL's shape.
    const QString speechUrl = settings.endpoints().speechUrl + percentEncode(memberValue(tokenReply, token));

    QFile recording(path);
    if (!recording.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开音频文件“%1”：%2").arg(path, recording.errorString()));

    try {
        client.setContentType(kPcmContentType);
        const QByteArray reply = client.postStream(speechUrl, recording);
        const JsonDocument speechReply =
            parseObject(QString::fromUtf8(reply), QStringLiteral("语音识别的回复"));
        const JsonDocument::NodeId result = speechReply.member(QStringLiteral("result"));
        // err_no and err_msg are named so that a reply without result is reported with the
        // service's own error members.
        if (result == JsonDocument::kNone)
            throw Error(missingMemberMessage(speechReply, QStringLiteral("识别结果 result"),
                                             {QStringLiteral("err_no"), QStringLiteral("err_msg")}));
        effects.replaceText(speechReply.plainText(result));
    } catch (const Error& error) {
        effects.showMessage(kSpeechUploadFailedPrefix + error.message());
    }
}

} // namespace quillory
