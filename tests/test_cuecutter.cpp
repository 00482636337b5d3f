// Recordings cut into subtitle cues at their pauses, with the times of their sounds.
#include "cancel.h"
#include "inputfile.h"
#include "speech/audio/audiosource.h"
#include "speech/audio/cuecutter.h"
#include "support/audiofixtures.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Samples per second for every recording here; each sample is a 16-bit value, two bytes, as
// synthesise writes them.
constexpr int kRate = 16000;

// A stretch of sound in seconds, from start up to but not including end, matching the t >= start
// && t < end test in synthesise.
struct Span
{
    double start;
    double end;
};

// Samples of seconds of quiet, with a 440 Hz tone over each span; quiet is a
// faint hiss, as a real room has.
QByteArray synthesise(double seconds, const QList<Span>& sounds)
{
    // Two bytes a sample, rounded to whole samples: 7 s gives 112000 samples and 224000 bytes. The
    // buffer is left uninitialised because the loop writes every sample.
    QByteArray bytes(qsizetype(std::lround(seconds * kRate)) * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(bytes.data());
    // A linear congruential generator seeded with 1, so the hiss is the same on every run and
    // every call; its top four bits less 8 give a value from -8 to 7.
    quint32 noise = 1;
    for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
        const double t = double(i) / kRate;
        noise = noise * 1664525u + 1013904223u;
        double value = double(int(noise >> 28) - 8); // about -72 dBFS
        // A sample inside several spans gets each span's tone added; the spans used here do not
        // overlap.
        for (const Span& sound : sounds)
            if (t >= sound.start && t < sound.end)
                value += 8000 * std::sin(2 * M_PI * 440 * t);
        samples[i] = qint16(value);
    }
    return bytes;
}

// Makes the samples as they are read, a tenth of a second at a time, and
// keeps count, so that a test sees how far ahead the cutter reads.
class GeneratedSource : public AudioSource
{
public:
    // The total is rounded to whole samples once; chunks are then made on demand from m_sounds.
    GeneratedSource(double seconds, QList<Span> sounds)
        : m_total(qint64(std::lround(seconds * kRate))), m_sounds(std::move(sounds))
    {
    }
    int sampleRate() const override { return kRate; }
    qint64 estimatedSamples() const override { return m_total; }
    // Each call appends at most a tenth of a second, 1600 samples, or what is left, and reports
    // whether more remains, so the call that delivers the last samples returns false.
    bool readSome(QByteArray& out) override
    {
        const qint64 count = std::min<qint64>(kRate / 10, m_total - delivered);
        // Only spans reaching into this chunk are kept, shifted to be relative to its start,
        // because synthesise counts time from zero.
        QList<Span> sounds;
        const double at = double(delivered) / kRate;
        for (const Span& sound : m_sounds)
            if (sound.end > at && sound.start < at + 0.1)
                sounds << Span{sound.start - at, sound.end - at};
        out += synthesise(double(count) / kRate, sounds);
        delivered += count;
        return delivered < m_total;
    }
    // Public so the test can compare how many samples were read with how many the cuts have handed
    // out.
    qint64 delivered = 0;

private:
    qint64 m_total;
    QList<Span> m_sounds;
};

// Drains the cutter and checks each piece starts at the sample where the previous one ended, so
// the pieces cover the recording without gap or overlap. An empty piece is allowed only as the
// first cue of a finished cutter, the case of an empty source. The optional count receives the
// total samples handed out.
QList<Cue> cutAll(AudioSource& source, int cueSeconds, qint64* samples = nullptr)
{
    CueCutter cutter(source, cueSeconds);
    QList<Cue> cues;
    qint64 next = 0;
    while (std::optional<Cue> cue = cutter.next()) {
        EXPECT_EQ(cue->piece.firstSample, next) << "pieces follow one another";
        EXPECT_TRUE(cue->piece.sampleCount() > 0 || (cues.isEmpty() && cutter.finished()));
        next += cue->piece.sampleCount();
        cues << std::move(*cue);
    }
    if (samples)
        *samples = next;
    return cues;
}

// Keeps only the cues that hold sound, as start and end seconds, dropping the quiet pieces between
// them.
QList<Span> soundTimes(const QList<Cue>& cues)
{
    QList<Span> spans;
    for (const Cue& cue : cues)
        if (cue.hasSound)
            spans << Span{cue.start, cue.end};
    return spans;
}

// A recording of seconds with tones over sounds, cut with a limit of cueSeconds, and the sound
// cues expected from it.
struct Case
{
    const char* name;
    double seconds;
    QList<Span> sounds;
    int cueSeconds;
    QList<Span> expected;
};

