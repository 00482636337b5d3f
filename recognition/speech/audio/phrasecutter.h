#pragma once

#include "speech/audio/piececutter.h"

#include <QByteArray>
#include <QtGlobal>
#include <deque>
#include <optional>

namespace quillory {

// Cuts live sound into phrases as it is heard: a phrase ends at the first
// pause of at least 0.6 s, and one that runs past 60 s is cut as a long
// recording is (PieceCutter::findCut). Stretches without speech give nothing.
//
// Sound is judged in 20 ms windows. The room's noise is the quietest window
// of the last 3 s heard without speech (and of the first 0.3 s), creeping up
// by 2 dB a second while speech goes on, so that a room grown louder is not
// taken for a speaker for long. A window starts speech when it is 12 dB above
// that noise (and above about -55 dBFS); within a phrase, a window belongs to
// a pause when it is 20 dB below the speech heard so far (a loud level that
// fades by 1 dB a second), or less than 6 dB above the noise. A phrase keeps
// 0.3 s of sound before its speech and 0.3 s of the pause after.
// A phrase needs 0.1 s of speech; a click gives nothing.
//
// Only the phrase at hand and 0.3 s before it are held, whatever the session's
// length. Not thread-safe.
class PhraseCutter
{
public:
    static constexpr int kMaxPhraseSeconds = 60;

    // rate: samples per second of what push takes.
    explicit PhraseCutter(int rate);

    // Takes the next samples (16-bit mono little-endian; any length, even odd).
    void push(const QByteArray& bytes);
    // The sound has ended: the phrase under way is complete, if it has speech.
    void finish();
    // The oldest complete phrase not yet taken; firstSample counts from the
    // first sample pushed.
    std::optional<AudioPiece> takePhrase();

    // Loudness of the last samples pushed, for a meter: 0 at -60 dBFS and
    // below, 1 at full scale, linear in dB.
    double level() const { return m_level; }
    qint64 samplesPushed() const { return m_samples; }
    // Whether a phrase is under way (speech heard, its pause not yet over).
    bool inPhrase() const { return m_inPhrase; }

private:
    void analyse(const qint16* window);
    void endPhrase(qint64 keepWindows);
    void cutLongPhrase();
    double noise() const;
    double onsetLevel() const;
    double pauseLevel() const;

    int m_rate;
    int m_windowSamples;
    QByteArray m_partial; // less than one window, not yet judged
    qint64 m_samples = 0; // pushed
    qint64 m_windows = 0; // judged
    double m_level = 0;

    // The noise: minima of the last blocks of windows, and of the block at hand.
    std::deque<double> m_blockMinima;
    double m_blockMinimum = -1;
    int m_blockWindows = 0;
    double m_speech = 0; // loud level of the speech heard so far, as mean square

    QByteArray m_before; // the last windows before a phrase
    bool m_inPhrase = false;
    QByteArray m_phrase;
    qint64 m_phraseStart = 0;
    int m_speechWindows = 0;
    int m_quietWindows = 0;
    std::deque<AudioPiece> m_done;
};

} // namespace quillory
