#include "speech/audio/piececutter.h"

#include "cancel.h"
#include "speech/audio/audiosource.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillory {

namespace {

constexpr int kWindowsPerSecond = 50;       // 20 ms windows
constexpr int kPauseWindows = 15;           // 0.3 s
constexpr int kSearchSeconds = 15;          // how far before the limit a pause is looked for
constexpr double kQuietRatio = 0.01;        // power ratio: -20 dB under the loud level
constexpr double kQuietFloor = 33.0 * 33.0; // about -60 dBFS, as mean square
// Reads between two looks at the stop request.
constexpr int kReadsPerStopCheck = 32;

} // namespace

PieceCutter::PieceCutter(AudioSource& source, int maxSeconds)
    : m_source(source), m_limitBytes(qint64(maxSeconds) * source.sampleRate() * 2)
{
}

std::optional<AudioPiece> PieceCutter::next(const std::stop_token& stop)
{
    if (m_finished)
        return std::nullopt;
    throwIfCancelled(stop);
    int reads = 0;
    while (!m_sourceDone && (m_limitBytes == 0 || m_buffer.size() <= m_limitBytes)) {
        if (++reads % kReadsPerStopCheck == 0)
            throwIfCancelled(stop);
        m_sourceDone = !m_source.readSome(m_buffer);
    }

    AudioPiece piece;
    piece.firstSample = m_start;
    if (m_limitBytes == 0 || m_buffer.size() <= m_limitBytes) {
        piece.bytes = std::move(m_buffer);
        m_buffer = QByteArray();
        m_finished = true;
    } else {
        const qint64 cut = findCut(reinterpret_cast<const qint16*>(m_buffer.constData()),
                                   m_limitBytes / 2, m_source.sampleRate());
        piece.bytes = m_buffer.left(cut * 2);
        m_buffer.remove(0, cut * 2);
        // Without more samples, a buffer emptied by the cut has nothing left to give.
        m_finished = m_sourceDone && m_buffer.isEmpty();
    }
    m_start += piece.sampleCount();
    return piece;
}

qint64 PieceCutter::findCut(const qint16* samples, qint64 limit, int rate)
{
    const qint64 window = qMax(1, rate / kWindowsPerSecond);
    const qint64 count = limit / window;
    if (count < kPauseWindows)
        return limit;
    // Windows end at the limit, so a pause right before it is seen whole.
    const qint64 origin = limit - count * window;
    std::vector<double> power(size_t(count), 0.0);
    for (qint64 w = 0; w < count; ++w) {
        const qint16* s = samples + origin + w * window;
        double sum = 0;
        for (qint64 i = 0; i < window; ++i)
            sum += double(s[i]) * s[i];
        power[size_t(w)] = sum / double(window);
    }
    std::vector<double> sorted = power;
    const auto loud = sorted.begin() + qsizetype(sorted.size() * 9 / 10);
    std::nth_element(sorted.begin(), loud, sorted.end());
    const double quiet = std::max(*loud * kQuietRatio, kQuietFloor);

    // Within the last 15 s, and never in the first half: no piece is a sliver.
    const qint64 firstSearched =
        qMax<qint64>(count / 2, count - qint64(kSearchSeconds) * kWindowsPerSecond);
    qint64 runEnd = count; // one past the last quiet window of the run being looked at
    for (qint64 w = count - 1; w >= firstSearched - 1; --w) {
        const bool isQuiet = w >= firstSearched && power[size_t(w)] < quiet;
        if (isQuiet)
            continue;
        // Window w is loud (or lies before the search): windows w+1 .. runEnd-1 are quiet.
        const qint64 runStart = w + 1;
        if (runEnd - runStart >= kPauseWindows) {
            const qint64 cut = origin + (runStart + runEnd) * window / 2;
            return qMax<qint64>(cut, 1);
        }
        runEnd = w;
    }
    return limit;
}

} // namespace quillory
