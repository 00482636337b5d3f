/*
 * Gets the audio part from part<AudioPart>, under the name "audio".
 */
#include "speech/audio/audiopart.h"

#include "partloader.h"

namespace quillory {

AudioPart& audioPart()
{
    return part<AudioPart>(QStringLiteral("audio"));
}

} // namespace quillory
