/*
 * Builds audio fixtures for the tests: a pattern of tone bursts and silences that the ffmpeg
 * program encodes into whatever format the output options choose, a check for whether a time falls
 * in that pattern's silence, and an AMR-NB file written directly from seeded random frames through
 * writeFile.
 */
#include "support/audiofixtures.h"

#include "support/fixtures.h"

#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace quillory::test {

bool inSilence(double seconds, double margin)
{
    // The position within its period decides the answer. For example, 3.6 s gives phase 1.6, which
    // is above 1.4 + 0.05 and below 2.0 − 0.05, so it is in silence; 3.3 s gives 1.3, which is
    // inside a burst.
    const double phase = std::fmod(seconds, kPeriodSeconds);
    return phase > kBurstSeconds + margin && phase < kPeriodSeconds - margin;
}

QString makeRecording(const QTemporaryDir& dir, const QString& name, double seconds,
                      const QStringList& outputOptions)
{
    // Only %1 and %2 are filled here. %3 and %4 stay open so that each channel can fill its own
    // amplitude and frequency below.
    const QString burst = QStringLiteral("if(lt(mod(t,%1),%2),%3*sin(2*PI*%4*t),0)")
                              .arg(kPeriodSeconds)
                              .arg(kBurstSeconds);
    // The '|' gives two channels: 0.5 at 440 Hz and 0.4 at 660 Hz. The multi-argument arg fills %1
    // and %2, then seconds fills %3.
    const QString source = QStringLiteral("aevalsrc='%1|%2':s=44100:d=%3")
                               .arg(burst.arg(0.5).arg(440), burst.arg(0.4).arg(660))
                               .arg(seconds);
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-nostdin"),
                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             source} +
                     outputOptions + QStringList{QStringLiteral("-y"), path});
    const bool finished = ffmpeg.waitForFinished(60000);
    if (!finished)
        ffmpeg.kill();
    // ADD_FAILURE marks the test failed but lets it go on, so callers have to handle the empty
    // path that comes back.
    if (!finished || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << name.toStdString() << ": "
                      << ffmpeg.readAll().toStdString();
        return {};
    }
    return path;
}

QString makeAmrRecording(const QTemporaryDir& dir, const QString& name, int frames)
{
    // With a fixed seed the file is the same on every run.
    std::mt19937 random(1);
    QByteArray bytes("#!AMR\n");
    for (int i = 0; i < frames; ++i) {
        bytes.append(char(0x3C)); // 12.2 kbit/s, quality good
        // 31 payload bytes follow the header byte, so each frame is 32 bytes.
        for (int j = 0; j < 31; ++j)
            bytes.append(char(random() & 0xFF));
    }
    return writeFile(dir, name, bytes);
}

} // namespace quillory::test
