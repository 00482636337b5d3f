// Timed pieces shaped into subtitle cues people can read.
#include "cues.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <random>

using namespace quillory;

namespace {

// A cue as the test expects it: times in seconds and its lines in order.
struct ExpectedCue
{
    double start;
    double end;
    QStringList lines;
};

// Counts must match before cues are compared one by one; times may differ by half a millisecond,
// so expected values written to three decimals, such as 15.591, match.
void expectCues(const QList<SubtitleCue>& got, const QList<ExpectedCue>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].start, expected[i].start, 0.0005);
        EXPECT_NEAR(got[i].end, expected[i].end, 0.0005);
        EXPECT_EQ(got[i].lines, expected[i].lines);
    }
}

// Cue times within a piece are shared out by the characters each cue holds, blanks not counted:
// the 20 s piece has 93 characters and its first cue 26, so that cue ends at 10 + 20 * 26 / 93 =
// 15.591; the next ends after 50 characters, at 20.753.
TEST(Cues, PiecesBecomeCuesOfAtMostTwoBalancedLines)
{
    const QString meeting =
        QStringLiteral("我们今天主要讨论一下下个季度的产品规划，包括新功能的开发进度、"
                       "市场推广的预算安排以及团队人员的调整方案，希望大家都积极发言。");
    const struct
    {
        const char* name;
        // Pieces are {start, end, text} in seconds; a short piece is lengthened to 1 s unless the
        // next piece starts sooner, so 1.0 to 1.3 becomes 1.0 to 1.6 while 5.0 to 5.2 becomes 5 to
        // 6.
        QList<TimedPiece> pieces;
        // Limits as {characters a line, most seconds a cue}; empty braces take the defaults, and a
        // 0 for characters leaves the line to the script, 16 for CJK and 42 for Latin text as the
        // cases show.
        CueLimits limits;
        // Overlapping pieces are pushed apart, the second cue starting where the first ends, at 3.
        // Control characters are dropped and a tab becomes a blank, so 'a', NUL, 'b', 0x01, 'c',
        // DEL, ' d', tab, 'e', ESC gives 'abc d e'.
        QList<ExpectedCue> cues;
    } cases[] = {
        {"a sentence that fits a line keeps its piece's times",
         {{0.25, 1.5, QStringLiteral("今天天气很好。")}},
         {},
         {{0.25, 1.5, {QStringLiteral("今天天气很好。")}}}},
        {"a piece without words gives no cue", {{2.0, 2.5, QStringLiteral(" \n\t ")}}, {}, {}},
        // 12 s of continuous talk, as saved from the window: two cues of 6 s,
        // 16 characters a line at most, the cue ending after a clause.
        {"continuous talk is shared out by the length of its text",
         {{0, 12, meeting}},
         {},
         {{0,
           6,
           {QStringLiteral("我们今天主要讨论一下下个季度的"),
            QStringLiteral("产品规划，包括新功能的开发进度、")}},
          {6,
           12,
           {QStringLiteral("市场推广的预算安排以及团队人员"),
            QStringLiteral("的调整方案，希望大家都积极发言。")}}}},
        {"the same talk cut for subtitles keeps the pieces' times",
         {{0.12, 7.0, meeting.left(31)}, {7.35, 11.9, meeting.mid(31)}},
         {},
         {{0.12,
           7.0,
           {QStringLiteral("我们今天主要讨论一下下个季度的"),
            QStringLiteral("产品规划，包括新功能的开发进度、")}},
          {7.35,
           11.9,
           {QStringLiteral("市场推广的预算安排以及团队人员"),
            QStringLiteral("的调整方案，希望大家都积极发言。")}}}},
        {"a long piece gives several cues, ending at sentences and clauses",
         {{10, 30,
           QStringLiteral(
               "首先我要感谢各位在百忙之中抽出时间来参加今天的会议。这次会议的主要目的是回顾"
               "我们过去一年的工作成果，总结经验教训，同时也要展望未来，制定明年的发展目标和"
               "具体计划。希望每个人都能畅所欲言。")}},
         {},
         {{10,
           15.591,
           {QStringLiteral("首先我要感谢各位在百忙之中"),
            QStringLiteral("抽出时间来参加今天的会议。")}},
          {15.591,
           20.753,
           {QStringLiteral("这次会议的主要目的是回顾"),
            QStringLiteral("我们过去一年的工作成果，")}},
          {20.753,
           27.419,
           {QStringLiteral("总结经验教训，同时也要展望未来，"),
            QStringLiteral("制定明年的发展目标和具体计划。")}},
          {27.419, 30, {QStringLiteral("希望每个人都能畅所欲言。")}}}},
        {"English lines hold 42 characters and break between words",
         {{0, 6,
           QStringLiteral("Well, I think we should go to the park today because the weather is "
                          "really nice and warm.")}},
         {},
         {{0, 2.5, {QStringLiteral("Well, I think we should go to the park")}},
          {2.5,
           6,
           {QStringLiteral("today because the weather"),
            QStringLiteral("is really nice and warm.")}}}},
        {"English without punctuation",
         {{2, 8,
           QStringLiteral("so what we are going to do today is look at how the cues are shaped for "
                          "the people who read them")}},
         {},
         {{2, 4.48, {QStringLiteral("so what we are going to do today is look")}},
          {4.48,
           8,
           {QStringLiteral("at how the cues are shaped"),
            QStringLiteral("for the people who read them")}}}},
        {"mostly CJK with English words: 16 a line, broken at blanks and clauses",
         {{0, 5,
           QStringLiteral(
               "我们用 Python 写了一个小工具，把录音转成字幕文件，然后在 VLC 里面播放。")}},
         {},
         {{0, 2.237, {QStringLiteral("我们用 Python"), QStringLiteral("写了一个小工具，")}},
          {2.237,
           5,
           {QStringLiteral("把录音转成字幕文件，"), QStringLiteral("然后在 VLC 里面播放。")}}}},
        {"a word longer than a line stands alone on its line",
         {{0, 4,
           QStringLiteral("The longest word is Pneumonoultramicroscopicsilicovolcanoconiosis, they "
                          "say.")}},
         {},
         {{0, 0.914, {QStringLiteral("The longest word is")}},
          {0.914,
           4,
           {QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis,"),
            QStringLiteral("they say.")}}}},
        {"hyphens, apostrophes and points inside words hold them together",
         {{0, 5,
           QStringLiteral("A state-of-the-art speech-to-text tool, e.g. version 3.14, isn't it?")}},
         {12, 7},
         {{0, 1.417, {QStringLiteral("A"), QStringLiteral("state-of-the-art")}},
          {1.417, 2.583, {QStringLiteral("speech-to-text")}},
          {2.583, 3.917, {QStringLiteral("tool, e.g."), QStringLiteral("version")}},
          {3.917, 5, {QStringLiteral("3.14,"), QStringLiteral("isn't it?")}}}},
        {"a CJK quote may end a line",
         {{0, 5, QStringLiteral("他说：“今天的会议很重要，大家一定要准时参加。”然后就走了。")}},
         {},
         {{0,
           5,
           {QStringLiteral("他说：“今天的会议很重要，大家"),
            QStringLiteral("一定要准时参加。”然后就走了。")}}}},
        {"a very short piece lasts 1 s, or until the next begins",
         {{1.0, 1.3, QStringLiteral("好")},
          {1.6, 3, QStringLiteral("我们走吧。")},
          {5, 5.2, QStringLiteral("嗯")}},
         {},
         {{1.0, 1.6, {QStringLiteral("好")}},
          {1.6, 3, {QStringLiteral("我们走吧。")}},
          {5, 6, {QStringLiteral("嗯")}}}},
        {"pieces that overlap give cues that do not",
         {{0, 3, QStringLiteral("第一句话")}, {2, 4, QStringLiteral("第二句话")}},
         {},
         {{0, 3, {QStringLiteral("第一句话")}}, {3, 4, {QStringLiteral("第二句话")}}}},
        {"the text's own line breaks stay, blank lines go",
         {{3661.0006, 3662.9994, QStringLiteral("a < b & c\r\n\r\nsecond line")}},
         {},
         {{3661.0006, 3662.9994, {QStringLiteral("a < b & c"), QStringLiteral("second line")}}}},
        {"control characters go, tabs are blanks",
         {{0, 2,
           QStringLiteral("a") + QChar(0) +
               QStringLiteral("b\x01"
                              "c\x7f d\te\x1b")}},
         {},
         {{0, 2, {QStringLiteral("abc d e")}}}},
        {"cue_chars sets the line",
         {{0, 4, QStringLiteral("one two three four five six")}},
         {10, 7},
         {{0, 2.727, {QStringLiteral("one two"), QStringLiteral("three four")}},
          {2.727, 4, {QStringLiteral("five six")}}}},
        {"cue_seconds cuts a slow piece into short cues",
         {{0, 8, QStringLiteral("我们今天主要讨论一下下个季度的产品规划。")}},
         {0, 3},
         {{0, 2.4, {QStringLiteral("我们今天主要")}},
          {2.4, 5.2, {QStringLiteral("讨论一下下个季")}},
          {5.2, 8, {QStringLiteral("度的产品规划。")}}}},
        // Even a character a cue would stay longer than cue_seconds: no split
        // keeps the limit, so the words stay together.
        {"a few words in a long piece stay one cue",
         {{0, 60, QStringLiteral("全部的话")}},
         {},
         {{0, 60, {QStringLiteral("全部的话")}}}},
    };
    // Each case runs under its name, so a failure shows which rule broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectCues(shapeCues(c.pieces, c.limits), c.cues);
    }
}

