/*
 * Blocks SIGINT and SIGTERM and leaves them to a watcher thread that waits for them. The first one
 * received is recorded and requests a stop on the shared source. Later signals can end the process
 * if exitOnSecondSignal was called. After a SIGTERM with a grace set, the watcher waits with a
 * timeout and exits with 143 when that timeout passes.
 */
#include "signalstop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace quillory {

struct SignalStop::Impl
{
    std::stop_source source;
    std::atomic<int> received{0};
    std::atomic<bool> secondExits{false};
    // A negative value means no grace was set.
    std::atomic<long long> terminateGraceMs{-1};
    sigset_t signals;
    std::jthread watcher;
};

SignalStop::SignalStop() : d(new Impl)
{
    sigemptyset(&d->signals);
    sigaddset(&d->signals, SIGINT);
    sigaddset(&d->signals, SIGTERM);
    // Threads started from now on inherit the mask, so only the watcher takes them.
    pthread_sigmask(SIG_BLOCK, &d->signals, nullptr);
    d->watcher = std::jthread([impl = d](std::stop_token ending) {
        for (;;) {
            int number = 0;
            const long long grace = impl->terminateGraceMs;
            if (impl->received == SIGTERM && grace >= 0) {
                const timespec wait{time_t(grace / 1000), long(grace % 1000) * 1000000L};
                number = sigtimedwait(&impl->signals, nullptr, &wait);
                // EAGAIN means the grace passed with no new signal.
                if (number < 0 && errno == EAGAIN && !ending.stop_requested())
                    ::_exit(128 + SIGTERM);
            } else {
                number = sigwaitinfo(&impl->signals, nullptr);
            }
            // The destructor's wake-up call.
            if (ending.stop_requested())
                return;
            if (number == SIGINT || number == SIGTERM) {
                if (impl->secondExits && impl->received != 0)
                    ::_exit(128 + number);
                int none = 0;
                // Only the first signal number is kept.
                impl->received.compare_exchange_strong(none, number);
                impl->source.request_stop();
            }
        }
    });
}

SignalStop::~SignalStop()
{
    // Woken at once, not at the next tick of a timed wait: every command
    // ends through here.
    d->watcher.request_stop();
    // The stop is requested first, so this wake-up makes the watcher return.
    pthread_kill(d->watcher.native_handle(), SIGTERM);
    d->watcher.join();
    pthread_sigmask(SIG_UNBLOCK, &d->signals, nullptr);
    delete d;
}

std::stop_token SignalStop::token() const
{
    return d->source.get_token();
}

int SignalStop::signal() const
{
    return d->received;
}

void SignalStop::exitOnSecondSignal()
{
    d->secondExits = true;
}

void SignalStop::exitAfterTerminate(std::chrono::milliseconds grace)
{
    d->terminateGraceMs = grace.count();
}

} // namespace quillory
