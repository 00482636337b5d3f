#pragma once

// The one percent-encoder: query values, signed paths and form bodies differ
// only in which bytes they keep and in how a blank is written.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstring>

namespace quillory {

class PercentEncoder
{
public:
    // Letters and digits are always kept; alsoKept adds more bytes. With
    // blankAsPlus a blank becomes "+", otherwise "%20".
    constexpr PercentEncoder(const char* alsoKept, bool blankAsPlus) : m_blankAsPlus(blankAsPlus)
    {
        for (int c = 0; c < 256; ++c)
            m_kept[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (const char* p = alsoKept; *p; ++p)
            m_kept[static_cast<unsigned char>(*p)] = true;
    }

    qsizetype encodedSize(QByteArrayView bytes) const
    {
        qsizetype size = 0;
        for (const char c : bytes)
            size += (keeps(c) || (m_blankAsPlus && c == ' ')) ? 1 : 3;
        return size;
    }

    // Writes the encoded bytes at out, which has room for encodedSize(bytes),
    // and returns the end of what was written.
    char* encodeInto(QByteArrayView bytes, char* out) const
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const char* from = bytes.begin();
        const char* const to = bytes.end();
        while (from != to) {
            // Base64 text is long runs of kept bytes: copy them whole.
            const char* run = from;
            while (run != to && keeps(*run))
                ++run;
            std::memcpy(out, from, size_t(run - from));
            out += run - from;
            if (run == to)
                break;
            const auto c = static_cast<unsigned char>(*run);
            if (m_blankAsPlus && c == ' ') {
                *out++ = '+';
            } else {
                *out++ = '%';
                *out++ = kHex[c >> 4];
                *out++ = kHex[c & 15];
            }
            from = run + 1;
        }
        return out;
    }

    QByteArray encode(QByteArrayView bytes) const
    {
        QByteArray out(encodedSize(bytes), Qt::Uninitialized);
        encodeInto(bytes, out.data());
        return out;
    }

private:
    bool keeps(char c) const { return m_kept[static_cast<unsigned char>(c)]; }

    std::array<bool, 256> m_kept{};
    bool m_blankAsPlus;
};

// RFC 3986's unreserved set: query values and the signer's canonical forms.
inline constexpr PercentEncoder kUriEncoder("-._~", false);
// The same, keeping "/" between path segments.
inline constexpr PercentEncoder kUriPathEncoder("-._~/", false);
// HTML forms: "*" kept, "~" encoded, a blank as "+".
inline constexpr PercentEncoder kFormEncoder("*-._", true);

// A value for a URL query: everything but A-Z a-z 0-9 - . _ ~ becomes %XX
// (upper case) of its UTF-8 bytes, so no value can change the shape of the
// URL it goes into.
inline QString percentEncode(const QString& value)
{
    return QString::fromLatin1(kUriEncoder.encode(value.toUtf8()));
}

} // namespace quillory
