/*
 * Checks the readers of OCR service replies: decodeUnicodeEscapes, ocrWordLines and
 * ocrWordsPlaced, mostly through tables of cases run in a loop. Replies that do not parse as JSON
 * go through a literal reader that cuts the value after each "words" member name. The tables force
 * that path with a leading '<'. Replies that parse go through the JSON reader, which keeps only
 * string values. Where no words member yields text, the cases expect an Error carrying one fixed
 * no-words message, from both the line and the placed readers.
 */
#include "error.h"
#include "picture/cloud/cloudreply.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace quillory::test {
namespace {

// One table row: a label for SCOPED_TRACE, the text fed in and the exact text expected back.
struct Case
{
    const char* name;
    QString input;
    QString expected;
};

// Converts to std::string so a failing case prints the value it actually got.
std::string shown(const QString& text)
{
    return text.toStdString();
}

TEST(decodeUnicodeEscapes, TableOfCases)
{
    const Case cases[] = {
        {"four digits, lower case", uR"(\u0041\u00e9)"_s, u"Aé"_s},
        {"four digits, upper case", uR"(\u00C9\u00E9)"_s, u"Éé"_s},
        {"Chinese", uR"(\u5317\u4eac)"_s, u"北京"_s},
        {"surrogate pair as two units", uR"(\ud83d\ude00)"_s, u"😀"_s},
        {"NUL", uR"(a\u0000b)"_s, QStringView(u"a\0b", 3).toString()},
        {"text around", uR"({"words":"x\u0041y"})"_s, uR"({"words":"xAy"})"_s},
        {"one digit at the end", uR"(ab\u9)"_s, u"ab\t"_s},
        {"two digits at the end", uR"(ab\u41)"_s, u"abA"_s},
        {"three digits at the end", uR"(ab\u041)"_s, u"abA"_s},
        {"\\u at the end", uR"(ab\u)"_s, uR"(ab\u)"_s},
        {"non-hex digit", uR"(\u12G4x)"_s, uR"(\u12G4x)"_s},
        {"non-hex among digits at the end", uR"(\u4x)"_s, uR"(\u4x)"_s},
        {"upper-case U", uR"(\U0041)"_s, uR"(\U0041)"_s},
        {"other escapes", uR"(\"\\\/\n\t\r\b\f)"_s, uR"(\"\\\/\n\t\r\b\f)"_s},
        {"backslash before an escape", uR"(\\u0041)"_s, uR"(\A)"_s},
        {"lone backslash at the end", uR"(a\)"_s, uR"(a\)"_s},
        {"no escapes", u"北京 plain"_s, u"北京 plain"_s},
        {"empty", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy is taken here so that the check below can confirm that decodeUnicodeEscapes left
        // its argument unchanged.
        const QString input = c.input;
        // The decoding runs a second time only to print the result beside a failure.
        EXPECT_EQ(decodeUnicodeEscapes(input), c.expected) << shown(decodeUnicodeEscapes(input));
        EXPECT_EQ(input, c.input);
    }
}

// From the table, for the literal reader: results are joined with one blank, so an empty value
// adds a blank ("" then "B" gives " B"). JSON escapes are decoded only in a value that holds an
// escaped quote; otherwise they stay as written. Only a member named exactly "words" counts, and
// never one inside a string value. Numbers and literals give their text, while objects, arrays and
// anything else give an empty word. An object is still searched inside. An unterminated string
// gives an empty word, as "A " shows.
TEST(OcrWordLinesNotJson, TableOfCases)
{
    const Case cases[] = {
        {"two words in order", uR"({"words_result":[{"words":"A"},{"words":"B"}]})"_s, u"A B"_s},
        {"empty first value starts with the blank", uR"([{"words":""},{"words":"B"}])"_s, u" B"_s},
        {"later empty value adds one blank", uR"([{"words":"A"},{"words":""}])"_s, u"A "_s},
        {"escaped quote does not cut the value", uR"({"words":"say \"hi\" now"})"_s,
         uR"(say "hi" now)"_s},
        {"JSON escapes beside an escaped quote", uR"({"words":"\"a\\b\/c\nd\te\rf\bg\fh"})"_s,
         u"\"a\\b/c\nd\te\rf\bg\fh"_s},
        {"other backslash pairs kept", uR"({"words":"\"\x\u12G4"})"_s, uR"("\x\u12G4)"_s},
        // Without an escaped quote a value reads as it always has: escapes as written.
        {"escapes without an escaped quote", uR"({"words":"C:\\temp\/x\n"})"_s,
         uR"(C:\\temp\/x\n)"_s},
        {"escaped backslash before the closing quote", uR"({"words":"C:\\"},{"words":"B"})"_s,
         uR"(C:\\ B)"_s},
        {"pretty-printed", u"{\n  \"words\" :\t\"A\",\r\n  \"x\": 1,\n  \"words\":\n    \"B\"\n}"_s,
         u"A B"_s},
        {"value ending in words is no marker", uR"({"words":"in other words","words":"B"})"_s,
         u"in other words B"_s},
        {"member name ending in words", uR"({"keywords":"x","words":"y"})"_s, u"x y"_s},
        {"words_result is no marker", uR"({"words_result":"x","words":"y"})"_s, u"y"_s},
        {"number", uR"({"words":-12.5e+3,"words":7})"_s, u"-12.5e+3 7"_s},
        {"literals", uR"({"words":true,"words":false,"words":null})"_s, u"true false null"_s},
        {"object contributes empty word and is scanned inside", uR"({"words":{"words":"x"}})"_s,
         u" x"_s},
        {"array contributes empty word", uR"({"words":["a","b"],"words":"c"})"_s, u" c"_s},
        {"anything else contributes empty word", uR"({"words":}{"words":"c"})"_s, u" c"_s},
        {"nothing after the colon", uR"({"words":)"_s, u""_s},
        {"unterminated value", uR"({"words":"A"},{"words":"abc)"_s, u"A "_s},
        {"unterminated after escaped quote", uR"({"words":"abc\")"_s, u""_s},
        {"quote from a decoded \\u0022 counts", decodeUnicodeEscapes(uR"({"words":"a\u0022b"})"_s),
         u"a"_s},
        {"Chinese after decoding",
         decodeUnicodeEscapes(uR"({"words_result":[{"words":"\u5317\u4eac"}]})"_s), u"北京"_s},
        {"reply of the OCR service",
         uR"({"log_id":1783204965723140285,"words_result_num":3,"words_result":[)"
         uR"({"words":"Quillory 0.1"},{"words":"第二行"},{"words":"Total: 42.50"}]})"_s,
         u"Quillory 0.1 第二行 Total: 42.50"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns a thrown Error into a failure of this one case, with its text, and lets the loop
        // go on to the next case.
        try {
            // A stray '<' first: replies that are not JSON are cut literally.
            const QString words = ocrWordLines(u"<"_s + c.input).join(u' ');
            EXPECT_EQ(words, c.expected) << shown(words);
        } catch (const Error& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
    }
}

