// Decoding with FFmpeg's libraries: the container is read through our own I/O
// over the opened file, so odd names, pipes and FIFOs behave like any file.

#include "speech/audio/audiosource.h"
#include "speech/audio/ffmpegreason.h"

#include "error.h"
#include "inputfile.h"

#include <QIODevice>

#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quillory {

namespace {

// Size of the buffer given to the library's I/O context; the library fills it by calling
// readPacket.
constexpr int kIoBufferSize = 64 * 1024;
// Packets a decoder may reject as damaged before the file counts as broken.
constexpr int kMaxDamagedPackets = 1000;

// Below this a stated rate is a lie: each sample would become many.
constexpr int kLowestSampleRate = 1000;
// Converted in steps of at most this many output samples, whatever a packet holds.
constexpr int kConvertStepSamples = 64 * 1024;
// More than this much sound from a file this small is a lying header.
constexpr qint64 kLongestSamples = qint64(100) * 3600 * kDecodedSampleRate;
// kLongestSamples is 100 hours at 16000 Hz, 5,760,000,000 samples. checkLength enforces it only
// for files under 10 << 20 = 10,485,760 bytes.
constexpr qint64 kSmallFileBytes = qint64(10) << 20;

// The library's own log would mix into the command line's output.
void quietLibraries()
{
    // call_once sets the level a single time, even when sources are opened from several threads at
    // once.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// open probes the container and opens the decoder. Each readSome then reads a packet, decodes it
// into frames and resamples every frame to 16-bit mono at kDecodedSampleRate, appending the result
// to out. The library reaches the file only through readPacket and seek, which keep m_position in
// step with the device.
class DecodedSource : public AudioSource
{
public:
    explicit DecodedSource(InputFile& input) : m_input(input) {}
    ~DecodedSource() override;

    void open();
    int sampleRate() const override { return kDecodedSampleRate; }
    qint64 estimatedSamples() const override { return m_estimatedSamples; }
    bool readSome(QByteArray& out) override;

private:
    [[noreturn]] void fail(int code) const;
    [[noreturn]] void refuseRate(int rate) const;
    void checkLength(qint64 samples) const;
    // These are the callbacks given to avio_alloc_context, with this as opaque, so the object must
    // stay at one address while the library holds it; openDecodedAudio keeps it in a unique_ptr.
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    void receiveFrames(QByteArray& out);
    void convert(const AVFrame* frame, QByteArray& out);
    void setUpResampler(const AVFrame* frame);
    void flushResampler(QByteArray& out);

    InputFile& m_input;
    // Byte offset of the device as readPacket and seek have left it; readPacket compares it with
    // the size to find the end.
    qint64 m_position = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    // Counts damaged packets and damaged frames together against the one limit kMaxDamagedPackets.
    int m_damaged = 0;
    bool m_finished = false;
    // Stays -1 when the container states no length; checkLength(-1) then passes.
    qint64 m_estimatedSamples = -1;
    qint64 m_samplesMade = 0;
    // What the resampler was set up for.
    int m_inFormat = -1;
    int m_inRate = 0;
    AVChannelLayout m_inLayout = {};
};

// With AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves pb alone, so the I/O context and its
// buffer are freed here. The buffer is taken from m_io because the library may have replaced the
// one first given. Each free call also takes a null pointer, so a source whose open threw part way
// is torn down the same way.
DecodedSource::~DecodedSource()
{
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    av_channel_layout_uninit(&m_inLayout);
}

// The message names the file and the reason ffmpegReason gives for code.
void DecodedSource::fail(int code) const
{
    throw Error(
        QStringLiteral("无法解码音频文件“%1”：%2").arg(m_input.path(), ffmpegReason(code, true)));
}

void DecodedSource::refuseRate(int rate) const
{
    throw Error(QStringLiteral("无法解码音频文件“%1”：文件所说的采样率 %2 Hz 低于 %3 Hz，"
                               "不是可信的录音。")
                    .arg(m_input.path())
                    .arg(rate)
                    .arg(kLowestSampleRate));
}

// Passes when samples is at most the limit or the file is at least 10 MiB. Example: a 2 MB file
// claiming 200 hours gives 11,520,000,000 samples, above the limit and under 10 MiB, so it throws
// with "2.0 MB" and 100 hours in the message.
void DecodedSource::checkLength(qint64 samples) const
{
    if (samples <= kLongestSamples || m_input.size() >= kSmallFileBytes)
        return;
    throw Error(QStringLiteral("无法解码音频文件“%1”：%2 的文件不可能有超过 %3 小时的声音，"
                               "文件头不可信。")
                    .arg(m_input.path())
                    .arg(QStringLiteral("%1 MB").arg(double(m_input.size()) / (1 << 20), 0, 'f', 1))
                    .arg(kLongestSamples / kDecodedSampleRate / 3600));
}

// Reads at most min(size, left) bytes, so data added after the size was taken is never read. The
// device's end gives AVERROR_EOF and a read error gives AVERROR(EIO).
int DecodedSource::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<DecodedSource*>(opaque);
    // A regular file is read as far as it reached when opened.
    const qint64 left = self->m_input.size() - self->m_position;
    if (left <= 0)
        return AVERROR_EOF;
    const qint64 got =
        self->m_input.device().read(reinterpret_cast<char*>(buffer), qMin<qint64>(size, left));
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    self->m_position += got;
    return int(got);
}

// AVSEEK_SIZE asks only for the total size, and the AVSEEK_FORCE bit is ignored. Example: size
// 1000, SEEK_END with offset -100 gives target 900. A negative target or a failed device seek
// returns EIO and leaves m_position unchanged.
int64_t DecodedSource::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<DecodedSource*>(opaque);
    const qint64 size = self->m_input.size();
    if (whence & AVSEEK_SIZE)
        return size;
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = self->m_position + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || !self->m_input.device().seek(target))
        return AVERROR(EIO);
    self->m_position = target;
    return target;
}