// Pieces made of words from short lists, with blanks, punctuation, line
// breaks and control characters between them.
class PieceMaker
{
public:
    // Seeded, so each seed rebuilds the same pieces and a failing seed can be run again.
    explicit PieceMaker(unsigned seed) : m_random(seed) {}

    // 𠀋 takes two UTF-16 units, so a cut between them, or a line counted in units, would show.
    static inline const QStringList kCjkWords = {
        QStringLiteral("我们"), QStringLiteral("今天"), QStringLiteral("字幕"),
        QStringLiteral("会议"), QStringLiteral("讨论"), QStringLiteral("的"),
        QStringLiteral("了"),   QStringLiteral("希望"), QStringLiteral("大家"),
        QStringLiteral("𠀋"), // outside the BMP
    };
    // None is a part of another, so a word cut in two shows.
    static inline const QStringList kLatinWords = {
        QStringLiteral("subtitle"), QStringLiteral("reading"),
        QStringLiteral("people"),   QStringLiteral("window"),
        QStringLiteral("quillory"), QStringLiteral("cue"),
        QStringLiteral("player"),   QStringLiteral("sound"),
        QStringLiteral("x"),        QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis"),
    };

    // Makes 1 to 40 words, half the pieces mostly Latin (7 words in 8) and the rest mostly CJK (1
    // word in 6 Latin).
    QString text()
    {
        static const QStringList punctuation = {
            QStringLiteral("，"), QStringLiteral("。"), QStringLiteral(","),
            QStringLiteral("."),  QStringLiteral("!"),  QStringLiteral("“"),
            QStringLiteral("”"),  QStringLiteral("—"),  QStringLiteral("-->"),
        };
        static const QStringList gaps = {
            QStringLiteral(" "),         QStringLiteral("  "),
            QStringLiteral("\n"),        QStringLiteral("\t"),
            QStringLiteral("\r\n\r\n"),  QStringLiteral(" ") + QChar(0) + QStringLiteral(" "),
            QStringLiteral("\x01 \x7f"),
        };
        QString text;
        bool latinBefore = false;
        const int words = pick(40) + 1;
        const bool english = pick(2) == 0;
        for (int i = 0; i < words; ++i) {
            const bool latin = english ? pick(8) > 0 : pick(6) == 0;
            // Two Latin words in a row always get a gap, or they would run together into a word
            // not on the list and fail the check for words cut in two; other words get a gap or
            // punctuation one time in five.
            if (latin && latinBefore)
                text += gaps[pick(gaps.size())];
            else if (pick(5) == 0)
                text += pick(2) ? gaps[pick(gaps.size())] : punctuation[pick(punctuation.size())];
            text +=
                latin ? kLatinWords[pick(kLatinWords.size())] : kCjkWords[pick(kCjkWords.size())];
            latinBefore = latin;
            // Punctuation after a word clears latinBefore, since it is no letter and keeps the
            // next Latin word a run of its own.
            if (pick(6) == 0) {
                text += punctuation[pick(punctuation.size())];
                latinBefore = false;
            }
        }
        return text;
    }

