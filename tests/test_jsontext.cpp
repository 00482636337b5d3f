/*
 * Tests for `JsonDocument`. `parse` throws `Error` on anything but exactly one JSON value, even a
 * million levels deep. `member` finds a key only among the root object's own members. `textForm`
 * writes a node back as JSON, numbers kept as written and only quotes escaped. `plainText`
 * flattens a node: strings unquoted, array items joined by commas, objects as `{key:value}`.
 */
#include "error.h"
#include "net/jsonreply.h"

#include <gtest/gtest.h>

using quillory::Error;
using quillory::JsonDocument;

namespace {

// One input document with the expected `textForm` and `plainText` of its `result` member.
struct FormCase
{
    const char* json;
    const char* textForm;
    const char* plainText;
};

TEST(JsonText, RendersMembersAsTextAndPlainText)
{
    const FormCase cases[] = {
        {R"({"result":["北京科技馆，"]})", R"(["北京科技馆，"])", "北京科技馆，"},
        {R"({"result":["甲","乙"]})", R"(["甲","乙"])", "甲,乙"},
        {R"({"result":[]})", "[]", ""},
        {R"({"result":null})", "null", "null"},
        {R"({"result":true})", "true", "true"},
        // Numbers keep the text they were written with.
        {R"({"result":1.50e+3})", "1.50e+3", "1.50e+3"},
        {R"({"result":-0})", "-0", "-0"},
        {R"({"result":123456789012345678901234567890})", "123456789012345678901234567890",
         "123456789012345678901234567890"},
        // Only a quote is escaped in the text form; strings keep their exact values in plain text.
        {R"({"result":["say \"hi\" [x] \\ \/"]})", R"(["say \"hi\" [x] \ /"])",
         R"(say "hi" [x] \ /)"},
        {R"({"result":[["a",1],{"k":"v","n":[]}]})", R"([["a",1],{"k":"v","n":[]}])",
         "a,1,{k:v,n:}"},
        {R"({"result":{"q\"k":"v"}})", R"({"q\"k":"v"})", R"({q"k:v})"},
        {R"({"result":"\u00e9\ud83d\ude00"})", "\"é😀\"", "é😀"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.json);
        const JsonDocument doc = JsonDocument::parse(QString::fromUtf8(c.json));
        const JsonDocument::NodeId result = doc.member(QStringLiteral("result"));
        ASSERT_NE(result, JsonDocument::kNone);
        EXPECT_EQ(doc.textForm(result).toStdString(), c.textForm);
        EXPECT_EQ(doc.plainText(result).toStdString(), c.plainText);
    }
}

TEST(JsonText, FindsTheFirstMemberOfTheRootOnly)
{
    const JsonDocument doc = JsonDocument::parse(
        QStringLiteral(R"({"inner":{"result":"nested"},"result":"first","result":"second"})"));
    // Of two `result` keys the first wins, and the one inside `inner` is never looked at.
    EXPECT_EQ(doc.plainText(doc.member(QStringLiteral("result"))), QStringLiteral("first"));
    // Keys match case-sensitively.
    EXPECT_EQ(doc.member(QStringLiteral("Result")), JsonDocument::kNone);

    const JsonDocument array = JsonDocument::parse(QStringLiteral(R"(["result"])"));
    EXPECT_FALSE(array.isObject());
    // A root that is not an object has no members, so even a matching string inside gives `kNone`.
    EXPECT_EQ(array.member(QStringLiteral("result")), JsonDocument::kNone);
}

TEST(JsonText, RejectsWhatIsNotOneJsonValue)
{
    // Each fails differently: empty input, not JSON, text after the value, a cut-off value, a raw
    // control character inside a string, and a trailing comma.
    const char* bad[] = {"",         "<html>502</html>", R"({"a":1} x)",
                         R"({"a":)", "{\"a\":\"\x01\"}", "[1,]"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JsonDocument::parse(QString::fromUtf8(text)), Error);
    }
    // A raw NUL after a complete value must not hide what follows it.
    EXPECT_THROW(JsonDocument::parse(QStringLiteral("{}") + QChar(0) + QStringLiteral("junk")),
                 Error);
}

TEST(JsonText, SurvivesDeepNesting)
{
    const int depth = 1'000'000;
    const QString deep = QStringLiteral("{\"result\":") + QString(depth, u'[') +
                         QString(depth, u']') + QStringLiteral("}");
    const JsonDocument doc = JsonDocument::parse(deep);
    const JsonDocument::NodeId result = doc.member(QStringLiteral("result"));
    // The million nested empty arrays print as exactly 2 000 000 brackets, one opening and one
    // closing each.
    EXPECT_EQ(doc.textForm(result).size(), 2 * depth);
    // Empty arrays flatten to nothing at every level.
    EXPECT_TRUE(doc.plainText(result).isEmpty());

    // Unbalanced, it fails cleanly instead of overflowing the stack.
    EXPECT_THROW(JsonDocument::parse(QString(depth, u'[')), Error);
}

} // namespace
