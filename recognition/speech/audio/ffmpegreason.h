#pragma once

#include <QString>

namespace quillory {

// FFmpeg's reason for an error code as a Chinese message gives it, FFmpeg's
// own words in parentheses: "外部库出错（Generic error in an external
// library）", "FFmpeg 出错（…）" for the rare ones. Reading a file, invalid
// data, an early end and an invalid argument mean that the file is incomplete
// or damaged.
QString ffmpegReason(int code, bool readingFile = false);

} // namespace quillory
