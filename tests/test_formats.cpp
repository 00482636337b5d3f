// Results written as pages of text, subtitles and JSON for scripts.
#include "formats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory;

namespace {

const QList<TimedPiece> kPieces = {
    {0.25, 1.5, QStringLiteral("今天天气很好。")},
    {2.0, 2.5, QStringLiteral("  ")}, // no words: no cue
    {3661.0006, 3662.9994, QStringLiteral("a < b & c\n\nsecond line")},
};

TEST(Formats, PagesJoinAsTheCommandLineAndTheWindowShowThem)
{
    const QStringList pages = {QStringLiteral("一"), QStringLiteral("two\n"), QStringLiteral("3")};
    EXPECT_EQ(joinPages(pages, PageSeparator::FormFeed), QStringLiteral("一\ftwo\n\f3"));
    EXPECT_EQ(joinPages(pages, PageSeparator::FormFeed).split(u'\f'), pages);
    EXPECT_EQ(joinPages(pages, PageSeparator::BlankLine), QStringLiteral("一\n\ntwo\n\n\n3"));
    for (PageSeparator separator : {PageSeparator::FormFeed, PageSeparator::BlankLine})
        EXPECT_EQ(joinPages({QStringLiteral("only")}, separator), QStringLiteral("only"));
}

TEST(Formats, SubtitlesNumberCuesWithWordsAndKeepEachCueWhole)
{
    EXPECT_EQ(QString::fromUtf8(toSrt(kPieces)),
              QStringLiteral("1\n00:00:00,250 --> 00:00:01,500\n今天天气很好。\n\n"
                             "2\n01:01:01,001 --> 01:01:02,999\na < b & c\nsecond line\n\n"));
    EXPECT_EQ(QString::fromUtf8(toVtt(kPieces)),
              QStringLiteral("WEBVTT\n\n00:00:00.250 --> 00:00:01.500\n今天天气很好。\n\n"
                             "01:01:01.001 --> 01:01:02.999\na &lt; b &amp; c\nsecond line\n\n"));
    EXPECT_EQ(toSrt({}), QByteArray());
    EXPECT_EQ(toVtt({}), QByteArray("WEBVTT\n\n"));
}

// What ffmpeg reads back from either file, written out again as SRT.
QByteArray readBackBySrtReader(const QByteArray& file, const QString& name)
{
    QTemporaryDir dir;
    QFile out(dir.filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                  out.fileName(), QStringLiteral("-f"), QStringLiteral("srt"),
                  QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(30000))
        ffmpeg.kill();
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return ffmpeg.readAllStandardOutput();
}

TEST(Formats, SubtitleReadersTakeBothFiles)
{
    const QList<TimedPiece> pieces = {kPieces[0], {4.0, 6.125, QStringLiteral("third")}};
    const QByteArray srt = toSrt(pieces);
    EXPECT_EQ(readBackBySrtReader(srt, QStringLiteral("cues.srt")), srt);
    EXPECT_EQ(readBackBySrtReader(toVtt(pieces), QStringLiteral("cues.vtt")), srt);
}

TEST(Formats, SpeechJsonHasEveryFieldWithSecondsToThreeDecimals)
{
    RecognitionResult result;
    result.file = QStringLiteral("会议 \"1\".mp3");
    result.duration = 3700.5;
    result.pieces = kPieces;
    result.text = QStringLiteral("今天天气很好。a < b & c");
    const QByteArray json = speechJson(result);
    EXPECT_TRUE(json.endsWith("}\n"));
    EXPECT_EQ(json.count('\n'), 1);
    EXPECT_TRUE(json.contains(R"("duration":3700.500,)")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"({"start":0.250,"end":1.500,)")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("start":3661.001,"end":3662.999,)")) << json.toStdString();

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(object.keys(), (QStringList{"duration", "file", "pieces", "text"}));
    EXPECT_EQ(object[u"file"].toString(), result.file);
    EXPECT_EQ(object[u"text"].toString(), result.text);
    const QJsonArray pieces = object[u"pieces"].toArray();
    ASSERT_EQ(pieces.size(), kPieces.size());
    EXPECT_EQ(pieces[2][u"text"].toString(), kPieces[2].text);
    EXPECT_DOUBLE_EQ(pieces[1][u"end"].toDouble(), 2.5);

    result.duration.reset();
    result.pieces.clear();
    EXPECT_TRUE(speechJson(result).contains(R"("duration":null,"pieces":[],)"));
}

TEST(Formats, PictureJsonGivesPagesLinesAndNullWhereTheEngineSaysNothing)
{
    RecognitionResult result;
    result.file = QStringLiteral("scan.pdf");
    result.engine = QStringLiteral("local");
    result.pages = {
        {QSize(2480, 3508),
         {{QStringLiteral("第一行"), QRect(10, 20, 300, 40), 0.9567},
          {QStringLiteral("tab\there"), std::nullopt, std::nullopt}},
         {},
         QStringLiteral("第一行 tab\there")},
        {QSize(100, 50), {}, {}, QStringLiteral("page two\n")},
    };
    const QByteArray json = pictureJson(result);
    EXPECT_TRUE(json.endsWith("}\n"));
    EXPECT_TRUE(json.contains(R"("box":[10,20,300,40],"confidence":0.957})"));
    EXPECT_TRUE(json.contains(R"("box":null,"confidence":null})"));

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(object.keys(), (QStringList{"engine", "file", "pages", "text"}));
    EXPECT_EQ(object[u"engine"].toString(), QStringLiteral("local"));
    EXPECT_EQ(object[u"text"].toString(), QStringLiteral("第一行 tab\there\fpage two\n"));
    const QJsonArray pages = object[u"pages"].toArray();
    ASSERT_EQ(pages.size(), 2);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(pages[p][u"page"].toInt(), p + 1);
        EXPECT_EQ(pages[p][u"width"].toInt(), result.pages[p].size.width());
        EXPECT_EQ(pages[p][u"height"].toInt(), result.pages[p].size.height());
    }
    EXPECT_EQ(pages[0][u"lines"][1][u"text"].toString(), QStringLiteral("tab\there"));
    EXPECT_TRUE(pages[1][u"lines"].toArray().isEmpty());
}

TEST(Formats, JsonStringsStayValidUtf8)
{
    RecognitionResult result;
    // A control character, a character outside the BMP, and a file name byte
    // that was not UTF-8 (kept as a lone surrogate).
    result.file = QStringLiteral("a") + QChar(1) + QStringLiteral("b😀") + QChar(0xDC80);
    const QByteArray json = speechJson(result);
    EXPECT_TRUE(json.contains(R"("file":"a\u0001b)"
                              "\xF0\x9F\x98\x80"
                              R"(\udc80")"))
        << json.toStdString();
    EXPECT_TRUE(QString::fromUtf8(json).toUtf8() == json);
}

} // namespace
