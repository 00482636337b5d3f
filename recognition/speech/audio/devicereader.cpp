/*
 * A background thread reads packets from an opened capture device into a shared buffer, and take
 * hands that sound to the caller within a deadline. The thread and the reader hold one Shared
 * block through shared_ptr, guarded by its mutex. A single condition variable signals each change:
 * sound added or taken, an error, the reader leaving, the device closed. The thread stops reading
 * while maxBytes lie untaken, and on leaving or failure it frees the packet and closes the device
 * itself before marking it closed.
 */
#include "speech/audio/devicereader.h"

#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quillory {

namespace {

// How long a reader's end waits for the device to close with it; a device
// that is read normally returns within one fragment (50 ms).
constexpr auto kCloseWait = std::chrono::milliseconds(300);
// Pause after EAGAIN before reading again, so that a device with nothing ready is not polled in a
// tight loop.
constexpr auto kRetryWait = std::chrono::milliseconds(10);

} // namespace

struct DeviceReader::Shared
{
    std::mutex mutex;
    // The _any variant is needed because take waits with a stop_token, which
    // std::condition_variable cannot do.
    std::condition_variable_any changed;
    QByteArray sound;  // read, not yet taken
    int error = 0;     // how the device ended
    bool left = false; // no one takes any more
    // Set by the thread only after the device is closed; the destructor joins only once it sees
    // this.
    bool closed = false;
};

DeviceReader::DeviceReader(AVFormatContext* device, qsizetype maxBytes)
    : m_shared(std::make_shared<Shared>())
{
    try {
        m_thread =
            std::thread([device, maxBytes, shared = m_shared] { run(device, maxBytes, shared); });
    } catch (...) {
        // Without a thread, nothing else would close the device, which the reader owns.
        avformat_close_input(&device);
        throw;
    }
}

DeviceReader::~DeviceReader()
{
    bool closed = false;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->left = true;
        m_shared->changed.notify_all();
        closed = m_shared->changed.wait_for(lock, kCloseWait, [&] { return m_shared->closed; });
    }
    if (closed)
        m_thread.join();
    else
        m_thread.detach(); // it holds its own share of what it touches
}

bool DeviceReader::take(QByteArray& out, std::chrono::milliseconds wait,
                        const std::stop_token& stop)
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait_for(lock, stop, wait,
                               [&] { return !m_shared->sound.isEmpty() || m_shared->error; });
    // Sound read before an error is still handed over; false comes only once all of it is taken. A
    // timeout or stop with no sound and no error gives true and appends nothing.
    if (m_shared->sound.isEmpty())
        return m_shared->error == 0;
    out.append(m_shared->sound);
    m_shared->sound.clear();
    // Wakes the thread if it was waiting on a full buffer.
    m_shared->changed.notify_all(); // room again
    return true;
}

int DeviceReader::error() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->error;
}

void DeviceReader::run(AVFormatContext* device, qsizetype maxBytes,
                       const std::shared_ptr<Shared>& shared)
{
    AVPacket* packet = av_packet_alloc();
    int error = packet ? 0 : AVERROR(ENOMEM);
    if (error) {
        std::lock_guard lock(shared->mutex);
        shared->error = error;
    }
    while (error == 0) {
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock,
                                 [&] { return shared->left || shared->sound.size() < maxBytes; });
            if (shared->left)
                break;
        }
        const int result = av_read_frame(device, packet);
        if (result == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(kRetryWait);
            continue;
        }
        // The lock is taken only after av_read_frame returns, so a blocked read never holds up
        // take or the destructor.
        std::lock_guard lock(shared->mutex);
        if (result < 0) {
            error = result;
            // Any negative result, AVERROR_EOF included, ends the loop; take and error() report
            // it.
            shared->error = result;
        } else {
            shared->sound.append(reinterpret_cast<const char*>(packet->data), packet->size);
            av_packet_unref(packet);
        }
        shared->changed.notify_all();
    }
    av_packet_free(&packet);
    avformat_close_input(&device);
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
    shared->changed.notify_all();
}

} // namespace quillory
