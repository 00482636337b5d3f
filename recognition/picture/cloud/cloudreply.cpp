#include "picture/cloud/cloudreply.h"

#include "error.h"
#include "net/jsonreply.h"

#include <QStringView>

namespace quillory {

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The code of the up to four hex digits in [begin, end), or -1 when there are
// none or one of them is not a hex digit.
int hexCode(const char16_t* begin, const char16_t* end)
{
    if (begin == end)
        return -1;
    int code = 0;
    for (const char16_t* p = begin; p != end; ++p) {
        const int digit = hexValue(*p);
        if (digit < 0)
            return -1;
        code = code * 16 + digit;
    }
    return code;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

qsizetype skipBlanks(QStringView text, qsizetype pos)
{
    while (pos < text.size() && isBlank(text[pos].unicode()))
        ++pos;
    return pos;
}

// The character a JSON escape stands for; 0 for a pair that is not one, which
// is then kept as written.
char16_t unescaped(char16_t c)
{
    switch (c) {
    case u'"':
    case u'\\':
    case u'/':
        return c;
    case u'b':
        return u'\b';
    case u'f':
        return u'\f';
    case u'n':
        return u'\n';
    case u'r':
        return u'\r';
    case u't':
        return u'\t';
    default:
        return 0;
    }
}

// Appends the string value starting at pos (just after its opening quote) and
// returns the position after its closing quote. A value holding an escaped
// quote comes out with its escapes turned into the characters they stand for;
// any other value as written, as replies have always been read. An
// unterminated value appends nothing and returns the end of the text.
qsizetype appendString(QStringView text, qsizetype pos, QString& out)
{
    const qsizetype start = pos;
    const qsizetype mark = out.size();
    bool escapedQuote = false;
    qsizetype run = pos;
    while (pos < text.size()) {
        const char16_t c = text[pos].unicode();
        if (c == u'"') {
            if (escapedQuote) {
                out.append(text.sliced(run, pos - run));
            } else {
                out.truncate(mark);
                out.append(text.sliced(start, pos - start));
            }
            return pos + 1;
        }
        if (c != u'\\') {
            ++pos;
            continue;
        }
        out.append(text.sliced(run, pos - run));
        if (pos + 1 >= text.size())
            break;
        const char16_t next = text[pos + 1].unicode();
        escapedQuote = escapedQuote || next == u'"';
        if (const char16_t plain = unescaped(next))
            out.append(QChar(plain));
        else
            out.append(text.sliced(pos, 2));
        pos += 2;
        run = pos;
    }
    out.truncate(mark);
    return text.size();
}

bool isNumberChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u'e' ||
           c == u'E';
}

// Appends the word of the value at pos and returns where the search for the
// next marker goes on: after a string or literal, inside an object or array,
// at the value itself for anything else.
qsizetype appendValue(QStringView text, qsizetype pos, QString& out)
{
    if (pos >= text.size())
        return pos;
    const char16_t c = text[pos].unicode();
    if (c == u'"')
        return appendString(text, pos + 1, out);
    if (c == u'{' || c == u'[')
        return pos + 1;
    if (c == u'-' || (c >= u'0' && c <= u'9')) {
        qsizetype end = pos + 1;
        while (end < text.size() && isNumberChar(text[end].unicode()))
            ++end;
        out.append(text.sliced(pos, end - pos));
        return end;
    }
    for (QStringView literal : {u"true", u"false", u"null"}) {
        if (text.sliced(pos).startsWith(literal)) {
            out.append(literal);
            return pos + literal.size();
        }
    }
    return pos;
}

// The words members' values, cut out of the decoded text in order.
QStringList extractWordList(const QString& decodedReply)
{
    static constexpr QStringView kMarker = u"words\"";
    const QStringView text = decodedReply;
    QStringList words;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = text.indexOf(kMarker, pos);
        if (at < 0)
            break;
        const qsizetype afterName = at + kMarker.size();
        const qsizetype colon = skipBlanks(text, afterName);
        // Only a member name is followed by a colon; a value ending in "words" is not.
        if (colon >= text.size() || text[colon] != u':') {
            pos = afterName;
            continue;
        }
        QString word;
        pos = appendValue(text, skipBlanks(text, colon + 1), word);
        words << word;
    }
    if (words.isEmpty())
        throw Error(kNoWordsMessage);
    return words;
}

} // namespace

QString decodeUnicodeEscapes(const QString& text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    // The output is never longer than the input.
    QString decoded(text.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(decoded.data());

    const char16_t* p = begin;
    while (p != end) {
        if (*p == u'\\' && end - p > 1 && p[1] == u'u') {
            const char16_t* digitsEnd = end - p > 6 ? p + 6 : end;
            const int code = hexCode(p + 2, digitsEnd);
            if (code >= 0) {
                *out++ = static_cast<char16_t>(code);
                p = digitsEnd;
                continue;
            }
        }
        *out++ = *p++;
    }
    decoded.truncate(out - reinterpret_cast<char16_t*>(decoded.data()));
    return decoded;
}

namespace {

std::optional<QRect> placeOf(const JsonDocument& doc, JsonDocument::NodeId words)
{
    const JsonDocument::NodeId location = doc.siblingMember(words, QStringLiteral("location"));
    int values[4] = {};
    const char* const names[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const JsonDocument::NodeId value = doc.memberOf(location, QLatin1String(names[i]));
        if (value == JsonDocument::kNone || doc.kind(value) != JsonDocument::Kind::Number)
            return std::nullopt;
        bool ok = false;
        values[i] = doc.textForm(value).toInt(&ok);
        if (!ok || values[i] < 0)
            return std::nullopt;
    }
    if (values[2] == 0 || values[3] == 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

// The words members that hold text: a null, a number or a structure in a
// words member's place is none (its own words members, if any, come in turn).
std::vector<JsonDocument::NodeId> textMembers(const JsonDocument& doc)
{
    std::vector<JsonDocument::NodeId> members;
    for (const JsonDocument::NodeId node : doc.membersNamed(QStringLiteral("words")))
        if (doc.kind(node) == JsonDocument::Kind::String)
            members.push_back(node);
    if (members.empty())
        throw Error(kNoWordsMessage);
    return members;
}

} // namespace

QList<ResultLine> ocrWordsPlaced(const QString& replyText)
{
    QList<ResultLine> lines;
    JsonDocument doc;
    try {
        doc = JsonDocument::parse(replyText);
    } catch (const Error&) {
        // Not JSON: cut the words out of the text as replies always were.
        for (const QString& word : extractWordList(decodeUnicodeEscapes(replyText)))
            lines.append({word, std::nullopt, std::nullopt});
        return lines;
    }
    for (const JsonDocument::NodeId node : textMembers(doc))
        lines.append({doc.plainText(node), placeOf(doc, node), std::nullopt});
    return lines;
}

QStringList ocrWordLines(const QString& replyText)
{
    QStringList texts;
    for (const ResultLine& line : ocrWordsPlaced(replyText))
        texts << line.text;
    return texts;
}

} // namespace quillory
