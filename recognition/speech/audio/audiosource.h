#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

class QIODevice;

namespace quillory {

class InputFile;

// A recording as 16-bit mono little-endian samples, delivered a little at a
// time so that no recording is ever held whole.
class AudioSource
{
public:
    virtual ~AudioSource() = default;
    // Samples per second of what readSome delivers.
    virtual int sampleRate() const = 0;
    // How many samples the whole recording has, as far as known before the
    // end is reached; -1 when nothing is known.
    virtual qint64 estimatedSamples() const = 0;
    // Appends the next samples to out (possibly none); false once the end has
    // been reached and nothing more will come. Throws Error.
    virtual bool readSome(QByteArray& out) = 0;
};

// Raw samples from the device as they are, at rate; size is the number of
// bytes it holds.
std::unique_ptr<AudioSource> openRawPcm(QIODevice& device, qint64 size, int rate);

// The rate every decoded recording is brought to.
inline constexpr int kDecodedSampleRate = 16000;

// The first audio stream of any file FFmpeg can read, decoded and resampled
// to kDecodedSampleRate mono. The container is probed and the decoder opened
// here, so a file that is no recording fails now: an Error naming the file and
// the decoder's reason. input must outlive the source.
std::unique_ptr<AudioSource> openDecodedAudio(InputFile& input);

} // namespace quillory
