#include "speech/audio/cuecutter.h"

#include "cancel.h"
#include "speech/audio/audiosource.h"

#include <algorithm>
#include <cmath>

namespace quillory {

namespace {

constexpr int kWindowsPerSecond = 50;       // 20 ms windows, as PieceCutter measures
constexpr int kPauseWindows = 25;           // 0.5 s
constexpr int kEdgeWindowsPerSecond = 100;  // sound ends are found to 10 ms
constexpr double kQuietRatio = 0.01;        // -20 dB under the loud level
constexpr double kQuietFloor = 33.0 * 33.0; // about -60 dBFS, as mean square
constexpr int kReadsPerStopCheck = 32;

double meanSquare(const qint16* samples, qint64 count)
{
    double sum = 0;
    for (qint64 i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? sum / double(count) : 0.0;
}

double roundedSeconds(qint64 sample, int rate)
{
    return std::round(double(sample) * kEdgeWindowsPerSecond / rate) / kEdgeWindowsPerSecond;
}

} // namespace

CueCutter::CueCutter(AudioSource& source, int cueSeconds)
    : m_source(source), m_rate(source.sampleRate()),
      m_window(qMax(1, source.sampleRate() / kWindowsPerSecond)),
      m_limit(qint64(std::clamp(cueSeconds, kMinCueSeconds, kMaxCueSeconds)) * m_rate)
{
}

std::optional<Cue> CueCutter::next(const std::stop_token& stop)
{
    if (m_finished)
        return std::nullopt;
    throwIfCancelled(stop);
    // Twice the limit: a pause that begins within the limit is then seen far
    // enough to place the cut.
    int reads = 0;
    while (!m_sourceDone && heldSamples() < 2 * m_limit + m_window) {
        if (++reads % kReadsPerStopCheck == 0)
            throwIfCancelled(stop);
        m_sourceDone = !m_source.readSome(m_buffer);
    }
    measureWindows();

    const double quiet = quietLevel();
    qint64 cut = findPause(quiet);
    if (cut == 0)
        cut = heldSamples() > m_limit ? PieceCutter::findCut(samples(), m_limit, m_rate)
                                      : heldSamples();
    Cue cue = makeCue(cut, quiet);

    m_buffer.remove(0, cut * 2);
    if (cut % m_window == 0)
        m_power.erase(m_power.begin(), m_power.begin() + qsizetype(cut / m_window));
    else
        m_power.clear(); // the windows no longer line up: measured afresh
    m_start += cut;
    m_finished = m_sourceDone && m_buffer.isEmpty();
    return cue;
}

void CueCutter::measureWindows()
{
    for (qint64 w = qint64(m_power.size()); (w + 1) * m_window <= heldSamples(); ++w)
        m_power.push_back(meanSquare(samples() + w * m_window, m_window));
}

double CueCutter::quietLevel() const
{
    if (m_power.empty())
        return kQuietFloor;
    std::vector<double> sorted = m_power;
    const auto loud = sorted.begin() + qsizetype(sorted.size() * 9 / 10);
    std::nth_element(sorted.begin(), loud, sorted.end());
    return std::max(*loud * kQuietRatio, kQuietFloor);
}

// Where the first pause that begins within the limit is cut, in samples; 0
// when there is none. Quiet at the start of what is held belongs to this cue,
// and quiet at the recording's end is no pause: nothing follows it.
qint64 CueCutter::findPause(double quiet) const
{
    const qint64 count = qint64(m_power.size());
    const qint64 limitWindows = m_limit / m_window;
    qint64 runStart = -1;
    for (qint64 w = 0; w <= count; ++w) {
        const bool isQuiet = w < count && m_power[size_t(w)] < quiet;
        if (runStart < 0 && w >= limitWindows)
            break;
        if (isQuiet) {
            if (runStart < 0)
                runStart = w;
            continue;
        }
        if (runStart > 0 && runStart < limitWindows && w - runStart >= kPauseWindows &&
            !(w == count && m_sourceDone)) {
            // A pause still running at the end of what is held began early
            // enough that its middle lies past the limit anyway.
            return std::min((runStart + w) / 2 * m_window, m_limit);
        }
        if (runStart >= limitWindows)
            break;
        runStart = -1;
    }
    return 0;
}

Cue CueCutter::makeCue(qint64 cut, double quiet) const
{
    Cue cue;
    cue.piece.firstSample = m_start;
    cue.piece.bytes = m_buffer.left(cut * 2);
    const qint64 edge = qMax(1, m_rate / kEdgeWindowsPerSecond);
    qint64 first = -1;
    qint64 last = -1;
    for (qint64 at = 0; at < cut; at += edge) {
        if (meanSquare(samples() + at, std::min(edge, cut - at)) >= quiet) {
            if (first < 0)
                first = at;
            last = at;
        }
    }
    if (first >= 0) {
        cue.hasSound = true;
        cue.start = roundedSeconds(m_start + first, m_rate);
        cue.end = roundedSeconds(m_start + std::min(last + edge, cut), m_rate);
    }
    return cue;
}

} // namespace quillory
