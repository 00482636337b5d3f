/*
 * Wraps one of two cutters, chosen at construction: PieceCutter pieces, each timed by all of its
 * samples, or CueCutter cues, each timed by its sound and skipped when silent. next() forwards to
 * whichever is set. samplesGiven() tracks how far the recording has been consumed.
 */
#include "speech/audio/timedcutter.h"

#include "speech/audio/audiosource.h"

namespace quillory {

TimedCutter::TimedCutter(AudioSource& source, int maxPieceSeconds, std::optional<int> cueSeconds)
    : m_rate(source.sampleRate())
{
    if (cueSeconds) {
        const int seconds =
            qBound(CueCutter::kMinCueSeconds, *cueSeconds, CueCutter::kMaxCueSeconds);
        m_cues.emplace(source, seconds);
        m_limit = qint64(seconds) * m_rate;
    } else {
        m_pieces.emplace(source, maxPieceSeconds);
        m_limit = qint64(maxPieceSeconds) * m_rate;
    }
}

bool TimedCutter::finished() const
{
    return m_cues ? m_cues->finished() : m_pieces->finished();
}

std::optional<TimedAudio> TimedCutter::next(const std::stop_token& stop)
{
    if (m_pieces) {
        std::optional<AudioPiece> piece = m_pieces->next(stop);
        if (!piece)
            return std::nullopt;
        m_given = m_pieces->samplesGiven();
        const double start = double(piece->firstSample) / m_rate;
        const double end = double(piece->firstSample + piece->sampleCount()) / m_rate;
        return TimedAudio{std::move(*piece), start, end};
    }
    while (std::optional<Cue> cue = m_cues->next(stop)) {
        // m_given advances even for skipped silent cues, so progress estimates count them as done.
        m_given = cue->piece.firstSample + cue->piece.sampleCount();
        if (cue->hasSound)
            return TimedAudio{std::move(cue->piece), cue->start, cue->end};
    }
    return std::nullopt;
}

} // namespace quillory
