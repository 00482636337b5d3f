#include "speech/audio/phrasecutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillory {

namespace {

constexpr int kWindowsPerSecond = 50; // 20 ms windows
constexpr int kPauseWindows = 30;     // 0.6 s
constexpr int kMarginWindows = 15;    // 0.3 s kept before and after the speech
constexpr int kMinSpeechWindows = 5;  // 0.1 s
constexpr int kBlockWindows = 25;     // the noise is the minimum of 0.5 s blocks...
constexpr size_t kNoiseBlocks = 6;    // ...over the last 3 s of sound without speech
// Power ratios (mean squares).
constexpr double kOnsetOverNoise = 15.85;  // +12 dB
constexpr double kPauseUnderSpeech = 0.01; // -20 dB
constexpr double kPauseOverNoise = 3.98;   // +6 dB
constexpr double kMinOnset = 58.0 * 58.0;  // about -55 dBFS
constexpr double kSpeechFade = 0.99540;    // -1 dB a second, per window (power)
constexpr double kNoiseCreep = 1.00925;    // +2 dB a second, per window (power)
constexpr double kNoiseFloor = 1.07;       // about -90 dBFS
constexpr int kCalibrationWindows = 15;    // 0.3 s
constexpr double kFullScale = 32768.0 * 32768.0;

double meanSquare(const qint16* samples, int count)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return sum / qMax(1, count);
}

} // namespace

PhraseCutter::PhraseCutter(int rate)
    : m_rate(rate), m_windowSamples(qMax(1, rate / kWindowsPerSecond))
{
}

void PhraseCutter::push(const QByteArray& bytes)
{
    const qsizetype windowBytes = qsizetype(m_windowSamples) * 2;
    qsizetype used = 0;
    double loudest = -1;
    if (!m_partial.isEmpty()) {
        used = qMin(windowBytes - m_partial.size(), bytes.size());
        m_partial.append(bytes.constData(), used);
        if (m_partial.size() < windowBytes) {
            m_samples += bytes.size() / 2;
            return;
        }
    }
    std::vector<qint16> window(static_cast<size_t>(m_windowSamples));
    auto judge = [&](const char* data) {
        std::memcpy(window.data(), data, size_t(windowBytes));
        analyse(window.data());
        loudest = qMax(loudest, meanSquare(window.data(), m_windowSamples));
    };
    if (!m_partial.isEmpty()) {
        judge(m_partial.constData());
        m_partial.clear();
    }
    for (; bytes.size() - used >= windowBytes; used += windowBytes)
        judge(bytes.constData() + used);
    m_partial.append(bytes.constData() + used, bytes.size() - used);
    m_samples += bytes.size() / 2;
    if (loudest >= 0) {
        const double db = loudest > 0 ? 10 * std::log10(loudest / kFullScale) : -100;
        m_level = std::clamp((db + 60) / 60, 0.0, 1.0);
    }
}

double PhraseCutter::noise() const
{
    double minimum = m_blockMinimum;
    for (double block : m_blockMinima)
        minimum = minimum < 0 ? block : qMin(minimum, block);
    return qMax(0.0, minimum);
}

double PhraseCutter::onsetLevel() const
{
    return qMax(noise() * kOnsetOverNoise, kMinOnset);
}

double PhraseCutter::pauseLevel() const
{
    return qMin(onsetLevel(), qMax(m_speech * kPauseUnderSpeech, noise() * kPauseOverNoise));
}