    // Uniform from 0 to count - 1; count must be at least 1.
    int pick(qsizetype count)
    {
        return int(std::uniform_int_distribution<qsizetype>(0, count - 1)(m_random));
    }
    double seconds(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(m_random);
    }

private:
    std::mt19937 m_random;
};

// What must survive shaping: blanks, line breaks and control characters, DEL included, are taken
// out, so texts can be compared however their lines were broken. Characters are taken a UTF-16
// unit at a time, so a surrogate pair passes as its two halves.
QString withoutBlanksAndControls(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace() && c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    return out;
}

// Code points, not UTF-16 units: 𠀋 counts as one.
qsizetype characters(const QString& line)
{
    return line.toUcs4().size();
}

// Whether any CJK word of the list sits in the line, used to show an over-long line holds no CJK
// text.
bool hasCjkWord(const QString& line)
{
    for (const QString& word : PieceMaker::kCjkWords)
        if (line.contains(word))
            return true;
    return false;
}

// For 300 seeds: 1 to 6 pieces starting 0 to 2 s in, each 0.05 to 25 s long with 0 to 1.5 s
// between, a line of 0 (left to the script), 8, 16 or 42 characters, and 2 to 11 s a cue.
TEST(Cues, NeverOverlapAndKeepEveryCharacterOnceInOrderInTwoLinesAtMost)
{
    static const QRegularExpression latinRun(QStringLiteral("[A-Za-z]+"));
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        PieceMaker make(seed);
        QList<TimedPiece> pieces;
        double at = make.seconds(0, 2);
        for (int i = make.pick(6) + 1; i > 0; --i) {
            const double end = at + make.seconds(0.05, 25);
            pieces.append({at, end, make.text()});
            at = end + make.seconds(0, 1.5);
        }
        const int lineChars = QList<int>{0, 8, 16, 42}[make.pick(4)];
        const CueLimits limits{lineChars, make.pick(10) + 2};
        const QList<SubtitleCue> cues = shapeCues(pieces, limits);

        // The text all cues together must give back: each piece's characters less blanks and
        // controls, in order.
        QString expected;
        for (const TimedPiece& piece : pieces)
            expected += withoutBlanksAndControls(piece.text);
        QString got;
        for (qsizetype i = 0; i < cues.size(); ++i) {
            const SubtitleCue& cue = cues[i];
            // Cues never run backwards and never overlap: each ends no later than the next starts.
            EXPECT_LE(cue.start, cue.end);
            if (i + 1 < cues.size()) {
                EXPECT_LE(cue.end, cues[i + 1].start);
            }
            ASSERT_TRUE(cue.lines.size() == 1 || cue.lines.size() == 2) << cue.lines.size();
            for (const QString& line : cue.lines) {
                SCOPED_TRACE(line.toStdString());
                // A line is never empty nor padded, and blanks are its only whitespace: removing
                // blanks must equal removing all whitespace and controls.
                EXPECT_FALSE(line.isEmpty());
                EXPECT_EQ(line, line.trimmed());
                EXPECT_EQ(withoutBlanksAndControls(line).size(), QString(line).remove(u' ').size())
                    << "a control character or a line break inside a line";
                // Only a word (with its punctuation) longer than a line is
                // longer than a line.
                if (characters(line) > (lineChars ? lineChars : kLatinCueLineChars)) {
                    // A line over the limit, the Latin default when the limit is 0, must be one
                    // word: no blank and no CJK word in it.
                    EXPECT_FALSE(line.contains(u' '));
                    EXPECT_FALSE(hasCjkWord(line));
                }
                for (auto m = latinRun.globalMatch(line); m.hasNext();)
                    EXPECT_TRUE(PieceMaker::kLatinWords.contains(m.next().captured()))
                        << "a word cut in two";
                // The line's kept characters are added in cue order, so any character lost,
                // doubled or moved shows in the comparison below.
                got += withoutBlanksAndControls(line);
            }
        }
        EXPECT_EQ(got, expected);
    }
}

