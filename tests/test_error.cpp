/*
 * Checks that errorText gives one message for each kind of exception a std::exception_ptr can
 * carry, from the program's own error types through std::bad_alloc and other standard exceptions
 * to a thrown int. It also checks that visibleText replaces each control character with U+FFFD and
 * leaves printable text, CJK included, untouched.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace quillory;

namespace {

TEST(ErrorText, OneMappingForEveryKindOfFailure)
{
    const struct
    {
        const char* name;
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {"Error", std::make_exception_ptr(Error(QStringLiteral("网络错误：x"))),
         QStringLiteral("网络错误：x")},
        {"settings", std::make_exception_ptr(SettingsError(QStringLiteral("设置有误"))),
         QStringLiteral("设置有误")},
        {"status", std::make_exception_ptr(HttpStatusError(QStringLiteral("HTTP/1.1 500 X"), {})),
         QStringLiteral("HTTP/1.1 500 X")},
        {"memory", std::make_exception_ptr(std::bad_alloc()), QStringLiteral("内存不足。")},
        {"standard", std::make_exception_ptr(std::runtime_error("broken pipe")),
         QStringLiteral("broken pipe")},
        {"anything else", std::make_exception_ptr(42), QStringLiteral("未知错误")},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case's name into any failure, since one EXPECT in the loop serves
        // every case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText(c.error), c.text);
    }
}

TEST(VisibleText, ReplacesEveryControlCharacter)
{
    const QChar r = QChar::ReplacementCharacter;
    // The NUL case uses a view with an explicit length of four so the string ends in a NUL
    // character, and U+009B covers a control character beyond ASCII.
    const struct
    {
        QString text;
        QString visible;
    } cases[] = {
        {QStringLiteral("\x1b]0;title\a"), QString(r) + QStringLiteral("]0;title") + r},
        {QStringLiteral("a\r\nb\tc"),
         QStringLiteral("a") + r + r + QStringLiteral("b") + r + QStringLiteral("c")},
        {QStringLiteral("del\x7f"), QStringLiteral("del") + r},
        {QString(QChar(0x9B)) + QStringLiteral("31m"), QString(r) + QStringLiteral("31m")},
        {QStringView(u"nul\0", 4).toString(), QStringLiteral("nul") + r},
        {QStringLiteral("北京 ok ~"), QStringLiteral("北京 ok ~")},
    };
    for (const auto& c : cases) {
        // The input is given as the trace so a failing case can be told apart from the others.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(visibleText(c.text), c.visible);
    }
}

} // namespace
