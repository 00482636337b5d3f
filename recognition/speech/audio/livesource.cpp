#include "speech/audio/livesource.h"

#include "error.h"
#include "recognitions.h"
#include "speech/audio/devicereader.h"
#include "speech/audio/ffmpegreason.h"

#include <QLibrary>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <memory>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace quillory {

namespace {

// Bytes the server hands over at once: 50 ms, so that sound comes in steps that small.
constexpr int kFragmentBytes = kLiveSampleRate / 20 * 2;
// How long a read waits for sound at most, whatever the device does: a stop is
// seen at once, and a silent device leaves readSome this often.
constexpr auto kReadWait = std::chrono::milliseconds(100);
// Sound read and not yet taken, at most: 2 s.
constexpr qsizetype kMaxUntaken = kLiveSampleRate * 2 * 2;

const char* const kDefaultName = "default";

// libavdevice and the sixty-odd libraries it pulls in (SDL, JACK, speech
// synthesis...) are loaded the first time sound is listened to, not with every
// program start: they cost a sixth of the plugin's loading time.
struct DeviceLibrary
{
    decltype(&avdevice_register_all) registerAll = nullptr;
    decltype(&avdevice_list_input_sources) listInputSources = nullptr;
    decltype(&avdevice_list_output_sinks) listOutputSinks = nullptr;
    decltype(&avdevice_free_list_devices) freeListDevices = nullptr;
};

const DeviceLibrary& devices()
{
    static const DeviceLibrary loaded = [] {
#ifdef Q_OS_WIN
        auto library = std::make_unique<QLibrary>(
            QStringLiteral("avdevice-%1").arg(LIBAVDEVICE_VERSION_MAJOR));
#else
        auto library =
            std::make_unique<QLibrary>(QStringLiteral("avdevice"), LIBAVDEVICE_VERSION_MAJOR);
#endif
        DeviceLibrary d;
        d.registerAll =
            reinterpret_cast<decltype(d.registerAll)>(library->resolve("avdevice_register_all"));
        d.listInputSources = reinterpret_cast<decltype(d.listInputSources)>(
            library->resolve("avdevice_list_input_sources"));
        d.listOutputSinks = reinterpret_cast<decltype(d.listOutputSinks)>(
            library->resolve("avdevice_list_output_sinks"));
        d.freeListDevices = reinterpret_cast<decltype(d.freeListDevices)>(
            library->resolve("avdevice_free_list_devices"));
        if (!d.registerAll || !d.listInputSources || !d.listOutputSinks || !d.freeListDevices)
            throw Error(QStringLiteral("无法载入 FFmpeg 的设备库，不能录音（%1）。")
                            .arg(library->errorString()));
        // Kept loaded: the formats it registers live in it.
        library.release();
        // The library's own log would mix into the command line's output.
        av_log_set_level(AV_LOG_QUIET);
        d.registerAll();
        return d;
    }();
    return loaded;
}

const AVInputFormat* pulseFormat()
{
    devices();
    const AVInputFormat* format = av_find_input_format("pulse");
    if (!format)
        throw Error(QStringLiteral("这个程序的 FFmpeg 不能读取声音服务器（缺少 pulse 输入）。"));
    return format;
}

QString serverName()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    return server.isEmpty() ? QStringLiteral("声音服务器（PulseAudio）")
                            : QStringLiteral("声音服务器 %1").arg(visibleText(server));
}

// A device as the server lists it.
struct ServerDevice
{
    QString name;
    QString description;
};

struct ServerDevices
{
    QList<ServerDevice> devices;
    int defaultIndex = -1;
};

ServerDevices serverDevices(const AVDeviceInfoList* list)
{
    ServerDevices found;
    for (int i = 0; i < list->nb_devices; ++i)
        found.devices << ServerDevice{QString::fromUtf8(list->devices[i]->device_name),
                                      QString::fromUtf8(list->devices[i]->device_description)};
    found.defaultIndex = list->default_device;
    return found;
}

ServerDevices listSources()
{
    const AVInputFormat* format = pulseFormat();
    AVDeviceInfoList* list = nullptr;
    const int result = devices().listInputSources(format, nullptr, nullptr, &list);
    if (result < 0) {
        devices().freeListDevices(&list);
        throw Error(QStringLiteral("无法连接%1（%2），找不到任何录音来源。")
                        .arg(serverName(), ffmpegReason(result)));
    }
    ServerDevices found = serverDevices(list);
    devices().freeListDevices(&list);
    return found;
}

// The outputs (sinks) the server plays to; none when they cannot be had, as
// they only name the monitors.
ServerDevices listOutputs()
{
    pulseFormat();
    const AVOutputFormat* format = av_guess_format("pulse", nullptr, nullptr);
    AVDeviceInfoList* list = nullptr;
    if (!format || devices().listOutputSinks(format, nullptr, nullptr, &list) < 0) {
        devices().freeListDevices(&list);
        return {};
    }
    ServerDevices found = serverDevices(list);
    devices().freeListDevices(&list);
    return found;
}

QString sourcesText(const QList<SoundSource>& sources)
{
    QStringList names;
    if (std::any_of(sources.begin(), sources.end(),
                    [](const SoundSource& source) { return source.isSystemSound; }))
        names << QStringLiteral("%1（%2）").arg(kSystemSoundDevice, kSystemSoundLabel);
    for (const SoundSource& source : sources) {
        QString line = visibleText(source.name);
        if (!source.description.isEmpty())
            line += QStringLiteral("（%1）").arg(visibleText(source.description));
        if (source.isDefault)
            line += QStringLiteral(" [默认]");
        names << line;
    }
    return names.join(QStringLiteral("，"));
}

