#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <stop_token>

namespace quillory {

class AudioSource;

// One piece of a recording: its samples and where they lie in it.
struct AudioPiece
{
    QByteArray bytes;       // 16-bit mono little-endian samples
    qint64 firstSample = 0; // in the whole recording
    qint64 sampleCount() const { return bytes.size() / 2; }
};

// Cuts a recording into pieces of at most maxSeconds each, while it is read:
// only the piece at hand is held. A piece longer than the limit is cut in the
// middle of the last pause within the limit's final 15 seconds (and its second
// half, for a short limit), or at the limit itself where there is no pause.
//
// A pause is at least 0.3 s of 20 ms windows whose RMS level stays below a
// tenth (-20 dB) of the loud level of the stretch being cut (the RMS that 90%
// of its windows stay under), and never below about -60 dBFS, so that the
// hum of a quiet room counts as quiet and the gap between words of loud
// speech does too.
class PieceCutter
{
public:
    // maxSeconds 0 never cuts.
    PieceCutter(AudioSource& source, int maxSeconds);

    // The next piece; the first call always gives one, if only empty. Nothing
    // after the last. Throws Error from the source and Cancelled when stop is
    // requested.
    std::optional<AudioPiece> next(const std::stop_token& stop = {});
    // Whether the last piece has been given.
    bool finished() const { return m_finished; }
    // Samples given so far.
    qint64 samplesGiven() const { return m_start; }

    // Where to cut samples that run past limit: a sample index in (0, limit].
    static qint64 findCut(const qint16* samples, qint64 limit, int rate);

private:
    AudioSource& m_source;
    qint64 m_limitBytes;
    QByteArray m_buffer;
    qint64 m_start = 0;
    bool m_sourceDone = false;
    bool m_finished = false;
};

} // namespace quillory
