#pragma once

#include "dictationsink.h"
#include "speech/audio/audiosource.h"

#include <QList>
#include <QString>
#include <memory>
#include <stop_token>

namespace quillory {

// The rate of live sound; the server converts whatever the device gives.
inline constexpr int kLiveSampleRate = 16000;

// The sources of the sound server (PulseAudio, or PipeWire's PulseAudio
// service), the server's default first; each output's monitor is named as
// that output's sound. Throws Error when the server cannot be reached, naming
// it.
QList<SoundSource> listLiveSources();

// Live sound from the source called device, 16 kHz mono 16-bit, as it is
// heard; nothing is written anywhere. Besides the names the server lists,
// device may be empty or "@DEFAULT_SOURCE@" (the server's default source), or
// kSystemSoundDevice or "@DEFAULT_MONITOR@" (the monitor of the default
// output: what the computer plays).
//
// readSome waits at most about 100 ms, whatever the device does (it may give
// nothing), and returns false once stop is requested, so whatever reads it
// sees an ordinary end; the device is closed then. A source lost while it is
// read (unplugged, unloaded, the server gone) throws Error, after the sound
// read before. Throws Error, with the sources there are, when the server
// cannot be reached, has no source, or has none called device.
std::unique_ptr<AudioSource> openLiveSource(const QString& device, std::stop_token stop);

} // namespace quillory