void PhraseCutter::analyse(const qint16* window)
{
    const double power = meanSquare(window, m_windowSamples);
    const char* bytes = reinterpret_cast<const char*>(window);
    const qsizetype windowBytes = qsizetype(m_windowSamples) * 2;
    ++m_windows;

    // Judged against the noise before this window, so that a sudden sound
    // is not its own yardstick.
    const double onset = onsetLevel();
    if (!m_inPhrase) {
        if (power >= onset) {
            m_inPhrase = true;
            m_phrase = m_before;
            m_phraseStart = (m_windows - 1) * m_windowSamples - m_before.size() / 2;
            m_before.clear();
            m_speechWindows = 0;
            m_quietWindows = 0;
        } else {
            m_before.append(bytes, windowBytes);
            if (m_before.size() > kMarginWindows * windowBytes)
                m_before.remove(0, m_before.size() - kMarginWindows * windowBytes);
        }
    }
    if (m_inPhrase) {
        m_phrase.append(bytes, windowBytes);
        if (power >= onset)
            ++m_speechWindows;
        m_speech *= kSpeechFade;
        if (power < pauseLevel()) {
            ++m_quietWindows;
        } else {
            m_quietWindows = 0;
            m_speech = qMax(m_speech, power);
        }
        if (m_quietWindows >= kPauseWindows)
            endPhrase(m_quietWindows - kMarginWindows);
        else if (m_phrase.size() > qsizetype(kMaxPhraseSeconds) * m_rate * 2)
            cutLongPhrase();
    }

    // The noise is learnt from what is not speech (and from the first moments,
    // before anyone speaks); while speech goes on it may creep up, so that a
    // room grown louder is not taken for a speaker for ever.
    const bool learn = m_windows <= kCalibrationWindows || !m_inPhrase || m_quietWindows > 0;
    if (!learn) {
        for (double& block : m_blockMinima)
            block *= kNoiseCreep;
        if (m_blockMinimum >= 0)
            m_blockMinimum *= kNoiseCreep;
        return;
    }
    const double floored = qMax(power, kNoiseFloor);
    m_blockMinimum = m_blockMinimum < 0 ? floored : qMin(m_blockMinimum, floored);
    if (++m_blockWindows == kBlockWindows) {
        m_blockMinima.push_back(m_blockMinimum);
        if (m_blockMinima.size() > kNoiseBlocks)
            m_blockMinima.pop_front();
        m_blockMinimum = -1;
        m_blockWindows = 0;
    }
}

void PhraseCutter::endPhrase(qint64 keepWindows)
{
    const qsizetype keepBytes = qMin<qsizetype>(keepWindows * m_windowSamples * 2, m_phrase.size());
    m_before = m_phrase.right(qMin<qsizetype>(keepBytes, kMarginWindows * m_windowSamples * 2));
    m_phrase.chop(keepBytes);
    if (m_speechWindows >= kMinSpeechWindows)
        m_done.push_back(AudioPiece{std::move(m_phrase), m_phraseStart});
    m_phrase = QByteArray();
    m_inPhrase = false;
}

void PhraseCutter::cutLongPhrase()
{
    const qint64 limit = qint64(kMaxPhraseSeconds) * m_rate;
    const qint64 cut =
        PieceCutter::findCut(reinterpret_cast<const qint16*>(m_phrase.constData()), limit, m_rate);
    m_done.push_back(AudioPiece{m_phrase.left(cut * 2), m_phraseStart});
    m_phrase.remove(0, cut * 2);
    m_phraseStart += cut;
    // The rest carries on as a phrase of its own: it must show speech again.
    const qint64 restWindows = m_phrase.size() / 2 / m_windowSamples;
    m_quietWindows = int(qMin<qint64>(m_quietWindows, restWindows));
    m_speechWindows = int(qMin<qint64>(m_speechWindows, restWindows - m_quietWindows));
}

void PhraseCutter::finish()
{
    if (m_inPhrase) {
        m_phrase.append(m_partial);
        endPhrase(qMax(0, m_quietWindows - kMarginWindows));
    }
    m_partial.clear();
}

std::optional<AudioPiece> PhraseCutter::takePhrase()
{
    if (m_done.empty())
        return std::nullopt;
    AudioPiece piece = std::move(m_done.front());
    m_done.pop_front();
    return piece;
}

} // namespace quillory