void DecodedSource::open()
{
    quietLibraries();
    // The container is read from its first byte whatever the device's position, which matches
    // m_position starting at 0.
    m_input.device().seek(0);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer)
        fail(AVERROR(ENOMEM));
    // The write flag is 0 and no write callback is given, so the context only reads. this is
    // passed as the opaque pointer the callbacks receive.
    m_io = avio_alloc_context(buffer, kIoBufferSize, 0, this, &readPacket, nullptr, &seek);
    if (!m_io) {
        // The context was never made, so the buffer still belongs to this code and must be freed
        // here.
        av_free(buffer);
        fail(AVERROR(ENOMEM));
    }
    m_format = avformat_alloc_context();
    if (!m_format)
        fail(AVERROR(ENOMEM));
    m_format->pb = m_io;
    // The flag marks pb as the caller's, which is why the destructor frees m_io itself.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure the context is freed and set to null by the library.
    int code = avformat_open_input(&m_format, nullptr, nullptr, nullptr);
    if (code < 0)
        fail(code);
    // Probing fills in the stream parameters, such as the sample rate, that the checks below read.
    if ((code = avformat_find_stream_info(m_format, nullptr)) < 0)
        fail(code);

    // The first audio stream: a video file's sound track too.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVStream* stream = m_format->streams[i];
        // Only the first audio stream is kept. Every other stream is set to discard, so the
        // demuxer drops its packets.
        if (m_stream < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_stream = int(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (m_stream < 0)
        throw Error(QStringLiteral("无法解码音频文件“%1”：文件中没有音频。").arg(m_input.path()));
    const AVStream* stream = m_format->streams[m_stream];
    // Refused before a decoder is opened. Example: 8000 Hz passes, 500 Hz throws.
    if (stream->codecpar->sample_rate < kLowestSampleRate)
        refuseRate(stream->codecpar->sample_rate);

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        fail(AVERROR_DECODER_NOT_FOUND);
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder)
        fail(AVERROR(ENOMEM));
    if ((code = avcodec_parameters_to_context(m_decoder, stream->codecpar)) < 0)
        fail(code);
    m_decoder->thread_count = 1;
    if ((code = avcodec_open2(m_decoder, codec, nullptr)) < 0)
        fail(code);

    // The packet and the frame are allocated once and reused for every read.
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame)
        fail(AVERROR(ENOMEM));

    // The length as the container states it, for progress; fixed at the end.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        m_estimatedSamples =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, kDecodedSampleRate});
    else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        m_estimatedSamples = av_rescale(m_format->duration, kDecodedSampleRate, AV_TIME_BASE);
    // Checks the stated length at open, so a lying header fails before any decoding. Example:
    // 441000 ticks at time base 1/44100 is 10 s, or 160000 samples.
    checkLength(m_estimatedSamples);
}

