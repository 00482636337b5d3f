/*
 * Tests for decoding and cutting audio. Recordings in several containers are made once per suite
 * and decoded through openDecodedAudio into 16 kHz samples of 2 bytes each. Each is checked for
 * length, for loudness at known burst and silence times, and for where PieceCutter cuts it.
 * Further cases use a pipe, a non-UTF-8 name, text, empty, truncated and picture-only files, and
 * hand-built WAV and AU headers with false rates. PieceCutter::findCut is tried directly on
 * synthetic signals, and ffmpegReason's wording is compared code by code.
 */
#include "cancel.h"
#include "error.h"
#include "inputfile.h"
#include "speech/audio/audiosource.h"
#include "speech/audio/ffmpegreason.h"
#include "speech/audio/piececutter.h"
#include "support/audiofixtures.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

using namespace quillory;
using namespace quillory::test;

namespace {

// Length of every suite recording; the duration checks and the piece counts expected below depend
// on it.
constexpr double kSeconds = 7.0;

struct Format
{
    // An output file name and the extra options passed with it to makeRecording.
    const char* name;
    QStringList options;
};

// The burst recording in every common format, made once for all cases.
class AudioTest : public ::testing::Test
{
protected:
    // The order of formats matters to later tests: s_files index 1 is the MP3 and index 6 the MKV.
    static void SetUpTestSuite()
    {
        // Kept on the heap so the files outlive every test and are removed only in
        // TearDownTestSuite.
        s_dir = new QTemporaryDir;
        const Format formats[] = {
            {"bursts.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
            {"bursts.mp3",
             {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
              QStringLiteral("128k")}},
            {"bursts.m4a", {QStringLiteral("-c:a"), QStringLiteral("aac")}},
            {"bursts.opus", {QStringLiteral("-c:a"), QStringLiteral("libopus")}},
            {"bursts.ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
            {"bursts.flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
            // A video file: the sound track comes after a picture stream.
            {"bursts.mkv",
             {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("color=c=blue:s=64x48:r=5:d=7"), QStringLiteral("-map"),
              QStringLiteral("1:v"), QStringLiteral("-map"), QStringLiteral("0:a"),
              QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
              QStringLiteral("libopus")}},
        };
        for (const Format& format : formats)
            s_files << makeRecording(*s_dir, QString::fromUtf8(format.name), kSeconds,
                                     format.options);
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the files. Clearing s_files keeps no dangling paths
        // if the suite is set up again.
        delete s_dir;
        s_dir = nullptr;
        s_files.clear();
    }

    // readSome adds to the array it is given (the chunk loop further down clears between calls for
    // that reason). Looping until it returns false collects every decoded byte.
    static QByteArray decodeAll(AudioSource& source)
    {
        QByteArray all;
        while (source.readSome(all)) {
        }
        return all;
    }

    static QTemporaryDir* s_dir;
    static QStringList s_files;
};

QTemporaryDir* AudioTest::s_dir = nullptr;
QStringList AudioTest::s_files;

TEST_F(AudioTest, EveryFormatDecodesToSixteenKilohertzMonoOfTheRightLength)
{
    for (const QString& path : s_files) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_FALSE(path.isEmpty());
        InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
        auto source = openDecodedAudio(input);
        EXPECT_EQ(source->sampleRate(), 16000);
        // The estimate gets a looser tolerance, 0.1 s, than the decoded length, which must be
        // within 0.06 s.
        EXPECT_NEAR(double(source->estimatedSamples()) / 16000, kSeconds, 0.1);
        const QByteArray all = decodeAll(*source);
        // Bytes divided by 2 give samples and by 16000 give seconds; 7 s is 224000 bytes.
        EXPECT_NEAR(double(all.size()) / 2 / 16000, kSeconds, 0.06);
        // The samples are the bursts: loud in a burst, quiet in a silence.
        const auto* samples = reinterpret_cast<const qint16*>(all.constData());
        // level is the RMS of 800 samples, that is 50 ms starting at the given second.
        auto level = [&](double at) {
            double sum = 0;
            const qint64 first = qint64(at * 16000);
            for (qint64 i = first; i < first + 800; ++i)
                sum += double(samples[i]) * samples[i];
            return std::sqrt(sum / 800);
        };
        // 0.5 s and 2.6 s must fall inside bursts and 1.65 s inside a silence, whatever the source
        // format.
        EXPECT_GT(level(0.5), 5000);
        EXPECT_LT(level(1.65), 100);
        EXPECT_GT(level(2.6), 5000);
    }
}

TEST_F(AudioTest, CutsFallInsideTheSilencesAndNoPieceIsLongerThanTheLimit)
{
    // Each limit is in seconds, so a piece may hold at most limit × 16000 samples of 2 bytes; for
    // example 2 s allows 64000 bytes.
    for (int limit : {2, 3, 5}) {
        for (const QString& path : s_files) {
            SCOPED_TRACE(path.toStdString() + " limit " + std::to_string(limit));
            ASSERT_FALSE(path.isEmpty());
            InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
            auto source = openDecodedAudio(input);
            PieceCutter cutter(*source, limit);
            qint64 next = 0;
            int pieces = 0;
            while (auto piece = cutter.next()) {
                ++pieces;
                // Pieces must join end to end: each firstSample equals the number of samples in
                // all earlier pieces.
                EXPECT_EQ(piece->firstSample, next);
                EXPECT_LE(piece->bytes.size(), qint64(limit) * 16000 * 2);
                EXPECT_GT(piece->bytes.size(), 0);
                next += piece->sampleCount();
                // The last piece ends where the audio ends rather than at a chosen cut, so only
                // the earlier cut points must lie in silence.
                if (!cutter.finished()) {
                    EXPECT_TRUE(inSilence(double(next) / 16000)) << "cut at " << next / 16000.0;
                }
            }
            EXPECT_TRUE(cutter.finished());
            // Together the pieces cover the whole 7 s, within the same tolerance as a full decode.
            EXPECT_NEAR(double(next) / 16000, kSeconds, 0.06);
            // Cut in the last pause before the limit: as few pieces as that allows.
            EXPECT_EQ(pieces, limit == 2 ? 4 : limit == 3 ? 4 : 2);
        }
    }
}

TEST_F(AudioTest, AmrDecodes)
{
    QTemporaryDir dir;
    const QString path = makeAmrRecording(dir, QStringLiteral("memo.amr"), 250);
    InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
    auto source = openDecodedAudio(input);
    // Expected size: 250 × 320 samples × 2 bytes = 160000 bytes.
    EXPECT_EQ(decodeAll(*source).size(), 250 * 320 * 2); // 20 ms frames at 16 kHz
}

TEST_F(AudioTest, FromAPipeAndUnderAnOddName)
{
    // QList::value gives an empty string when the index is past the end, so a short s_files fails
    // this check instead of indexing out of range.
    ASSERT_FALSE(s_files.value(1).isEmpty());
    QFile mp3(s_files[1]);
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    const QByteArray bytes = mp3.readAll();

    QTemporaryDir dir;
    // Name bytes that are not UTF-8.
    const QString odd = pathFromNative(QFile::encodeName(dir.path()) + "/\xff\xfe 录音.mp3");
    std::FILE* file = std::fopen(nativePath(odd).constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fclose(file);

    // A pipe, as a shell's process substitution gives it.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Writing happens on its own thread because a pipe buffers only so much; a single-threaded
    // write of the whole file would block with no reader.
    std::thread writer([&] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t put = ::write(ends[1], bytes.constData() + at, size_t(bytes.size() - at));
            // On a failed or zero-length write the loop ends, but the write end is still closed,
            // so the reader sees end of file either way.
            if (put <= 0)
                break;
            at += put;
        }
        ::close(ends[1]);
    });
    InputFile piped = InputFile::open(QStringLiteral("/dev/fd/%1").arg(ends[0]), 1 << 30,
                                      QStringLiteral("音频文件"));
    // join comes after open, so the writer can only finish because opening took in the pipe's
    // contents.
    writer.join();
    ::close(ends[0]);
    EXPECT_FALSE(piped.isRegular());

    InputFile named = InputFile::open(odd, 1 << 30, QStringLiteral("音频文件"));
    auto fromName = openDecodedAudio(named);
    auto fromPipe = openDecodedAudio(piped);
    const QByteArray a = decodeAll(*fromName);
    EXPECT_NEAR(double(a.size()) / 2 / 16000, kSeconds, 0.06);
    // The pipe must decode to exactly the same bytes as the named file.
    EXPECT_EQ(decodeAll(*fromPipe), a);
    // QTemporaryDir cannot name it to remove it.
    ::unlink(nativePath(odd).constData());
}

TEST_F(AudioTest, WhatIsNoRecordingFailsWithTheFileAndTheReason)
{
    QTemporaryDir dir;
    // Text with an audio extension and an empty file both fail with FFmpeg's invalid-data reason;
    // the extension does not make them audio.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"notes.mp3", "这不是录音，只是一段文字。\n", "Invalid data"},
        {"empty.wav", "", "Invalid data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QString::fromUtf8(c.name), c.bytes);
        InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
        try {
            openDecodedAudio(input);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            // The message starts with the path and also carries the damaged-file wording that
            // FfmpegReasonTest expects for invalid data while reading a file.
            EXPECT_TRUE(
                error.message().startsWith(QStringLiteral("无法解码音频文件“%1”：").arg(path)))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.reason)))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("文件不完整或已损坏")))
                << error.message().toStdString();
        }
    }

    // A picture file has no sound track.
    ASSERT_FALSE(s_files.value(6).isEmpty());
    // Only the picture stream is mapped into this one-second video, so it opens as a container yet
    // has no sound track.
    const QString silentVideo =
        makeRecording(dir, QStringLiteral("video.mkv"), 1,
                      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("color=c=red:s=32x32:r=5:d=1"), QStringLiteral("-map"),
                       QStringLiteral("1:v"), QStringLiteral("-c:v"), QStringLiteral("mpeg4")});
    InputFile video = InputFile::open(silentVideo, 1 << 30, QStringLiteral("音频文件"));
    try {
        openDecodedAudio(video);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("没有音频")))
            << error.message().toStdString();
    }
}

