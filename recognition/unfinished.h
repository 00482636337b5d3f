#pragma once

#include "result.h"

#include <exception>
#include <functional>
#include <stop_token>

namespace quillory {

// A recognition that a stop or a failure ended after some of its input was
// read: what was read goes up with why it ended, and Session::recognize makes
// the outcome of both. A recognition throws it (with endEarly) where it has
// something to keep; anything else it lets through as it is.
class Unfinished : public std::exception
{
public:
    Unfinished(RecognitionResult soFar, std::exception_ptr cause)
        : m_soFar(std::move(soFar)), m_cause(std::move(cause))
    {
    }
    const char* what() const noexcept override { return "unfinished"; }
    RecognitionResult& soFar() { return m_soFar; }
    const std::exception_ptr& cause() const { return m_cause; }

private:
    RecognitionResult m_soFar;
    std::exception_ptr m_cause;
};

// Ends a recognition with what it read so far and the exception being handled
// (or cause): call it inside a catch block.
[[noreturn]] inline void endEarly(RecognitionResult soFar,
                                  std::exception_ptr cause = std::current_exception())
{
    throw Unfinished(std::move(soFar), std::move(cause));
}

// Runs recognition and returns what it read, however it ended: the one place
// where what ended a recognition early (a stop, a Failure, NoWordsFound, a
// missing setting, any other error) becomes its outcome. Once stop is
// requested, whatever ended it is the stop, with nothing left to tell.
RecognitionResult finishedRecognition(const std::function<RecognitionResult()>& recognition,
                                      const std::stop_token& stop);

} // namespace quillory