// Each call handles at most one packet of the chosen stream, skipping packets of other streams, so
// out may get no samples. At end of file it drains the decoder and the resampler, sets m_finished
// and returns true once more; the next call returns false.
bool DecodedSource::readSome(QByteArray& out)
{
    if (m_finished)
        return false;
    for (;;) {
        int code = av_read_frame(m_format, m_packet);
        if (code == AVERROR_EOF) {
            // Drain the decoder, then the resampler.
            code = avcodec_send_packet(m_decoder, nullptr);
            // A null packet starts draining; AVERROR_EOF means the decoder was already draining.
            if (code < 0 && code != AVERROR_EOF)
                fail(code);
            receiveFrames(out);
            flushResampler(out);
            m_finished = true;
            return true;
        }
        if (code < 0)
            fail(code);
        if (m_packet->stream_index != m_stream) {
            av_packet_unref(m_packet);
            continue;
        }
        code = avcodec_send_packet(m_decoder, m_packet);
        // EAGAIN means the decoder's output is full. Its frames are taken first and the same
        // packet is sent again.
        if (code == AVERROR(EAGAIN)) {
            // The decoder wants its frames taken first.
            try {
                receiveFrames(out);
            } catch (...) {
                // The packet is released before the error propagates, as the normal path releases
                // it.
                av_packet_unref(m_packet);
                throw;
            }
            code = avcodec_send_packet(m_decoder, m_packet);
        }
        av_packet_unref(m_packet);
        // Damaged data is skipped; the 1001st damaged packet or frame makes the file fail.
        if (code == AVERROR_INVALIDDATA) {
            // A damaged packet is skipped, as players do; only many of them fail.
            if (++m_damaged > kMaxDamagedPackets)
                fail(code);
        } else if (code < 0) {
            fail(code);
        }
        // Appends whatever frames this packet produced.
        receiveFrames(out);
        return true;
    }
}

// Takes every frame the decoder has ready and converts each. It stops when the decoder wants more
// input (EAGAIN) or is fully drained (EOF).
void DecodedSource::receiveFrames(QByteArray& out)
{
    for (;;) {
        const int code = avcodec_receive_frame(m_decoder, m_frame);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return;
        // A damaged frame counts toward the same limit as damaged packets and is skipped.
        if (code == AVERROR_INVALIDDATA) {
            if (++m_damaged > kMaxDamagedPackets)
                fail(code);
            continue;
        }
        if (code < 0)
            fail(code);
        try {
            convert(m_frame, out);
        } catch (...) {
            // The frame is released on error too, so a throw leaves no reference behind.
            av_frame_unref(m_frame);
            throw;
        }
        av_frame_unref(m_frame);
    }
}

// Output is always mono S16 at kDecodedSampleRate. A frame with an unspecified channel order or no
// channel count gets the default layout for its count, at least one channel. The frame's format,
// rate and layout are recorded so convert can tell when they change.
void DecodedSource::setUpResampler(const AVFrame* frame)
{
    AVChannelLayout inLayout = {};
    int code = 0;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&inLayout, qMax(1, frame->ch_layout.nb_channels));
    } else if ((code = av_channel_layout_copy(&inLayout, &frame->ch_layout)) < 0) {
        fail(code);
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // The old context is freed first so that swr_alloc_set_opts2 allocates a new one into the null
    // pointer.
    swr_free(&m_resampler);
    code =
        swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_S16, kDecodedSampleRate, &inLayout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    // The temporary layout is released whether or not the allocation succeeded.
    av_channel_layout_uninit(&inLayout);
    if (code < 0)
        fail(code);
    if ((code = swr_init(m_resampler)) < 0)
        fail(code);
    m_inFormat = frame->format;
    m_inRate = frame->sample_rate;
    av_channel_layout_uninit(&m_inLayout);
    // The frame's own layout is stored, not the defaulted one, because convert compares against
    // frame->ch_layout.
    if ((code = av_channel_layout_copy(&m_inLayout, &frame->ch_layout)) < 0)
        fail(code);
}

