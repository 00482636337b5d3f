#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quillory::test {

// A speech-like recording: tone bursts of kBurstSeconds at the start of every
// kPeriodSeconds, silence for the rest of each period. 44.1 kHz stereo.
inline constexpr double kBurstSeconds = 1.4;
inline constexpr double kPeriodSeconds = 2.0;

// Whether a position (seconds) lies in one of the silences, margin away from
// its edges.
bool inSilence(double seconds, double margin = 0.05);

// Encodes seconds of the burst recording into dir/name with the ffmpeg program
// and these output options (codec and format); empty when ffmpeg failed (the
// test has already been marked failed).
QString makeRecording(const QTemporaryDir& dir, const QString& name, double seconds,
                      const QStringList& outputOptions);

// An AMR-NB file of frames 20 ms frames with arbitrary (seeded) contents: the
// ffmpeg program has no AMR encoder, but any payload decodes.
QString makeAmrRecording(const QTemporaryDir& dir, const QString& name, int frames);

} // namespace quillory::test
