/*
 * Tests PhraseCutter on sound built by renderSound from tones and quiet stretches at kTestRate.
 * The sound is pushed in chunks, and each phrase is taken with takePhrase after every push and
 * again after finish. Expected phrase spans are worked out from the segment list itself. Each
 * phrase is checked for its count, its start and end within about 0.3 s of the speech, its bytes
 * against the matching slice of the source, and its length under sixty seconds. The level reading
 * is checked against the loudness.
 */
#include "speech/audio/phrasecutter.h"
#include "support/livesound.h"

#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Start and end, in seconds, of a stretch expected to come back as one phrase.
struct Span
{
    double start, end; // seconds
};

// The phrases cut from sound pushed in chunks of chunkBytes, then finished.
std::vector<AudioPiece> cut(const QByteArray& sound, qsizetype chunkBytes = 1600)
{
    PhraseCutter cutter(kTestRate);
    std::vector<AudioPiece> phrases;
    for (qsizetype at = 0; at < sound.size(); at += chunkBytes) {
        cutter.push(sound.mid(at, chunkBytes));
        // The queue is drained until takePhrase returns nothing, since one push can complete
        // several phrases.
        while (auto phrase = cutter.takePhrase())
            phrases.push_back(std::move(*phrase));
    }
    // finish comes after the last push so that a phrase still open at the end of the sound can be
    // taken below.
    cutter.finish();
    while (auto phrase = cutter.takePhrase())
        phrases.push_back(std::move(*phrase));
    return phrases;
}

// Where the tones of the segments lie, merging those less than 0.6 s apart.
std::vector<Span> spokenSpans(const std::vector<SoundSegment>& segments)
{
    std::vector<Span> spans;
    double at = 0;
    for (const SoundSegment& segment : segments) {
        // Only tones of at least 0.1 s count as speech, so the 0.02 s click gives no span. Quiet
        // segments have frequency 0.
        if (segment.frequency > 0 && segment.seconds >= 0.1) {
            // For the first case: tones at 0.5–1.5, 2.2–3.7 and 4.1–5.1 s. The 0.7 s gap keeps the
            // first two apart, while the 0.4 s gap merges the last two into 2.2–5.1, giving two
            // spans.
            if (!spans.empty() && at - spans.back().end < 0.6)
                spans.back().end = at + segment.seconds;
            else
                spans.push_back({at, at + segment.seconds});
        }
        at += segment.seconds;
    }
    return spans;
}

SoundSegment tone(double seconds, double db = -12, double noiseDb = -120)
{
    return {seconds, 440, db, noiseDb};
}
SoundSegment quiet(double seconds, double noiseDb = -120)
{
    return {seconds, 0, 0, noiseDb};
}

TEST(PhraseCutter, CutsAtPausesOfAtLeastSixTenthsOfASecondAndIgnoresStretchesWithoutSpeech)
{
    const struct
    {
        const char* name;
        std::vector<SoundSegment> segments;
    } cases[] = {
        {"pauses of 0.7 s cut, 0.4 s do not",
         {quiet(0.5), tone(1.0), quiet(0.7), tone(1.5), quiet(0.4), tone(1.0), quiet(1.5)}},
        {"silence and a click", {quiet(3), tone(0.02, -3), quiet(3)}},
        {"room noise alone", {quiet(6, -45)}},
        {"speech over room noise",
         {quiet(1.5, -45), tone(1, -15, -45), quiet(0.8, -45), tone(1.2, -15, -45), quiet(1, -45)}},
        {"a quiet speaker after a loud one",
         {quiet(0.5), tone(1, -3), quiet(1), tone(1, -40), quiet(1)}},
        {"speech right after the start", {quiet(0.3), tone(1), quiet(1)}},
        {"speech still going when the sound ends", {quiet(0.5), tone(1.0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray sound = renderSound(c.segments);
        const std::vector<Span> spoken = spokenSpans(c.segments);
        // Chunks of any size, odd ones included, cut alike.
        for (const qsizetype chunk : {qsizetype(1600), qsizetype(7), sound.size()}) {
            SCOPED_TRACE(chunk);
            const std::vector<AudioPiece> phrases = cut(sound, chunk);
            ASSERT_EQ(phrases.size(), spoken.size());
            for (size_t i = 0; i < phrases.size(); ++i) {
                const double start = double(phrases[i].firstSample) / kTestRate;
                const double end = start + double(phrases[i].sampleCount()) / kTestRate;
                // A little before and after the speech, never more than 0.3 s.
                EXPECT_LE(start, spoken[i].start);
                EXPECT_GE(start, spoken[i].start - 0.32);
                // A phrase may stop where the sound does; its length in seconds is bytes / 2 /
                // rate, with 0.001 s allowed for rounding.
                EXPECT_GE(end, qMin(spoken[i].end, sound.size() / 2.0 / kTestRate) - 0.001);
                EXPECT_LE(end, spoken[i].end + 0.32);
                // firstSample * 2 because each sample takes two bytes.
                EXPECT_EQ(phrases[i].bytes,
                          sound.mid(phrases[i].firstSample * 2, phrases[i].bytes.size()));
            }
        }
    }
}

TEST(PhraseCutter, CutsSpeechWithoutPausesIntoPhrasesOfAtMostSixtySecondsInItsShortGaps)
{
    // Twenty 6.6 s tones with 0.4 s gaps make about 140 s with no pause long enough to end a
    // phrase. Holding each phrase to sixty seconds therefore needs three phrases.
    std::vector<SoundSegment> segments{quiet(0.5)};
    for (int i = 0; i < 20; ++i) {
        segments.push_back(tone(6.6));
        segments.push_back(quiet(0.4)); // too short to end a phrase
    }
    segments.push_back(quiet(1));
    const QByteArray sound = renderSound(segments);
    const std::vector<AudioPiece> phrases = cut(sound);

    ASSERT_EQ(phrases.size(), 3u);
    for (size_t i = 0; i < phrases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(phrases[i].sampleCount(), qint64(60) * kTestRate);
        if (i > 0) {
            // Back to back, cut in the middle of a gap: 0.5 s + k * 7 s + 6.6 s + 0.2 s.
            EXPECT_EQ(phrases[i].firstSample,
                      phrases[i - 1].firstSample + phrases[i - 1].sampleCount());
            // Measured from the end of the first tone, a cut in the middle of a gap lies 0.2 s
            // past a multiple of the 7 s period.
            const double cutAt = double(phrases[i].firstSample) / kTestRate - 0.5 - 6.6;
            EXPECT_NEAR(cutAt / 7 - std::round(cutAt / 7), 0.2 / 7, 0.05 / 7);
        }
    }
}

TEST(PhraseCutter, LevelFollowsTheLoudnessInDecibels)
{
    const struct
    {
        SoundSegment sound;
        double level;
    } cases[] = {
        {quiet(0.1), 0.0},
        {tone(0.1, -3), 0.95},
        {tone(0.1, -30), 0.5},
        {quiet(0.1, -70), 0.0},
    };
    for (const auto& c : cases) {
        // A fresh cutter for each case, so the level reflects only this 0.1 s. Noise at -70 dB
        // reads as zero, like silence.
        PhraseCutter cutter(kTestRate);
        cutter.push(renderSound({c.sound}));
        EXPECT_NEAR(cutter.level(), c.level, 0.02) << c.sound.toneDb;
    }
}

} // namespace
