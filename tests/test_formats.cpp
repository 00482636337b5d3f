// Results written as pages of text, subtitles and JSON for scripts.
#include "formats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace quillory;

namespace {

// Shared pieces: the second holds only spaces and so yields no cue, which makes the third cue
// number 2. The third's times 3661.0006 and 3662.9994 round to 01:01:01,001 and 01:01:02,999, and
// its text holds markup characters and a blank line.
const QList<TimedPiece> kPieces = {
    {0.25, 1.5, QStringLiteral("今天天气很好。")},
    {2.0, 2.5, QStringLiteral("  ")}, // no words: no cue
    {3661.0006, 3662.9994, QStringLiteral("a < b & c\n\nsecond line")},
};

TEST(Formats, PagesJoinAsTheCommandLineAndTheWindowShowThem)
{
    const QStringList pages = {QStringLiteral("一"), QStringLiteral("two\n"), QStringLiteral("3")};
    // A form feed goes between pages and nothing is added, so splitting on it gives back the
    // pages, even one that ends with a newline.
    EXPECT_EQ(joinPages(pages, PageSeparator::FormFeed), QStringLiteral("一\ftwo\n\f3"));
    EXPECT_EQ(joinPages(pages, PageSeparator::FormFeed).split(u'\f'), pages);
    // A blank line is two newlines between pages, so the page ending in a newline is followed by
    // three.
    EXPECT_EQ(joinPages(pages, PageSeparator::BlankLine), QStringLiteral("一\n\ntwo\n\n\n3"));
    // A single page gets no separator with either choice.
    for (PageSeparator separator : {PageSeparator::FormFeed, PageSeparator::BlankLine})
        EXPECT_EQ(joinPages({QStringLiteral("only")}, separator), QStringLiteral("only"));
}

TEST(Formats, SubtitlesNumberCuesWithWordsAndKeepEachCueWhole)
{
    // The blank line inside the third piece becomes one line break, so it cannot end the cue
    // early, and SRT leaves < and & as they are.
    EXPECT_EQ(QString::fromUtf8(toSrt(kPieces)),
              QStringLiteral("1\n00:00:00,250 --> 00:00:01,500\n今天天气很好。\n\n"
                             "2\n01:01:01,001 --> 01:01:02,999\na < b & c\nsecond line\n\n"));
    // VTT has no cue numbers, puts a dot before the milliseconds and writes < and & as entities.
    EXPECT_EQ(QString::fromUtf8(toVtt(kPieces)),
              QStringLiteral("WEBVTT\n\n00:00:00.250 --> 00:00:01.500\n今天天气很好。\n\n"
                             "01:01:01.001 --> 01:01:02.999\na &lt; b &amp; c\nsecond line\n\n"));
    // With no pieces SRT is empty while VTT still has its header and blank line.
    EXPECT_EQ(toSrt({}), QByteArray());
    EXPECT_EQ(toVtt({}), QByteArray("WEBVTT\n\n"));
}

// What one of FFmpeg's tools prints for the file, saved under name.
QByteArray toolOutput(const QString& tool, const QStringList& before, const QByteArray& file,
                      const QString& name, const QStringList& after = {})
{
    // The file lives in a temporary directory that is removed when the function returns, after the
    // tool has run.
    QTemporaryDir dir;
    QFile out(dir.filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();
    QProcess process;
    process.start(tool, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                    QStringLiteral("error")} +
                            before + QStringList{out.fileName()} + after);
    // A tool still running after 30 seconds is killed so the test cannot hang.
    if (!process.waitForFinished(30000))
        process.kill();
    // The tool's standard error goes into the failure message.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// What ffmpeg reads back from either file, written out again as SRT.
QByteArray readBackBySrtReader(const QByteArray& file, const QString& name)
{
    // -nostdin keeps ffmpeg from reading the terminal, and "-f srt -" writes the subtitles it read
    // to standard output.
    return toolOutput(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-i")},
                      file, name,
                      {QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
}

TEST(Formats, SubtitleReadersTakeBothFiles)
{
    const QList<TimedPiece> pieces = {kPieces[0], {4.0, 6.125, QStringLiteral("third")}};
    const QByteArray srt = toSrt(pieces);
    // Reading the SRT back through ffmpeg gives the same bytes, and the VTT gives that same SRT,
    // so both files hold the same cues and times.
    EXPECT_EQ(readBackBySrtReader(srt, QStringLiteral("cues.srt")), srt);
    EXPECT_EQ(readBackBySrtReader(toVtt(pieces), QStringLiteral("cues.vtt")), srt);
}

TEST(Formats, AResultsTextIsItsPiecesOrItsPages)
{
    RecognitionResult speech;
    speech.kind = RecognitionKind::Speech;
    speech.pieceSeparator = QStringLiteral(" ");
    speech.pieces = {
        {0, 1, QStringLiteral("one")}, {1, 2, QString()}, {2, 3, QStringLiteral("two")}};
    RecognitionResult picture;
    picture.pages = {{QSize(1, 1), {}, QStringLiteral("page one"), {}, {}},
                     {QSize(1, 1), {}, QStringLiteral("page two"), {}, {}}};
    const struct
    {
        const char* name;
        // A reference, so each case refers to speech or picture, both of which outlive the loop.
        const RecognitionResult& result;
        PageSeparator separator;
        QString text;
    } cases[] = {
        // A piece without words adds no separator.
        {"pieces", speech, PageSeparator::FormFeed, QStringLiteral("one two")},
        {"pages, command line", picture, PageSeparator::FormFeed,
         QStringLiteral("page one\fpage two")},
        {"pages, window", picture, PageSeparator::BlankLine,
         QStringLiteral("page one\n\npage two")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultText(c.result, c.separator), c.text);
    }
    // Written out: the command line's text ends with a newline; JSON follows the kind.
    EXPECT_EQ(formatResult(picture, OutputFormat::Text), "page one\fpage two\n");
    EXPECT_EQ(formatResult(speech, OutputFormat::Json), speechJson(speech));
    EXPECT_EQ(formatResult(picture, OutputFormat::Json), pictureJson(picture));
    // A result's SRT output is the SRT of its pieces with the default cue limits.
    EXPECT_EQ(formatResult(speech, OutputFormat::Srt), toSrt(speech.pieces));
}

// The start and end of every cue FFmpeg's subtitle demuxer reads from a file.
QList<QPair<double, double>> cueTimesRead(const QByteArray& file, const QString& name)
{
    // ffprobe prints one line per packet with its start and duration in seconds, as
    // comma-separated values without a section name.
    const QByteArray packets = toolOutput(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-show_entries"),
                                           QStringLiteral("packet=pts_time,duration_time"),
                                           QStringLiteral("-of"), QStringLiteral("csv=p=0")},
                                          file, name);
    QList<QPair<double, double>> times;
    for (const QByteArray& line : packets.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() == 2)
            times.append({fields[0].toDouble(), fields[0].toDouble() + fields[1].toDouble()});
    }
    return times;
}

// A reply may hold what a subtitle reader takes for a cue of its own (a number
// and a timing line), or a NUL that ends its reading early.
TEST(Formats, RepliesNeitherForgeCuesNorHideThem)
{
    // A number line and a timing line as an SRT file would hold them, with an end later than every
    // real cue.
    const QString forged = QStringLiteral("99\n00:00:00,000 --> 09:59:59,000\n");
    const QList<TimedPiece> pieces = {
        {0.5, 2.0, QStringLiteral("第一句")},
        {3.0, 9.0,
         QStringLiteral("好的") + QChar(0) + QStringLiteral("\n") + forged +
             QStringLiteral("假的\x01字幕 1:2:3.4-->5:6:7.8 \x7f完")},
        {10.0, 12.0, forged + QStringLiteral("-->\n\n2")},
        {13.0, 14.5, QStringLiteral("third")},
    };
    // The expected times are shapeCues' cues rounded to the millisecond, the precision both files
    // write.
    const QList<SubtitleCue> cues = shapeCues(pieces);
    QList<QPair<double, double>> expected;
    for (const SubtitleCue& cue : cues)
        expected.append({std::round(cue.start * 1000) / 1000, std::round(cue.end * 1000) / 1000});
    ASSERT_GE(expected.size(), 4);

    const QByteArray srt = toSrt(pieces);
    const QByteArray vtt = toVtt(pieces);
    for (const QByteArray& file : {srt, vtt}) {
        // The NUL, U+0001 and DEL in the second piece must not reach either file.
        EXPECT_FALSE(file.contains('\0'));
        EXPECT_FALSE(file.contains('\x01'));
        EXPECT_FALSE(file.contains('\x7f'));
        // A cue ends at its blank line and nowhere else.
        EXPECT_EQ(file.count("\n\n"), expected.size() + (file == vtt ? 1 : 0));
    }
    // Every "-->" is a cue's own.
    EXPECT_EQ(srt.count("-->"), expected.size());
    EXPECT_EQ(vtt.count("-->"), expected.size());
    // In SRT a forged timing line has the first hyphen of its arrow turned into U+2010 so no
    // reader takes it for timing, while VTT escapes the > instead.
    EXPECT_TRUE(srt.contains("00:00:00,000 \u2010-> 09:59:59,000")) << srt.toStdString();
    EXPECT_TRUE(vtt.contains("00:00:00,000 --&gt; 09:59:59,000")) << vtt.toStdString();

    // ffprobe must find exactly the expected cues and times, none forged and none cut short by the
    // NUL.
    EXPECT_EQ(cueTimesRead(srt, QStringLiteral("forged.srt")), expected);
    EXPECT_EQ(cueTimesRead(vtt, QStringLiteral("forged.vtt")), expected);
    // All of each cue's text is read, as written (FFmpeg writes a line break
    // inside a cue as CR LF).
    EXPECT_EQ(readBackBySrtReader(srt, QStringLiteral("forged.srt")).replace("\r\n", "\n"), srt);
}

TEST(Formats, SpeechJsonHasEveryFieldWithSecondsToThreeDecimals)
{
    RecognitionResult result;
    // A name with a space, quotes and CJK, so the JSON string needs escaping.
    result.file = QStringLiteral("会议 \"1\".mp3");
    result.duration = 3700.5;
    result.kind = RecognitionKind::Speech;
    result.pieces = kPieces;
    const QByteArray json = speechJson(result);
    EXPECT_TRUE(json.endsWith("}\n"));
    EXPECT_EQ(json.count('\n'), 1);
    // Seconds are written with exactly three decimals: 3700.5 becomes 3700.500 and 3661.0006
    // becomes 3661.001.
    EXPECT_TRUE(json.contains(R"("duration":3700.500,)")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"({"start":0.250,"end":1.500,)")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("start":3661.001,"end":3662.999,)")) << json.toStdString();

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    // QJsonObject returns its keys sorted, so this checks the set of fields, not the order they
    // are written in.
    EXPECT_EQ(object.keys(), (QStringList{"cues", "duration", "file", "pieces", "text"}));
    EXPECT_EQ(object[u"file"].toString(), result.file);
    EXPECT_EQ(object[u"text"].toString(),
              QStringLiteral("今天天气很好。  a < b & c\n\nsecond line"));
    const QJsonArray pieces = object[u"pieces"].toArray();
    ASSERT_EQ(pieces.size(), kPieces.size());
    EXPECT_EQ(pieces[2][u"text"].toString(), kPieces[2].text);
    // A piece that gives no cue is still listed among the pieces, with its own times.
    EXPECT_DOUBLE_EQ(pieces[1][u"end"].toDouble(), 2.5);

    result.duration.reset();
    result.pieces.clear();
    // With no duration the field is null, and no pieces give two empty arrays, in this order.
    EXPECT_TRUE(speechJson(result).contains(R"("duration":null,"pieces":[],"cues":[],)"));
}

// JSON's cues are the SRT's: the same times to the millisecond, the same lines.
TEST(Formats, SpeechJsonCuesAreTheSubtitlesCues)
{
    RecognitionResult result;
    result.pieces = {
        {0.0, 12.0,
         QStringLiteral("我们今天主要讨论一下下个季度的产品规划，包括新功能的开发进度、"
                        "市场推广的预算安排以及团队人员的调整方案，希望大家都积极发言。")},
        {12.4, 12.6, QStringLiteral("好")},
        {14.0, 20.0,
         QStringLiteral("Then we look at a <b>bold</b> plan & its --> arrows, one by one.")},
    };
    // lineChars is 20, so the long pieces are split into several cues and short lines.
    const CueLimits limits{20, 5};
    const QJsonObject object = QJsonDocument::fromJson(speechJson(result, limits)).object();
    EXPECT_EQ(object[u"pieces"].toArray().size(), result.pieces.size());
    const QJsonArray cues = object[u"cues"].toArray();

    // The SRT's cues, parsed.
    static const QRegularExpression cue(QStringLiteral(
        R"((\d+)\n(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\n((?:.+\n)+)\n)"));
    // The pattern matches one cue: its number, then start and end as hours, minutes, seconds and
    // milliseconds, then one or more text lines (capture 10), then a blank line. seconds adds up
    // the four captures from first, so 01:01:01,001 gives 3661.001.
    const auto seconds = [](const QRegularExpressionMatch& m, int first) {
        return m.captured(first).toInt() * 3600 + m.captured(first + 1).toInt() * 60 +
               m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
    };
    int i = 0;
    const QString srt = QString::fromUtf8(toSrt(result.pieces, limits));
    for (auto it = cue.globalMatch(srt); it.hasNext(); ++i) {
        const QRegularExpressionMatch m = it.next();
        ASSERT_LT(i, cues.size());
        SCOPED_TRACE(i);
        EXPECT_EQ(m.captured(1).toInt(), i + 1);
        EXPECT_DOUBLE_EQ(cues[i][u"start"].toDouble(), seconds(m, 2));
        EXPECT_DOUBLE_EQ(cues[i][u"end"].toDouble(), seconds(m, 6));
        // The JSON text keeps the arrow as written, while the SRT turns its first hyphen into
        // U+2010; chopped drops the last newline of the captured lines.
        EXPECT_EQ(
            cues[i][u"text"].toString().replace(QStringLiteral("-->"), QStringLiteral("\u2010->")),
            m.captured(10).chopped(1));
        for (const QString& line : cues[i][u"text"].toString().split(u'\n'))
            EXPECT_LE(line.size(), limits.lineChars);
    }
    EXPECT_EQ(i, cues.size());
    // Four or more cues from three pieces show that the limits did split them.
    EXPECT_GE(i, 4) << srt.toStdString();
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
         QStringLiteral("第一行 tab\there"),
         {},
         {}},
        {QSize(100, 50), {}, QStringLiteral("page two\n"), {}, {}},
    };
    // Only the second page comes from a text layer.
    result.pages[1].textLayer = true;
    const QByteArray json = pictureJson(result);
    EXPECT_TRUE(json.endsWith("}\n"));
    // Confidence is rounded to three decimals, so 0.9567 becomes 0.957, and the box is the QRect's
    // x, y, width and height.
    EXPECT_TRUE(json.contains(R"("box":[10,20,300,40],"confidence":0.957})"));
    EXPECT_TRUE(json.contains(R"("box":null,"confidence":null})"));

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(object.keys(), (QStringList{"engine", "file", "pages", "text"}));
    EXPECT_EQ(object[u"engine"].toString(), QStringLiteral("local"));
    // Picture text joins pages with a form feed, as on the command line.
    EXPECT_EQ(object[u"text"].toString(), QStringLiteral("第一行 tab\there\fpage two\n"));
    const QJsonArray pages = object[u"pages"].toArray();
    ASSERT_EQ(pages.size(), 2);
    for (int p = 0; p < 2; ++p) {
        // Pages are numbered from 1.
        EXPECT_EQ(pages[p][u"page"].toInt(), p + 1);
        EXPECT_EQ(pages[p][u"width"].toInt(), result.pages[p].size.width());
        EXPECT_EQ(pages[p][u"height"].toInt(), result.pages[p].size.height());
    }
    EXPECT_EQ(pages[0][u"lines"][1][u"text"].toString(), QStringLiteral("tab\there"));
    EXPECT_TRUE(pages[1][u"lines"].toArray().isEmpty());
    // Only a page taken from its own text layer says so.
    EXPECT_FALSE(pages[0].toObject().contains(u"text_layer"));
    EXPECT_TRUE(pages[1][u"text_layer"].toBool());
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