// The listed source a name given for device stands for: itself, or the one a
// special name means; null for the server's default when it lists none as
// such. Only a name the server listed, or its default, is ever opened.
const SoundSource* chooseSource(const QString& device, const QList<SoundSource>& sources)
{
    const auto find = [&](auto wanted) -> const SoundSource* {
        const auto found = std::find_if(sources.begin(), sources.end(), wanted);
        return found == sources.end() ? nullptr : &*found;
    };
    if (device.isEmpty() || device == QLatin1String("@DEFAULT_SOURCE@"))
        return find([](const SoundSource& source) { return source.isDefault; });
    if (device == kSystemSoundDevice || device == QLatin1String("@DEFAULT_MONITOR@")) {
        if (const SoundSource* found =
                find([](const SoundSource& source) { return source.isSystemSound; }))
            return found;
        throw Error(QStringLiteral("%1没有默认的播放设备，听不到系统声音（“%2”）。可用的来源：%3")
                        .arg(serverName(), visibleText(device), sourcesText(sources)));
    }
    if (const SoundSource* found =
            find([&](const SoundSource& source) { return source.name == device; }))
        return found;
    throw Error(QStringLiteral("%1没有名为“%2”的录音来源。可用的来源：%3")
                    .arg(serverName(), visibleText(device), sourcesText(sources)));
}

struct FormatCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

class LiveSource : public AudioSource
{
public:
    LiveSource(std::unique_ptr<AVFormatContext, FormatCloser> context, QString name,
               std::stop_token stop)
        : m_name(std::move(name)), m_stop(std::move(stop)),
          m_reader(std::make_unique<DeviceReader>(context.release(), kMaxUntaken))
    {
    }

    int sampleRate() const override { return kLiveSampleRate; }
    qint64 estimatedSamples() const override { return -1; }
    bool readSome(QByteArray& out) override
    {
        if (!m_reader)
            return false;
        if (m_reader->take(out, kReadWait, m_stop) && !m_stop.stop_requested())
            return true;
        const int error = m_reader->error();
        // Closed now, not once the last phrases are recognised.
        m_reader.reset();
        if (m_stop.stop_requested() || error == AVERROR_EOF)
            return false;
        throw Error(QStringLiteral("录音中断：%1的录音来源“%2”已断开（%3）。")
                        .arg(serverName(), visibleText(m_name), ffmpegReason(error)));
    }

private:
    QString m_name;
    std::stop_token m_stop;
    std::unique_ptr<DeviceReader> m_reader;
};

} // namespace

QList<SoundSource> listLiveSources()
{
    const ServerDevices listed = listSources();
    const ServerDevices outputs = listOutputs();
    const QString monitorSuffix = QStringLiteral(".monitor");
    QList<SoundSource> sources;
    for (int i = 0; i < listed.devices.size(); ++i) {
        const ServerDevice& device = listed.devices[i];
        SoundSource info{device.name, device.description, i == listed.defaultIndex};
        // A sink's monitor is named after it: the sound that output plays.
        for (int j = 0; j < outputs.devices.size(); ++j) {
            const ServerDevice& output = outputs.devices[j];
            if (device.name != output.name + monitorSuffix)
                continue;
            info.isMonitor = true;
            info.isSystemSound = j == outputs.defaultIndex;
            info.description =
                QStringLiteral("系统声音：%1")
                    .arg(output.description.isEmpty() ? output.name : output.description);
        }
        if (info.isDefault)
            sources.prepend(info);
        else
            sources.append(info);
    }
    return sources;
}

std::unique_ptr<AudioSource> openLiveSource(const QString& device, std::stop_token stop)
{
    const AVInputFormat* format = pulseFormat();
    const QList<SoundSource> sources = listLiveSources();
    if (sources.isEmpty())
        throw Error(QStringLiteral("%1没有任何录音来源（麦克风）。").arg(serverName()));
    const SoundSource* chosen = chooseSource(device, sources);

    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "sample_rate", kLiveSampleRate, 0);
    av_dict_set_int(&options, "channels", 1, 0);
    av_dict_set_int(&options, "fragment_size", kFragmentBytes, 0);
    av_dict_set(&options, "name", "Quillory", 0);
    av_dict_set(&options, "stream_name", "听写", 0);
    AVFormatContext* raw = nullptr;
    const QByteArray url =
        device.isEmpty() || !chosen ? QByteArray(kDefaultName) : chosen->name.toUtf8();
    const int result = avformat_open_input(&raw, url.constData(), format, &options);
    av_dict_free(&options);
    if (result < 0)
        throw Error(QStringLiteral("无法打开录音来源“%1”（%2）：%3。可用的来源：%4")
                        .arg(device.isEmpty() ? QStringLiteral("默认") : visibleText(device),
                             serverName(), ffmpegReason(result), sourcesText(sources)));
    std::unique_ptr<AVFormatContext, FormatCloser> context(raw);
    const AVCodecParameters* parameters =
        context->nb_streams == 1 ? context->streams[0]->codecpar : nullptr;
    if (!parameters || parameters->codec_id != AV_CODEC_ID_PCM_S16LE ||
        parameters->sample_rate != kLiveSampleRate || parameters->ch_layout.nb_channels != 1)
        throw Error(QStringLiteral("%1送来的声音不是 16 kHz 单声道 16 位。").arg(serverName()));
    return std::make_unique<LiveSource>(
        std::move(context), chosen ? chosen->name : QStringLiteral("默认"), std::move(stop));
}

} // namespace quillory
