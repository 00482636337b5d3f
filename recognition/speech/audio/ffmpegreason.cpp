/*
 * Turns an FFmpeg error code into a Chinese message with FFmpeg's own description in parentheses.
 * The message comes from a fixed table, with a generic message for any other code.
 */
#include "speech/audio/ffmpegreason.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace quillory {

QString ffmpegReason(int code, bool readingFile)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no description for the code, so only the number is shown.
    if (av_strerror(code, text, sizeof text) < 0)
        return QStringLiteral("错误码 %1").arg(code);
    const QString own = QString::fromUtf8(text);
    const bool damaged =
        code == AVERROR_INVALIDDATA || code == AVERROR_EOF || code == AVERROR(EINVAL);
    // This is checked before the table, so while reading a file these three codes read as damage
    // rather than as their own table entries.
    if (readingFile && damaged)
        return QStringLiteral("文件不完整或已损坏（%1）").arg(own);
    static const struct
    {
        int code;
        const char16_t* chinese;
    } kReasons[] = {
        {AVERROR_DECODER_NOT_FOUND, u"没有能解码这种音频的解码器"},
        {AVERROR(ENOMEM), u"内存不足"},
        {AVERROR_EXTERNAL, u"外部库出错"},
        {AVERROR(EIO), u"读写出错"},
        {AVERROR(ENOENT), u"不存在"},
        {AVERROR(EACCES), u"没有权限"},
        {AVERROR(ECONNREFUSED), u"连接被拒绝"},
        {AVERROR(ETIMEDOUT), u"超时"},
        {AVERROR(EINVAL), u"参数无效"},
        {AVERROR_INVALIDDATA, u"数据无效"},
        {AVERROR_EOF, u"数据已到结尾"},
    };
    for (const auto& reason : kReasons)
        if (code == reason.code)
            return QString::fromUtf16(reason.chinese) + u'（' + own + u'）';
    return QStringLiteral("FFmpeg 出错（%1）").arg(own);
}

} // namespace quillory
