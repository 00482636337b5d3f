#include "speech/speechrecognition.h"

#include "cancel.h"
#include "effects.h"
#include "error.h"
#include "inputfile.h"
#include "net/serviceclient.h"
#include "session.h"
#include "settings/settings.h"
#include "speech/audio/audiopart.h"
#include "speech/piecerun.h"
#include "speech/speechexchange.h"

#include <QTemporaryFile>

namespace quillory {

namespace {

// A pipe or FIFO is copied whole before anything goes out; this much at most.
constexpr qint64 kMaxStreamedRecordingBytes = qint64(256) << 20;

bool isRawPcm(const QString& path)
{
    return path.endsWith(QLatin1String(".pcm"), Qt::CaseInsensitive);
}

// A recording that goes as one body: the raw file itself or the decoded one.
RecognitionResult recognizeWhole(QIODevice& body, ServiceClient& client, SpeechExchange& exchange,
                                 RecognitionContext& context)
{
    exchange.token(client);
    QString text;
    try {
        text = exchange.recognize(client, body, context.stop);
    } catch (const TokenError&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const Error& error) {
        throw Failure(kSpeechUploadFailedPrefix + error.message());
    }
    const double seconds = double(body.size()) / 2 / exchange.rate();
    RecognitionResult result;
    result.pieces = {{0, seconds, text}};
    result.duration = seconds;
    return result;
}

// A decoded recording that is never cut goes from a temporary file, so that
// it is not held in memory whole.
RecognitionResult recognizeDecodedWhole(AudioSource& source, ServiceClient& client,
                                        SpeechExchange& exchange, RecognitionContext& context)
{
    QTemporaryFile decoded;
    if (!decoded.open())
        throw Error(QStringLiteral("无法创建临时文件：%1").arg(decoded.errorString()));
    QByteArray chunk;
    int reads = 0;
    for (bool more = true; more;) {
        if (++reads % 32 == 0)
            throwIfCancelled(context.stop);
        more = source.readSome(chunk);
        if (decoded.write(chunk) != chunk.size())
            throw Error(QStringLiteral("无法写入临时文件：%1").arg(decoded.errorString()));
        chunk.clear();
    }
    if (!decoded.flush() || !decoded.seek(0))
        throw Error(QStringLiteral("无法写入临时文件：%1").arg(decoded.errorString()));
    return recognizeWhole(decoded, client, exchange, context);
}

} // namespace

RecognitionResult recognizeSpeech(const QString& path, RecognitionContext& context, bool cues)
{
    const Settings& settings = context.settings;
    RecognitionEffects& effects = context.effects;
    settings.requireSpeechCredentials();
    Session::ClientLease lease = context.session.client(context.stop);

    effects.setStatusText(kStatusSpeech);

    // The file is opened, and a compressed one probed, before any request.
    InputFile input = InputFile::open(path, kMaxStreamedRecordingBytes, QStringLiteral("音频文件"),
                                      context.stop, InputFile::Limit::StreamsOnly);
    const SpeechOptions& options = settings.speech();
    const bool raw = isRawPcm(path);
    std::unique_ptr<AudioSource> source =
        raw ? openRawPcm(input.device(), input.size(), options.pcmRate)
            : audioPart().openDecoded(input);
    SpeechExchange exchange(settings, context.session, source->sampleRate());

    const qint64 limitBytes = qint64(options.maxPieceSeconds) * source->sampleRate() * 2;
    RecognitionResult result;
    if (!cues && raw && (limitBytes == 0 || input.size() <= limitBytes)) {
        // Within one piece a raw recording goes exactly as the file lies.
        result = recognizeWhole(input.device(), *lease, exchange, context);
    } else if (!cues && limitBytes == 0) {
        result = recognizeDecodedWhole(*source, *lease, exchange, context);
    } else {
        exchange.token(*lease);
        result = recognizePieces(context, exchange, *lease, *source, cues);
    }
    result.pieceSeparator = phraseSeparator(settings);
    return result;
}

} // namespace quillory