TEST_F(AudioTest, TruncatedMp3DecodesWhatIsThere)
{
    ASSERT_FALSE(s_files.value(1).isEmpty());
    QFile mp3(s_files[1]);
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    const QByteArray whole = mp3.readAll();
    QTemporaryDir dir;
    // Cut in the middle of a frame, at about 3 s of 7.
    const QString path =
        writeFile(dir, QStringLiteral("cut.mp3"), whole.left(whole.size() * 3 / 7 + 77));
    InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
    auto source = openDecodedAudio(input);
    const QByteArray all = decodeAll(*source);
    // Decoding stops without an error at the cut and yields about 3 s, i.e. roughly 96000 bytes,
    // within 0.2 s.
    EXPECT_NEAR(double(all.size()) / 2 / 16000, 3.0, 0.2);
}

// A header may state any rate: a rate no recording has is refused before any
// request, and no single read of an accepted one grows with the stated rate.
TEST(LyingHeaderTest, LowStatedRatesAreRefusedAndEveryReadStaysSmall)
{
    QTemporaryDir dir;
    const QByteArray samples(1 << 20, '\x10');
    // le writes value low byte first in the given number of bytes, e.g. le(16, 4) gives 10 00 00
    // 00. be32 writes the four bytes high first, as AU headers need.
    auto le = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char(value >> (8 * i));
        return out;
    };
    auto be32 = [](quint32 value) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char(value >> shift);
        return out;
    };
    auto wav = [&](quint32 rate, int bits) {
        // A 44-byte PCM WAV header with format 1, one channel, the stated rate and byte rate rate
        // × bytes per sample, followed by the 1 MiB sample block.
        return "RIFF" + le(36 + quint32(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
               le(1, 2) + le(rate, 4) + le(rate * quint32(bits / 8), 4) + le(quint32(bits / 8), 2) +
               le(quint32(bits), 2) + "data" + le(quint32(samples.size()), 4) + samples;
    };
    auto au = [&](quint32 rate, int bits) {
        // A 24-byte AU header: data offset 24, data size, encoding 2 or 3 (8- or 16-bit linear),
        // the stated rate and one channel.
        return ".snd" + be32(24) + be32(quint32(samples.size())) + be32(bits == 8 ? 2 : 3) +
               be32(rate) + be32(1) + samples;
    };
    // Every combination of container, stated rate and sample width, 2 × 4 × 2 = 16 files.
    for (const char* kind : {"wav", "au"}) {
        for (const quint32 rate : {1u, 8u, 100u, 8000u}) {
            for (const int bits : {8, 16}) {
                const QString name = QStringLiteral("r%1-%2.%3").arg(rate).arg(bits).arg(kind);
                SCOPED_TRACE(name.toStdString());
                const QString path = writeFile(
                    dir, name, qstrcmp(kind, "wav") == 0 ? wav(rate, bits) : au(rate, bits));
                InputFile input = InputFile::open(path, 1 << 30, QStringLiteral("音频文件"));
                // Rates 1, 8 and 100 Hz must be refused with the path in the message. 8000 Hz is
                // the one accepted rate in this loop.
                if (rate < 1000) {
                    try {
                        openDecodedAudio(input);
                        ADD_FAILURE() << "a stated rate of " << rate << " Hz was taken";
                    } catch (const Error& error) {
                        EXPECT_TRUE(error.message().contains(path)) << qPrintable(error.message());
                        EXPECT_TRUE(error.message().contains(QStringLiteral("采样率")));
                    }
                    continue;
                }
                auto source = openDecodedAudio(input);
                qint64 total = 0;
                qsizetype largest = 0;
                QByteArray chunk;
                // chunk is cleared after each read so largest measures a single read.
                while (source->readSome(chunk)) {
                    largest = qMax(largest, chunk.size());
                    total += chunk.size();
                    chunk.clear();
                }
                // The final call may return false after still adding bytes; those are counted
                // here.
                total += chunk.size();
                // 4 << 20 is 4194304 bytes. That is exactly the total output of the 8-bit, 8000 Hz
                // file: 1048576 samples are 131.072 s, times 32000 bytes per second at 16 kHz.
                EXPECT_LE(largest, 4 << 20);
                // Stated duration = data bytes / bytes per sample / rate, e.g. 16-bit at 8000 Hz:
                // 1048576 / 2 / 8000 = 65.536 s.
                const double seconds = double(samples.size()) / (bits / 8) / rate;
                EXPECT_NEAR(double(total) / 2 / 16000, seconds, 0.1);
            }
        }
    }
}

TEST(PieceCutterTest, CutsAtTheLastPauseOrAtTheLimit)
{
    constexpr int rate = 8000;
    // Loud noise-like signal with quiet stretches where asked.
    auto signal = [](double seconds, std::initializer_list<std::pair<double, double>> pauses,
                     int quietLevel) {
        // A 300 Hz sine at amplitude 12000, replaced inside each [from, to) pause by a square wave
        // of ±quietLevel. A quietLevel of 0 gives true silence.
        std::vector<qint16> s(size_t(seconds * rate));
        for (size_t i = 0; i < s.size(); ++i) {
            const double t = double(i) / rate;
            bool quiet = false;
            for (const auto& [from, to] : pauses)
                quiet = quiet || (t >= from && t < to);
            s[i] = qint16(quiet ? (i % 2 ? quietLevel : -quietLevel)
                                : 12000 * std::sin(2 * M_PI * 300 * t));
        }
        return s;
    };
    const struct
    {
        const char* name;
        std::vector<qint16> samples;
        double limit;
        // Expected cuts are the middle of the last qualifying pause, clipped to the search window.
        // With a 60 s limit the window is the final 15 s; with a 4 s limit it is the second half.
        // Examples: 59.5–61 clipped to 59.5–60 gives 59.75, and all silence gives the middle of
        // 45–60, 52.5. A 0.2 s pause does not qualify; without a qualifying pause the cut is at
        // the limit.
        double expected; // seconds
    } cases[] = {
        {"the last of two pauses", signal(70, {{20, 21}, {50, 50.5}}, 0), 60, 50.25},
        {"room hum counts as quiet", signal(70, {{50, 50.5}}, 300), 60, 50.25},
        {"a pause too short is no pause", signal(70, {{50, 50.2}}, 0), 60, 60},
        {"a pause before the last 15 s is too early", signal(70, {{40, 44}}, 0), 60, 60},
        {"a pause running past the limit", signal(70, {{59.5, 61}}, 0), 60, 59.75},
        {"no pause at all", signal(70, {}, 0), 60, 60},
        {"all silent", signal(70, {{0, 70}}, 0), 60, 52.5},
        {"a short limit keeps off its first half", signal(6, {{0.5, 1.5}}, 0), 4, 4},
        {"a short limit cuts in its second half", signal(6, {{2.5, 3}}, 0), 4, 2.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is given in samples (60 s × 8000 = 480000), and the returned index is
        // converted back to seconds.
        const qint64 cut = PieceCutter::findCut(c.samples.data(), qint64(c.limit * rate), rate);
        EXPECT_NEAR(double(cut) / rate, c.expected, 0.03);
    }
}

TEST(PieceCutterTest, RawSamplesAreCutWithoutLosingAByte)
{
    // 5 s at 8 kHz of bursts, and an odd byte at the end.
    QByteArray bytes;
    for (int i = 0; i < 5 * 8000; ++i) {
        const double t = i / 8000.0;
        const qint16 v = inSilence(t, 0) ? 0 : qint16(10000 * std::sin(2 * M_PI * 440 * t));
        bytes.append(reinterpret_cast<const char*>(&v), 2);
    }
    // The odd trailing byte leaves the length short of a whole sample; it must still come out in
    // the last piece.
    bytes.append('\x7f');
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    auto source = openRawPcm(device, bytes.size(), 8000);
    PieceCutter cutter(*source, 2);
    QByteArray joined;
    while (auto piece = cutter.next()) {
        // A 2 s limit at 8 kHz allows 32000 bytes, plus one for the odd trailing byte.
        EXPECT_LE(piece->bytes.size(), 2 * 8000 * 2 + 1);
        if (!cutter.finished()) {
            EXPECT_TRUE(inSilence(double(piece->firstSample + piece->sampleCount()) / 8000));
        }
        joined += piece->bytes;
    }
    // The pieces put together equal the input byte for byte, odd byte included.
    EXPECT_EQ(joined, bytes);
}

TEST(PieceCutterTest, StopsWhenAsked)
{
    // 20 s of zeros with a 5 s limit leaves pieces after the first, so the second call still has
    // work when the stop arrives.
    QByteArray bytes(20 * 8000 * 2, '\0');
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    auto source = openRawPcm(device, bytes.size(), 8000);
    PieceCutter cutter(*source, 5);
    std::stop_source stop;
    ASSERT_TRUE(cutter.next(stop.get_token()));
    stop.request_stop();
    // A stop requested between calls makes the next call throw Cancelled instead of returning a
    // piece.
    EXPECT_THROW(cutter.next(stop.get_token()), Cancelled);
}

} // namespace

// FFmpeg's reasons inside Chinese messages: Chinese, its own words kept in
// parentheses; a damaged file said so only where a file is read.
TEST(FfmpegReasonTest, CommonReasonsAreChinese)
{
    // The same code may be worded differently by context: AVERROR(EINVAL) reads as a damaged file
    // when readingFile is true and otherwise as an invalid argument. EXDEV, which has no wording
    // of its own, falls back to the general FFmpeg wording. FFmpeg's own English text is always
    // kept in the parentheses.
    const struct
    {
        int code;
        bool readingFile;
        const char* reason;
    } cases[] = {
        {AVERROR_EXTERNAL, false, "外部库出错（Generic error in an external library）"},
        {AVERROR(EIO), false, "读写出错（Input/output error）"},
        {AVERROR(ENOMEM), true, "内存不足（Cannot allocate memory）"},
        {AVERROR_INVALIDDATA, true,
         "文件不完整或已损坏（Invalid data found when processing input）"},
        {AVERROR(EINVAL), true, "文件不完整或已损坏（Invalid argument）"},
        {AVERROR(EINVAL), false, "参数无效（Invalid argument）"},
        {AVERROR(EXDEV), false, "FFmpeg 出错（Invalid cross-device link）"},
        {AVERROR_DECODER_NOT_FOUND, true, "没有能解码这种音频的解码器（Decoder not found）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ffmpegReason(c.code, c.readingFile), QString::fromUtf8(c.reason));
    }
}