TEST(CueCutter, CuesAreTheSoundsBetweenPauses)
{
    // In the first case the gaps are 0.5 and 1.2 s and both split; in the second, gaps of 0.3 and
    // 0.4 s do not, so one cue runs from 0 to 5. With a limit of 8, sound from 0 to 13 broken by
    // 0.35 s gaps is cut at 6.0, the last gap before 8 s; a 20 s tone with no gap is cut every 8
    // s; and a limit of 1 is raised to 2.
    const Case cases[] = {
        {"pauses of half a second and more",
         7,
         {{0.3, 1.5}, {2.0, 4.0}, {5.2, 5.6}},
         8,
         {{0.3, 1.5}, {2.0, 4.0}, {5.2, 5.6}}},
        {"shorter gaps are no pause", 6, {{0.0, 2.0}, {2.3, 4.0}, {4.4, 5.0}}, 8, {{0.0, 5.0}}},
        {"a long silence between sounds makes no cue of its own",
         20,
         {{1.0, 2.0}, {15.0, 16.5}},
         8,
         {{1.0, 2.0}, {15.0, 16.5}}},
        {"a stretch past the limit is cut in its last short gap",
         14,
         {{0.0, 3.0}, {3.35, 6.0}, {6.35, 9.0}, {9.35, 13.0}},
         8,
         {{0.0, 6.0}, {6.35, 13.0}}},
        {"one without any gap at the limit",
         20,
         {{0.0, 20.0}},
         8,
         {{0.0, 8.0}, {8.0, 16.0}, {16.0, 20.0}}},
        {"limits outside 2 to 60 are brought within",
         5,
         {{0.0, 5.0}},
         1,
         {{0.0, 2.0}, {2.0, 4.0}, {4.0, 5.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The samples are read back through a QBuffer as raw PCM at kRate.
        QByteArray samples = synthesise(c.seconds, c.sounds);
        QBuffer device(&samples);
        device.open(QIODevice::ReadOnly);
        const auto source = openRawPcm(device, samples.size(), kRate);
        qint64 total = 0;
        const QList<Span> got = soundTimes(cutAll(*source, c.cueSeconds, &total));
        // Every sample lands in exactly one piece: the total handed out equals the samples
        // written, two bytes each.
        EXPECT_EQ(total, samples.size() / 2);
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].start, c.expected[i].start, 0.1) << "cue " << i;
            EXPECT_NEAR(got[i].end, c.expected[i].end, 0.1) << "cue " << i;
            // No sound cue runs past the limit, taken as at least 2 s as the last case requires,
            // plus 10 ms of slack.
            EXPECT_LE(got[i].end - got[i].start, std::max(c.cueSeconds, 2) + 0.01);
            // Cue starts fall on whole hundredths of a second: rounding to 10 ms leaves them
            // unchanged.
            EXPECT_DOUBLE_EQ(std::round(got[i].start * 100) / 100, got[i].start) << "10 ms";
        }
    }
}

// Thirty seconds of hiss alone holds no sound, and even quiet is cut into pieces of at most 8 s,
// 128000 samples.
TEST(CueCutter, QuietGivesOnlyPiecesWithoutSound)
{
    QByteArray samples = synthesise(30, {});
    QBuffer device(&samples);
    device.open(QIODevice::ReadOnly);
    const auto source = openRawPcm(device, samples.size(), kRate);
    qint64 total = 0;
    const QList<Cue> cues = cutAll(*source, 8, &total);
    EXPECT_EQ(total, samples.size() / 2);
    EXPECT_TRUE(soundTimes(cues).isEmpty());
    for (const Cue& cue : cues)
        EXPECT_LE(cue.piece.sampleCount(), 8 * kRate);

    QByteArray nothing;
    QBuffer empty(&nothing);
    empty.open(QIODevice::ReadOnly);
    // An empty source still gives one cue, empty and without sound, the one case cutAll lets
    // through with no samples.
    const auto none = openRawPcm(empty, 0, kRate);
    const QList<Cue> single = cutAll(*none, 8);
    ASSERT_EQ(single.size(), 1);
    EXPECT_FALSE(single[0].hasSound);
}

TEST(CueCutter, ReadsOnlyALittleAheadOfTheCueAtHand)
{
    // Ten minutes of a word every two seconds.
    QList<Span> sounds;
    // A 1 s word every 2 s leaves 1 s gaps, each long enough to split, so each of the 300 words
    // should be one cue.
    for (int i = 0; i < 300; ++i)
        sounds << Span{i * 2.0, i * 2.0 + 1.0};
    GeneratedSource source(600, sounds);
    CueCutter cutter(source, 8);
    qint64 given = 0;
    int cues = 0;
    while (std::optional<Cue> cue = cutter.next()) {
        // given counts the samples handed out in cues, so delivered minus given is how far the
        // cutter has read ahead; the bound is 256000 + 320 + 1600 = 257920 samples.
        given += cue->piece.sampleCount();
        cues += cue->hasSound;
        // Twice the limit ahead, a window, and what one read brings.
        EXPECT_LE(source.delivered - given, 2 * 8 * kRate + kRate / 50 + kRate / 10);
    }
    EXPECT_EQ(cues, 300);

    // A token already stopped makes the very first next() throw Cancelled, before any cue is
    // given.
    std::stop_source stop;
    stop.request_stop();
    GeneratedSource again(600, sounds);
    CueCutter stopped(again, 8);
    EXPECT_THROW(stopped.next(stop.get_token()), Cancelled);
}

TEST(CueCutter, DecodedRecordingKeepsItsTimes)
{
    // Bursts of kBurstSeconds every kPeriodSeconds, through an MP3 encoder and
    // the decoder.
    QTemporaryDir dir;
    // A 9 s recording written with the given encoder arguments; the test stops if its path comes
    // back empty.
    const QString path = makeRecording(dir, QStringLiteral("bursts.mp3"), 9,
                                       {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ASSERT_FALSE(path.isEmpty());
    InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
    const auto source = openDecodedAudio(input);
    const QList<Span> got = soundTimes(cutAll(*source, 8));
    // Five bursts give five sound cues; each start and end must land within 0.1 s of the burst's
    // times after encoding and decoding, and the last end is held to the 9 s length.
    ASSERT_EQ(got.size(), 5);
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].start, i * kPeriodSeconds, 0.1) << "cue " << i;
        EXPECT_NEAR(got[i].end, std::min(i * kPeriodSeconds + kBurstSeconds, 9.0), 0.1)
            << "cue " << i;
    }
}

} // namespace