void DecodedSource::convert(const AVFrame* frame, QByteArray& out)
{
    // Checked on every frame, because a frame's rate can differ from the rate the stream stated.
    if (frame->sample_rate < kLowestSampleRate)
        refuseRate(frame->sample_rate);
    if (!m_resampler || frame->format != m_inFormat || frame->sample_rate != m_inRate ||
        av_channel_layout_compare(&frame->ch_layout, &m_inLayout) != 0) {
        // A stream may change its form midway: finish the old conversion first.
        if (m_resampler)
            flushResampler(out);
        setUpResampler(frame);
    }
    // In steps, so that no single conversion allocates more than a step's output.
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int channels = qMax(1, frame->ch_layout.nb_channels);
    // Bytes from one input sample to the next within a plane. Example: packed stereo float is 4 ×
    // 2 = 8 bytes, and planar float is 4.
    const qsizetype stride = qsizetype(av_get_bytes_per_sample(format)) * (planar ? 1 : channels);
    // Input samples per step, chosen so that one step yields about kConvertStepSamples of output.
    // Example: at 44100 Hz, 65536 × 44100 / 16000 = 180633; at 8000 Hz it is 32768.
    const int step =
        int(qMax<qint64>(1, qint64(kConvertStepSamples) * frame->sample_rate / kDecodedSampleRate));
    // Planar audio needs one pointer per channel plane; packed audio needs a single pointer.
    std::vector<const uint8_t*> in(size_t(planar ? channels : 1));
    for (int done = 0; done < frame->nb_samples; done += step) {
        const int count = qMin(step, frame->nb_samples - done);
        for (size_t plane = 0; plane < in.size(); ++plane)
            in[plane] = frame->extended_data[plane] + qsizetype(done) * stride;
        // The room needed for count input samples plus anything already buffered, at 2 bytes per
        // mono S16 sample.
        const int room = swr_get_out_samples(m_resampler, count);
        if (room < 0)
            fail(room);
        const qsizetype at = out.size();
        out.resize(at + qsizetype(room) * 2);
        auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
        const int made = swr_convert(m_resampler, &target, room, in.data(), count);
        if (made < 0) {
            out.resize(at);
            fail(made);
        }
        // The resampler may hold samples back, so out is trimmed to what was actually made.
        out.resize(at + qsizetype(made) * 2);
        m_samplesMade += made;
        // Checks the running total, so a small file that decodes to more sound than allowed fails
        // part way through.
        checkLength(m_samplesMade);
    }
}

// Passing no input drains what the resampler holds. It stops when no room is reported or a call
// makes nothing.
void DecodedSource::flushResampler(QByteArray& out)
{
    if (!m_resampler)
        return;
    for (;;) {
        const int room = swr_get_out_samples(m_resampler, 0);
        if (room <= 0)
            return;
        const qsizetype at = out.size();
        out.resize(at + qsizetype(room) * 2);
        auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
        const int made = swr_convert(m_resampler, &target, room, nullptr, 0);
        if (made < 0) {
            out.resize(at);
            fail(made);
        }
        out.resize(at + qsizetype(made) * 2);
        if (made == 0)
            return;
    }
}

} // namespace

std::unique_ptr<AudioSource> openDecodedAudio(InputFile& input)
{
    auto source = std::make_unique<DecodedSource>(input);
    // If open throws, the unique_ptr destroys the partly opened source, and its destructor frees
    // what open had made.
    source->open();
    return source;
}

} // namespace quillory
