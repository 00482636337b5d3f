#pragma once

#include "nativepath.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <stop_token>

class QIODevice;

namespace quillory {

// A file opened for reading by its name's exact bytes. A regular file is read
// where it lies; a pipe or FIFO is copied first, in fixed steps, to a
// temporary file, up to limit bytes, so that no request waits on a writer and
// an endless stream cannot exhaust memory. A FIFO without a writer reads as
// empty rather than blocking. Any other device (but a terminal) is refused.
class InputFile
{
public:
    // Whether limit holds for regular files too, or only for streams (a
    // recording is read a little at a time, whatever its size).
    enum class Limit { Everything, StreamsOnly };

    // what names the kind of file in messages ("音频文件", "图片文件").
    // Throws Error naming the file and the reason, before reading anything
    // when a regular file is too large, or Cancelled when stop is requested
    // while a stream is read.
    static InputFile open(const QString& path, qint64 limit, const QString& what,
                          std::stop_token stop = {}, Limit scope = Limit::Everything);

    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) noexcept;
    ~InputFile();

    const QString& path() const { return m_path; }
    bool isRegular() const { return m_regular; }
    // The size when opened; a regular file that changes afterwards is read as
    // far as this.
    qint64 size() const { return m_size; }
    // Positioned at the start.
    QIODevice& device() const { return *m_device; }
    // The whole content (a regular file is read now). Throws Error on a short
    // read, naming the file.
    QByteArray readAll();

private:
    InputFile() = default;
    QString m_path;
    QString m_what;
    bool m_regular = false;
    qint64 m_size = 0;
    std::unique_ptr<QIODevice> m_device;
};

} // namespace quillory