// A reply gone wrong: far more text than anyone says in a piece, in one line
// or in none. It is shaped all the same, every character once.
TEST(Cues, AHugePieceKeepsEveryCharacterInCuesOfTwoLines)
{
    // Over 100000 UTF-16 units of generated text, and separately one CJK character then the
    // 45-letter word 3000 times without a blank, a run of 135000 letters.
    PieceMaker make(7);
    QString text;
    while (text.size() < 100000)
        text += make.text();
    const QString word = QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis");
    for (const QString& huge : {text, QStringLiteral("我") + word.repeated(3000) + u'.'}) {
        // A one-second piece follows each huge one, so its cue comes last and the cue before it
        // closes the huge piece.
        const QList<SubtitleCue> cues = shapeCues({{0, 60, huge}, {60, 61, QStringLiteral("完")}});
        QString got;
        for (const SubtitleCue& cue : cues) {
            ASSERT_TRUE(cue.lines.size() == 1 || cue.lines.size() == 2);
            got += withoutBlanksAndControls(cue.lines.join(QString()));
        }
        EXPECT_EQ(got, withoutBlanksAndControls(huge) + QStringLiteral("完"));
        // The huge piece's cues still span its full 0 to 60 s.
        EXPECT_EQ(cues.first().start, 0);
        EXPECT_EQ(cues[cues.size() - 2].end, 60);
    }
}

