#pragma once

#include <chrono>
#include <stop_token>

namespace quillory {

// Turns SIGINT and SIGTERM into a stop request for as long as it lives. Built
// before any other thread starts, so that every thread leaves the signals to
// it.
class SignalStop
{
public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    std::stop_token token() const;
    // 0 while no signal came, else its number.
    int signal() const;
    // From now on a signal after the first ends the process at once, with
    // 128 + its number: for a stop that still has work to finish.
    void exitOnSecondSignal();
    // From now on SIGTERM also ends the process, with 143, once grace has
    // passed after it without the process ending by itself: work that no stop
    // reaches never outlives it for long.
    void exitAfterTerminate(std::chrono::milliseconds grace);

private:
    struct Impl;
    Impl* d;
};

} // namespace quillory
