/*
 * Passes raw PCM through unchanged. RawPcmSource reads up to 256 KiB from the device on each call
 * and counts down the bytes left, starting from the size it was given.
 */
#include "speech/audio/audiosource.h"

#include "error.h"

#include <QIODevice>

namespace quillory {

namespace {

class RawPcmSource : public AudioSource
{
public:
    RawPcmSource(QIODevice& device, qint64 size, int rate)
        : m_device(device), m_left(size), m_rate(rate)
    {
    }
    int sampleRate() const override { return m_rate; }
    qint64 estimatedSamples() const override { return m_left / 2; }
    // Example: with 600 KiB it reads 256, 256 and 88 KiB, then returns false. A read of 0 bytes
    // ends the recording early without error, while a negative read throws with the device's error
    // text.
    bool readSome(QByteArray& out) override
    {
        if (m_left <= 0)
            return false;
        static constexpr qint64 kChunk = 256 * 1024;
        const qint64 want = qMin(kChunk, m_left);
        const qsizetype at = out.size();
        out.resize(at + want);
        const qint64 got = m_device.read(out.data() + at, want);
        if (got <= 0) {
            out.resize(at);
            // The file shrank while it was read: what was there is the recording.
            if (got < 0)
                throw Error(QStringLiteral("读取音频文件时出错：%1").arg(m_device.errorString()));
            m_left = 0;
            return false;
        }
        out.resize(at + got);
        m_left -= got;
        return true;
    }

private:
    QIODevice& m_device;
    qint64 m_left;
    int m_rate;
};

} // namespace

std::unique_ptr<AudioSource> openRawPcm(QIODevice& device, qint64 size, int rate)
{
    return std::make_unique<RawPcmSource>(device, size, rate);
}

} // namespace quillory