// None of these replies has a "words" member name followed by a colon. "words_result" and "in
// other words" do not count, and neither does the bare words" without an opening quote. So each
// must throw the no-words message.
TEST(OcrWordLinesNotJson, NoMarkerThrowsTheNoWordsMessage)
{
    const QString replies[] = {
        u""_s,
        uR"({"log_id":1,"words_result_num":0,"words_result":[]})"_s,
        uR"({"error_code":17,"error_msg":"Open api daily request limit reached"})"_s,
        uR"({"text":"in other words"})"_s,
        uR"(words")"_s,
    };
    for (const QString& reply : replies) {
        SCOPED_TRACE(shown(reply));
        try {
            // The return value is ignored; only whether the call throws matters here.
            ocrWordLines(reply);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // message() is compared rather than what(), so the exact user-facing text is checked.
            EXPECT_EQ(e.message(), u"OCR完成，但未识别该图片！"_s);
        }
    }
}

// Holds the whole expected list, so order and empty lines are checked exactly, unlike the joined
// strings above.
struct LinesCase
{
    const char* name;
    QString reply;
    QStringList lines;
};

TEST(OcrWordLines, JsonRepliesAreReadByTheJsonReader)
{
    const LinesCase cases[] = {
        {"escaped quotes stay inside the word",
         uR"({"words_result":[{"words":"He said \u0022hi\u0022"}]})"_s,
         {uR"(He said "hi")"_s}},
        {"escaped backslash before u is a backslash",
         uR"({"words":"\\u4e2d"})"_s,
         {uR"(\u4e2d)"_s}},
        {"escaped backslash as \\u005c", uR"({"words":"a\u005cb"})"_s, {uR"(a\b)"_s}},
        {"Chinese escapes",
         uR"({"words_result":[{"words":"\u5317\u4eac"},{"words":"B"}]})"_s,
         {u"北京"_s, u"B"_s}},
        {"surrogate pair", uR"({"words":"\ud83d\ude00"})"_s, {u"😀"_s}},
        {"every JSON escape", uR"({"words":"\"a\\b\/c\nd\te"})"_s, {u"\"a\\b/c\nd\te"_s}},
        {"structure inside a value does not leak",
         uR"({"words":"x\",\"words\":\"y"})"_s,
         {uR"(x","words":"y)"_s}},
        {"names ending in words are not words", uR"({"keywords":"k","words":"w"})"_s, {u"w"_s}},
        {"document order across depths",
         uR"({"words":"1","a":[{"words":"2","b":{"words":"3"}}],"words":"4"})"_s,
         {u"1"_s, u"2"_s, u"3"_s, u"4"_s}},
        // Never the text "null" or "7": a value that is no string is no line.
        {"non-string values are no lines",
         uR"({"words":-12.5e+3,"words":true,"words":null,"words":{"words":"x"},"words":["a"]})"_s,
         {u"x"_s}},
        {"a null line among words",
         uR"({"words_result":[{"words":"A"},{"words":null}]})"_s,
         {u"A"_s}},
        {"pretty-printed reply",
         u"{\n  \"words_result\": [\n    { \"words\" : \"A\" }\n  ]\n}"_s,
         {u"A"_s}},
        {"empty words", uR"([{"words":""},{"words":"B"}])"_s, {u""_s, u"B"_s}},
        // Not JSON: the literal reader, after the \u escapes are decoded.
        {"not JSON falls back", uR"({"words":"\u5317"},{"words":"B")"_s, {u"北"_s, u"B"_s}},
        {"not JSON keeps the old cut", uR"(<{"words":"a\u0022b"}>)"_s, {u"a"_s}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QStringList lines = ocrWordLines(c.reply);
            // Joined with '|' so that empty lines show up in a failure message.
            EXPECT_EQ(lines, c.lines) << shown(lines.join(u'|'));
        } catch (const Error& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
    }
}

