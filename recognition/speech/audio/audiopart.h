#pragma once

#include "speech/audio/audiosource.h"
#include "speech/audio/livesource.h"

#include <QList>
#include <QString>
#include <QtPlugin>
#include <memory>
#include <stop_token>

namespace quillory {

class InputFile;

// What the part that holds FFmpeg is: it decodes recordings
// (openDecodedAudio) and reads live sound (listLiveSources, openLiveSource).
class AudioPart
{
public:
    virtual ~AudioPart() = default;
    virtual std::unique_ptr<AudioSource> openDecoded(InputFile& input) = 0;
    virtual QList<SoundSource> listSources() = 0;
    virtual std::unique_ptr<AudioSource> openLive(const QString& device, std::stop_token stop) = 0;
};

// The part, loaded the first time sound is decoded or listened to. Throws
// Error when it cannot be had.
AudioPart& audioPart();

} // namespace quillory

#define QUILLORY_AUDIO_PART_IID "org.quillory.AudioPart"
Q_DECLARE_INTERFACE(quillory::AudioPart, QUILLORY_AUDIO_PART_IID)