// At the speed people talk, every cue stays 1 s to cue_seconds, whatever the
// pieces' lengths.
TEST(Cues, AtSpeakingSpeedEveryCueLastsOneSecondToCueSeconds)
{
    // Even seeds speak CJK at 3 to 6 characters a second, odd seeds Latin at 12 to 17, with cues
    // allowed 3 to 9 s and lines left to the script.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        PieceMaker make(seed);
        const bool cjk = seed % 2 == 0;
        const double perSecond = cjk ? make.seconds(3, 6) : make.seconds(12, 17);
        const CueLimits limits{0, make.pick(7) + 3};
        QList<TimedPiece> pieces;
        double at = 0;
        for (int i = 0; i < 4; ++i) {
            // Each piece lasts 1 to 40 s and is filled with words until its text reaches seconds
            // times the speed: at 4 a second a 10 s piece gets at least 40 characters.
            const double seconds = make.seconds(1, 40);
            QStringList words;
            qsizetype length = 0;
            while (length < seconds * perSecond) {
                const QStringList& list = cjk ? PieceMaker::kCjkWords : PieceMaker::kLatinWords;
                words << list[make.pick(list.size() - 2)]; // no long word, no surrogate
                // Latin length counts a blank after every word.
                length += words.last().size() + (cjk ? 0 : 1);
            }
            pieces.append({at, at + seconds, words.join(cjk ? QString() : QStringLiteral(" "))});
            // Pieces are 0.5 s apart.
            at += seconds + 0.5;
        }
        for (const SubtitleCue& cue : shapeCues(pieces, limits)) {
            SCOPED_TRACE(cue.lines.join(u'/').toStdString());
            // Each cue lasts from 1 s to maxSeconds, with 1e-9 of slack for rounding in the
            // shared-out times.
            EXPECT_GE(cue.end - cue.start, 1 - 1e-9);
            EXPECT_LE(cue.end - cue.start, limits.maxSeconds + 1e-9);
        }
    }
}

} // namespace