// A box is taken only from a complete numeric location, whatever the key order, and becomes
// QRect(left, top, width, height). A negative width, a coordinate given as a string, or a missing
// location leaves the box empty. The word is still kept, hence four lines.
TEST(OcrWordLines, PlacesAreTakenFromTheWordsLocation)
{
    const QList<ResultLine> lines = ocrWordsPlaced(
        uR"({"words_result":[{"location":{"top":5,"left":1,"width":30,"height":20},"words":"A"},)"
        uR"({"words":"B","location":{"left":1,"top":5,"width":-3,"height":20}},)"
        uR"({"words":"C","location":{"left":"1","top":5,"width":3,"height":20}},{"words":"D"}]})"_s);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].text, u"A"_s);
    EXPECT_EQ(lines[0].box, QRect(1, 5, 30, 20));
    for (qsizetype i = 1; i < 4; ++i)
        EXPECT_FALSE(lines[i].box.has_value()) << i;
    // Not JSON: words without places, as the literal reader cuts them.
    const QList<ResultLine> cut = ocrWordsPlaced(uR"({"words":"A"},{"words":"B")"_s);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_FALSE(cut[1].box.has_value());
}

// Each reply must make both ocrWordLines and ocrWordsPlaced throw the same message. The replies
// include HTML, a bare string, a "words" pair hidden inside another string value, a "keywords"
// member, and words members whose values are null, numbers, booleans or objects without words.
TEST(OcrWordLines, NoWordsMemberThrowsTheNoWordsMessage)
{
    const QString replies[] = {
        u""_s,
        uR"({"log_id":1,"words_result_num":0,"words_result":[]})"_s,
        uR"({"text":"in other words","words_result":[{"keywords":"x"}]})"_s,
        uR"({"a":"\"words\":\"x\""})"_s,
        uR"("words")"_s,
        u"<html>gateway</html>"_s,
        // Words that are no text.
        uR"({"words": null})"_s,
        uR"({"words": 7})"_s,
        uR"({"words_result":[{"words":null},{"words":false},{"words":{}}]})"_s,
    };
    for (const QString& reply : replies) {
        SCOPED_TRACE(shown(reply));
        try {
            ocrWordLines(reply);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), u"OCR完成，但未识别该图片！"_s);
        }
        try {
            ocrWordsPlaced(reply);
            ADD_FAILURE() << "no error from the placed words";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), u"OCR完成，但未识别该图片！"_s);
        }
    }
}

} // namespace
} // namespace quillory::test
