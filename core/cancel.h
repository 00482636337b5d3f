#pragma once

#include <exception>
#include <stop_token>

namespace quillory {

// A recognition stopped because the user asked it to. It is an outcome of its
// own, never an Error: nothing catches it to show a box.
class Cancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw Cancelled();
}

} // namespace quillory
