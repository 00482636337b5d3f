/*
 * Qt plugin class that gives the plugin loader an AudioPart. Each of its three methods hands its
 * arguments straight to openDecodedAudio, listLiveSources or openLiveSource and returns what that
 * gives.
 */
#include "speech/audio/audiopart.h"

#include <QObject>

namespace quillory {

// The part that holds FFmpeg: decoding recordings and reading live sound.
class AudioPlugin : public QObject, public AudioPart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_AUDIO_PART_IID FILE "part.json")
    Q_INTERFACES(quillory::AudioPart)

public:
    std::unique_ptr<AudioSource> openDecoded(InputFile& input) override
    {
        return openDecodedAudio(input);
    }
    QList<SoundSource> listSources() override { return listLiveSources(); }
    std::unique_ptr<AudioSource> openLive(const QString& device, std::stop_token stop) override
    {
        return openLiveSource(device, std::move(stop));
    }
};

} // namespace quillory

#include "audioplugin.moc"
