#include "nativepath.h"

namespace quillory {

QString pathFromNative(const QByteArray& bytes)
{
    QString path;
    path.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const end = p + bytes.size();
    while (p != end) {
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        int length = 0;
        if (*p < 0x80)
            length = 1;
        else if (*p >= 0xC2 && *p <= 0xDF)
            length = 2;
        else if (*p >= 0xE0 && *p <= 0xEF)
            length = 3;
        else if (*p >= 0xF0 && *p <= 0xF4)
            length = 4;
        if (length > end - p)
            length = 0;
        for (int i = 1; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                length = 0;
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (length == 3 && ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0)))
            length = 0;
        if (length == 4 && ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90)))
            length = 0;
        if (length == 0) {
            path.append(QChar(char16_t(0xDC00 + *p)));
            ++p;
        } else {
            path.append(QString::fromUtf8(reinterpret_cast<const char*>(p), length));
            p += length;
        }
    }
    return path;
}

QByteArray nativePath(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        // A lone low surrogate U+DC80..U+DCFF is an escaped byte; a real pair is
        // never split here since its low half follows a high one.
        const bool escaped =
            c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !path[i - 1].isHighSurrogate());
        if (!escaped)
            continue;
        bytes.append(path.mid(run, i - run).toUtf8());
        bytes.append(char(c - 0xDC00));
        run = i + 1;
    }
    bytes.append(path.mid(run).toUtf8());
    return bytes;
}

} // namespace quillory
