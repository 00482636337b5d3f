/*
 * Adapts DictationSink to std::function members so that a test sets only the callbacks it cares
 * about. Each override forwards its arguments when the matching function is set and drops the call
 * when it is not.
 */
#pragma once

#include "dictationsink.h"

#include <QString>
#include <functional>

namespace quillory::test {

// A dictation's news handed to the functions a test gives; any may be empty.
struct FunctionSink : public DictationSink
{
    std::function<void(int index, const QString& text)> onText;
    std::function<void(int index, const QString& message)> onFailed;
    std::function<void(double level)> onLevel;
    std::function<void(int recognised)> onCount;
    std::function<void(const QString& message)> onNotice;

    // The third argument is dropped and not passed on to onText.
    void phraseText(int index, const QString& text, const QString&) override
    {
        if (onText)
            onText(index, text);
    }
    void phraseFailed(int index, const QString& message) override
    {
        if (onFailed)
            onFailed(index, message);
    }
    void level(double level) override
    {
        if (onLevel)
            onLevel(level);
    }
    void recognised(int count) override
    {
        if (onCount)
            onCount(count);
    }
    void notice(const QString& message) override
    {
        if (onNotice)
            onNotice(message);
    }
};

} // namespace quillory::test
