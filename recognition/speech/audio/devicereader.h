#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

struct AVFormatContext;

namespace quillory {

// Reads an opened capture device on a thread of its own, so that whoever
// takes its sound waits with a deadline. FFmpeg's pulse input waits for the
// server without end and heeds no interrupt callback: a suspended source, or a
// pipe source whose writer has gone, would otherwise hold up every stop.
//
// The reader owns the device. Destroyed while the device is stuck in a read,
// it does not wait for it: the device is closed, on the reader's thread, once
// that read returns (a source resumed, unloaded, or the server gone).
class DeviceReader
{
public:
    // Holds at most maxBytes read and not yet taken; beyond that the device
    // is not read (the server keeps what comes meanwhile).
    DeviceReader(AVFormatContext* device, qsizetype maxBytes);
    ~DeviceReader();
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    // Waits at most wait, or until stop is requested, for sound, then appends
    // whatever has been read to out. False once the device has ended or failed
    // and all it read before is taken: error() says how.
    bool take(QByteArray& out, std::chrono::milliseconds wait, const std::stop_token& stop);
    // FFmpeg's code for how the device ended (AVERROR_EOF for a plain end),
    // or 0 while it is read.
    int error() const;

private:
    struct Shared;
    static void run(AVFormatContext* device, qsizetype maxBytes,
                    const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace quillory
