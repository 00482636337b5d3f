#pragma once

#include "speech/audio/cuecutter.h"
#include "speech/audio/piececutter.h"

#include <QtGlobal>
#include <optional>
#include <stop_token>

namespace quillory {

class AudioSource;

// A piece to send, and the stretch of the recording it stands for in seconds.
struct TimedAudio
{
    AudioPiece piece;
    double start = 0;
    double end = 0;
};

// The pieces a recognition sends: cut as PieceCutter cuts them, each standing
// for all of its samples; or, for subtitles, as CueCutter cuts them, each
// standing for its sound, and pieces without sound left out.
class TimedCutter
{
public:
    // With cueSeconds the cues; otherwise pieces of at most maxPieceSeconds.
    TimedCutter(AudioSource& source, int maxPieceSeconds, std::optional<int> cueSeconds);

    // The next piece in order; nothing after the last (for cues, possibly
    // nothing at all). Throws Error from the source and Cancelled when stop
    // is requested.
    std::optional<TimedAudio> next(const std::stop_token& stop);
    bool finished() const;
    qint64 samplesGiven() const { return m_given; }
    // The samples of the longest piece (0: no limit), to estimate how many
    // pieces remain.
    qint64 limitSamples() const { return m_limit; }

private:
    int m_rate;
    qint64 m_limit;
    std::optional<PieceCutter> m_pieces;
    std::optional<CueCutter> m_cues;
    qint64 m_given = 0;
};

} // namespace quillory
