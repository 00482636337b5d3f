#pragma once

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

private:
    struct Impl;
    Impl* d;
};

} // namespace quillory
