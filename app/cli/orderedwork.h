#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillory {

// Runs work(0) … work(count - 1) on up to `workers` threads, taken in order,
// and hands each result to deliver on the calling thread in the order of the
// indices, as soon as the ones before it are delivered. Once stop is
// requested no more work starts, and what is done but would follow an
// undone one is dropped; it returns when every thread is over.
template <typename Result>
void runInOrder(qsizetype count, int workers, const std::stop_token& stop,
                const std::function<Result(qsizetype)>& work,
                const std::function<void(qsizetype, Result&&)>& deliver)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Result>> results(static_cast<size_t>(count));
    qsizetype next = 0;
    qsizetype finished = 0;
    auto worker = [&] {
        for (;;) {
            qsizetype index;
            {
                std::lock_guard lock(mutex);
                if (next >= count || stop.stop_requested())
                    return;
                index = next++;
            }
            Result result = work(index);
            std::lock_guard lock(mutex);
            results[size_t(index)] = std::move(result);
            ++finished;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> threads;
    for (int i = 0; i < qMin<qsizetype>(workers, count); ++i)
        threads.emplace_back(worker);

    {
        // Registered before the lock is taken: a stop already requested runs
        // the callback right here, and it takes the lock itself.
        std::stop_callback wake(stop, [&] {
            std::lock_guard inner(mutex);
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        for (qsizetype delivered = 0; delivered < count; ++delivered) {
            changed.wait(lock, [&] {
                return results[size_t(delivered)].has_value() ||
                       (stop.stop_requested() && finished == next);
            });
            if (!results[size_t(delivered)])
                break; // stopped: nothing more will come
            Result result = std::move(*results[size_t(delivered)]);
            lock.unlock();
            deliver(delivered, std::move(result));
            lock.lock();
        }
    }
    threads.clear();
}

} // namespace quillory
