#pragma once

#include "speech/audio/piececutter.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillory {

class AudioSource;

// A piece of a recording cut for subtitles, with the times of its sound.
struct Cue
{
    AudioPiece piece;
    // Whether anything but quiet is in the piece; a piece without sound makes
    // no cue and need not be recognised.
    bool hasSound = false;
    // Seconds from the recording's start to where its sound begins and ends,
    // the quiet at the piece's ends left out; to 10 ms.
    double start = 0;
    double end = 0;
};

// Cuts a recording into cues while it is read, holding at most about twice
// cueSeconds of it. A cut goes in the middle of every pause of at least 0.5 s
// (quiet as PieceCutter reckons it, against the level of what is held); a
// stretch longer than cueSeconds without one is cut as PieceCutter cuts it,
// with cueSeconds as the limit.
class CueCutter
{
public:
    // cueSeconds from kMinCueSeconds to kMaxCueSeconds; others are brought
    // within.
    CueCutter(AudioSource& source, int cueSeconds);

    static constexpr int kMinCueSeconds = 2;
    static constexpr int kMaxCueSeconds = 60;
    static constexpr int kDefaultCueSeconds = 7;

    // The next cue, in order; the first call always gives one, if only empty.
    // Nothing after the last. Throws Error from the source and Cancelled when
    // stop is requested.
    std::optional<Cue> next(const std::stop_token& stop = {});
    bool finished() const { return m_finished; }

private:
    qint64 heldSamples() const { return m_buffer.size() / 2; }
    const qint16* samples() const { return reinterpret_cast<const qint16*>(m_buffer.constData()); }
    void measureWindows();
    double quietLevel() const;
    qint64 findPause(double quiet) const;
    Cue makeCue(qint64 cut, double quiet) const;

    AudioSource& m_source;
    int m_rate;
    qint64 m_window;             // samples of a window whose level is measured
    qint64 m_limit;              // samples of cueSeconds
    QByteArray m_buffer;         // samples from m_start on
    std::vector<double> m_power; // mean square of each whole window of m_buffer
    qint64 m_start = 0;
    bool m_sourceDone = false;
    bool m_finished = false;
};

} // namespace quillory
