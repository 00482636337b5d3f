/*
 * Turns a recognition result into the bytes that get written: plain text, SRT or WebVTT subtitles,
 * or JSON. The subtitles and the speech JSON's cues both come from shapeCues over the timed
 * pieces, so both agree on cue times. Every time passes through milliseconds, so a timestamp and a
 * JSON decimal round alike. JSON is written by a small writer that appends UTF-8 into one buffer;
 * callers open and close objects and arrays themselves with raw, and key supplies the comma. Page
 * texts reach both the text output and pictureJson's "text" through eachPageText, so the two
 * separate pages with the same form feeds.
 */
#include "formats.h"

#include <cmath>

namespace quillory {

namespace {

// Rounds to the nearest millisecond, half away from zero, and clamps below at 0: 1.2345 s gives
// 1235 ms, and -0.2 s gives 0.
qint64 milliseconds(double seconds)
{
    return std::max<qint64>(0, std::llround(seconds * 1000));
}

// Hours are padded to two digits but never wrapped: 3725.5 s is 3725500 ms, written "01:02:05,500"
// with a comma. 100 hours starts "100:".
QString timestamp(double seconds, QChar decimalSeparator)
{
    const qint64 ms = milliseconds(seconds);
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(decimalSeparator)
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

enum class Subtitles { Srt, Vtt };

// WebVTT needs its "WEBVTT" header and a blank line before the first cue. SRT instead numbers each
// cue, and number counts only those.
QByteArray subtitles(const QList<TimedPiece>& pieces, const CueLimits& limits, Subtitles kind)
{
    const bool vtt = kind == Subtitles::Vtt;
    QString out = vtt ? QStringLiteral("WEBVTT\n\n") : QString();
    int number = 0;
    for (const SubtitleCue& cue : shapeCues(pieces, limits)) {
        // A cue's lines are joined with single newlines, since a blank line would end the cue
        // early.
        QString text = cue.lines.join(u'\n');
        if (vtt) {
            // Cue text is markup: these three would be read as tags or entities
            // (and so no "-->" is left to end the cue).
            text.replace(u'&', QStringLiteral("&amp;"))
                .replace(u'<', QStringLiteral("&lt;"))
                .replace(u'>', QStringLiteral("&gt;"));
        } else {
            // SRT has no escape, and a reader takes any line with "-->" between
            // two times for the start of a cue: a hyphen that looks the same
            // keeps it text.
            text.replace(QStringLiteral("-->"), QStringLiteral("\u2010->"));
            out += QString::number(++number) + u'\n';
        }
        // SRT puts a comma before the milliseconds, and WebVTT a dot.
        const QChar separator = vtt ? u'.' : u',';
        out += timestamp(cue.start, separator) + QStringLiteral(" --> ") +
               timestamp(cue.end, separator) + u'\n' + text + QStringLiteral("\n\n");
    }
    // The whole file is built as one QString and converted to UTF-8 once.
    return out.toUtf8();
}

// Minimal JSON writing, so that seconds keep their three decimals. It writes
// UTF-8 as it goes, so that a document's text is not held again as wide text.
class JsonWriter
{
public:
    // Appends the bytes unchanged: the caller answers for the result being valid JSON.
    JsonWriter& raw(QLatin1StringView text)
    {
        m_out += QByteArrayView(text.data(), text.size());
        return *this;
    }
    JsonWriter& string(QStringView text)
    {
        m_out += '"';
        stringPart(text);
        m_out += '"';
        return *this;
    }
    // A string written in parts: opened and closed with raw("\"").
    void stringPart(QStringView text)
    {
        // ASCII goes out as is, except quote, backslash and the controls. Other characters become
        // UTF-8 or, for a lone surrogate, an escape.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t code = text.at(i).unicode();
            if (code == u'"' || code == u'\\') {
                m_out += '\\';
                m_out += char(code);
            } else if (code == u'\n') {
                m_out += "\\n";
            } else if (code == u'\r') {
                m_out += "\\r";
            } else if (code == u'\t') {
                m_out += "\\t";
            } else if (code < 0x20 || code == 0x7f) {
                escape(code);
            } else if (code < 0x80) {
                m_out += char(code);
            } else if (QChar::isHighSurrogate(code) && i + 1 < text.size() &&
                       text.at(i + 1).isLowSurrogate()) {
                // The pre-increment consumes the low half, so the pair becomes one code point.
                // U+1F600 is written as its four UTF-8 bytes.
                utf8(QChar::surrogateToUcs4(code, text.at(++i).unicode()));
            } else if (QChar::isSurrogate(code)) {
                // A lone surrogate (a file name's byte that is not UTF-8) has
                // no UTF-8 form; as an escape it survives and stays readable.
                escape(code);
            } else {
                utf8(code);
            }
        }
    }
    // Rounds through milliseconds: 1.23456 is written "1.235", and -0.5 is written "0.000". NaN
    // and infinities have no JSON form, so they become null, like an absent value.
    JsonWriter& decimal(std::optional<double> value)
    {
        if (!value || !std::isfinite(*value))
            return raw(QLatin1StringView("null"));
        m_out += QByteArray::number(milliseconds(*value) / 1000.0, 'f', 3);
        return *this;
    }
    JsonWriter& number(qint64 value)
    {
        m_out += QByteArray::number(value);
        return *this;
    }
    JsonWriter& key(QLatin1StringView name)
    {
        // The comma is left out only right after "{". This holds only if every key follows either
        // "{" or a complete value; a key written after "[" would get a stray comma.
        if (!m_out.endsWith('{'))
            m_out += ',';
        m_out += '"';
        m_out += QByteArrayView(name.data(), name.size());
        m_out += "\":";
        return *this;
    }
    QByteArray finish()
    {
        m_out += '\n';
        // Moves the buffer out, so a writer yields its document once.
        return std::move(m_out);
    }

private:
    void escape(char16_t code)
    {
        // Lowercase hexadecimal, padded to four digits.
        m_out += "\\u" + QByteArray::number(int(code), 16).rightJustified(4, '0');
    }
    // Reached only for code points from U+0080 that are not surrogates, so one leading byte and
    // one to three continuation bytes. For example, U+00E9 becomes 0xC3 0xA9.
    void utf8(char32_t code)
    {
        if (code < 0x800) {
            m_out += char(0xc0 | (code >> 6));
        } else {
            if (code < 0x10000) {
                m_out += char(0xe0 | (code >> 12));
            } else {
                m_out += char(0xf0 | (code >> 18));
                m_out += char(0x80 | ((code >> 12) & 0x3f));
            }
            m_out += char(0x80 | ((code >> 6) & 0x3f));
        }
        m_out += char(0x80 | (code & 0x3f));
    }
    QByteArray m_out;
};

// The pages' texts as the command line writes them, form feeds between them,
// one page at a time.
template <typename Write> void eachPageText(const RecognitionResult& result, Write write)
{
    // A form feed goes before each page after the first. No pages write nothing, and one page
    // writes just its text.
    for (qsizetype p = 0; p < result.pages.size(); ++p) {
        if (p > 0)
            write(QStringView(u"\f"));
        write(QStringView(result.pages.at(p).text));
    }
}

} // namespace

QString joinPages(const QStringList& pageTexts, PageSeparator separator)
{
    return pageTexts.join(separator == PageSeparator::FormFeed ? QStringLiteral("\f")
                                                               : QStringLiteral("\n\n"));
}

QString pagesText(const RecognitionResult& result, PageSeparator separator)
{
    QStringList texts;
    for (const ResultPage& page : result.pages)
        texts << page.text;
    return joinPages(texts, separator);
}

// Empty pieces are skipped so the separator never appears twice in a row or at either end.
QString piecesText(const RecognitionResult& result)
{
    QStringList texts;
    for (const TimedPiece& piece : result.pieces)
        if (!piece.text.isEmpty())
            texts << piece.text;
    return texts.join(result.pieceSeparator);
}

QString resultText(const RecognitionResult& result, PageSeparator separator)
{
    return result.kind == RecognitionKind::Speech ? piecesText(result)
                                                  : pagesText(result, separator);
}

// SRT and VTT are made from result.pieces whatever the kind. Text falls through the switch to the
// code below it.
QByteArray formatResult(const RecognitionResult& result, OutputFormat format,
                        const CueLimits& cueLimits)
{
    switch (format) {
    case OutputFormat::Srt:
        return toSrt(result.pieces, cueLimits);
    case OutputFormat::Vtt:
        return toVtt(result.pieces, cueLimits);
    case OutputFormat::Json:
        return result.kind == RecognitionKind::Speech ? speechJson(result, cueLimits)
                                                      : pictureJson(result);
    case OutputFormat::Text:
        break;
    }
    if (result.kind == RecognitionKind::Speech)
        return piecesText(result).toUtf8() + '\n';
    QByteArray text;
    // The UTF-8 is built page by page rather than from one joined QString.
    eachPageText(result, [&](QStringView part) { text += part.toUtf8(); });
    return text + '\n';
}

QByteArray toSrt(const QList<TimedPiece>& pieces, const CueLimits& limits)
{
    return subtitles(pieces, limits, Subtitles::Srt);
}

QByteArray toVtt(const QList<TimedPiece>& pieces, const CueLimits& limits)
{
    return subtitles(pieces, limits, Subtitles::Vtt);
}

QByteArray speechJson(const RecognitionResult& result, const CueLimits& limits)
{
    JsonWriter json;
    json.raw(QLatin1StringView("{")).key(QLatin1StringView("file")).string(result.file);
    json.key(QLatin1StringView("duration")).decimal(result.duration);
    json.key(QLatin1StringView("pieces")).raw(QLatin1StringView("["));
    bool first = true;
    for (const TimedPiece& piece : result.pieces) {
        // std::exchange yields the old flag and clears it, so every element but the first is
        // preceded by a comma.
        if (!std::exchange(first, false))
            json.raw(QLatin1StringView(","));
        json.raw(QLatin1StringView("{")).key(QLatin1StringView("start")).decimal(piece.start);
        json.key(QLatin1StringView("end")).decimal(piece.end);
        json.key(QLatin1StringView("text")).string(piece.text).raw(QLatin1StringView("}"));
    }
    json.raw(QLatin1StringView("]")).key(QLatin1StringView("cues")).raw(QLatin1StringView("["));
    first = true;
    // The cues are shaped again with the same limits toSrt would use, so they match that file's
    // timings.
    for (const SubtitleCue& cue : shapeCues(result.pieces, limits)) {
        if (!std::exchange(first, false))
            json.raw(QLatin1StringView(","));
        json.raw(QLatin1StringView("{")).key(QLatin1StringView("start")).decimal(cue.start);
        json.key(QLatin1StringView("end")).decimal(cue.end);
        json.key(QLatin1StringView("text")).string(cue.lines.join(u'\n'));
        json.raw(QLatin1StringView("}"));
    }
    json.raw(QLatin1StringView("]")).key(QLatin1StringView("text")).string(piecesText(result));
    return json.raw(QLatin1StringView("}")).finish();
}

namespace {

// Writes a box as [x, y, width, height], or null when there is none.
void writeBox(JsonWriter& json, const std::optional<QRect>& box)
{
    if (!box) {
        json.raw(QLatin1StringView("null"));
        return;
    }
    json.raw(QLatin1StringView("["))
        .number(box->x())
        .raw(QLatin1StringView(","))
        .number(box->y())
        .raw(QLatin1StringView(","))
        .number(box->width())
        .raw(QLatin1StringView(","))
        .number(box->height())
        .raw(QLatin1StringView("]"));
}

// Barcode leaves the switch and shares the final return with any value outside the enum.
QLatin1StringView blockTypeName(ResultBlock::Type type)
{
    switch (type) {
    case ResultBlock::Type::Paragraph:
        return QLatin1StringView("paragraph");
    case ResultBlock::Type::List:
        return QLatin1StringView("list");
    case ResultBlock::Type::Code:
        return QLatin1StringView("code");
    case ResultBlock::Type::Table:
        return QLatin1StringView("table");
    case ResultBlock::Type::Vertical:
        return QLatin1StringView("vertical");
    case ResultBlock::Type::Barcode:
        break;
    }
    return QLatin1StringView("barcode");
}

// A page's blocks in reading order: a code as its format, text and box; any
// other block with its box, text and lines (indices into the page's lines),
// a table with its rows of cells too.
void writeBlocks(JsonWriter& json, const QList<ResultBlock>& blocks)
{
    json.raw(QLatin1StringView("["));
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const ResultBlock& block = blocks.at(b);
        if (b > 0)
            json.raw(QLatin1StringView(","));
        json.raw(QLatin1StringView("{"))
            .key(QLatin1StringView("type"))
            .string(QString(blockTypeName(block.type)));
        // Only a code has a format, and only the other block types carry line indices.
        if (block.type == ResultBlock::Type::Barcode)
            json.key(QLatin1StringView("format")).string(block.format);
        json.key(QLatin1StringView("text")).string(block.text);
        json.key(QLatin1StringView("box"));
        // A null QRect (zero width and height, as a default box is) is written as null rather than
        // [0,0,0,0].
        writeBox(json, block.box.isNull() ? std::nullopt : std::optional(block.box));
        if (block.type != ResultBlock::Type::Barcode) {
            json.key(QLatin1StringView("lines")).raw(QLatin1StringView("["));
            for (qsizetype l = 0; l < block.lines.size(); ++l) {
                if (l > 0)
                    json.raw(QLatin1StringView(","));
                json.number(block.lines.at(l));
            }
            json.raw(QLatin1StringView("]"));
        }
        if (block.type == ResultBlock::Type::Table) {
            json.key(QLatin1StringView("rows")).raw(QLatin1StringView("["));
            for (qsizetype r = 0; r < block.rows.size(); ++r) {
                if (r > 0)
                    json.raw(QLatin1StringView(","));
                json.raw(QLatin1StringView("["));
                for (qsizetype c = 0; c < block.rows.at(r).size(); ++c) {
                    if (c > 0)
                        json.raw(QLatin1StringView(","));
                    json.string(block.rows.at(r).at(c));
                }
                json.raw(QLatin1StringView("]"));
            }
            json.raw(QLatin1StringView("]"));
        }
        json.raw(QLatin1StringView("}"));
    }
    json.raw(QLatin1StringView("]"));
}

} // namespace

QByteArray pictureJson(const RecognitionResult& result)
{
    JsonWriter json;
    json.raw(QLatin1StringView("{")).key(QLatin1StringView("file")).string(result.file);
    json.key(QLatin1StringView("engine")).string(result.engine);
    json.key(QLatin1StringView("pages")).raw(QLatin1StringView("["));
    for (qsizetype p = 0; p < result.pages.size(); ++p) {
        const ResultPage& page = result.pages.at(p);
        if (p > 0)
            json.raw(QLatin1StringView(","));
        // Pages are numbered from 1 in the output, while p counts from 0.
        json.raw(QLatin1StringView("{")).key(QLatin1StringView("page")).number(p + 1);
        json.key(QLatin1StringView("width")).number(page.size.width());
        json.key(QLatin1StringView("height")).number(page.size.height());
        json.key(QLatin1StringView("lines")).raw(QLatin1StringView("["));
        const QList<ResultLine>& lines = page.lines;
        for (qsizetype l = 0; l < lines.size(); ++l) {
            const ResultLine& line = lines.at(l);
            if (l > 0)
                json.raw(QLatin1StringView(","));
            json.raw(QLatin1StringView("{")).key(QLatin1StringView("text")).string(line.text);
            json.key(QLatin1StringView("box"));
            writeBox(json, line.box);
            json.key(QLatin1StringView("confidence")).decimal(line.confidence);
            json.raw(QLatin1StringView("}"));
        }
        json.raw(QLatin1StringView("]")).key(QLatin1StringView("blocks"));
        writeBlocks(json, page.blocks);
        // Both keys appear only when they apply: text_layer when it is true, error when it is not
        // empty.
        if (page.textLayer)
            json.key(QLatin1StringView("text_layer")).raw(QLatin1StringView("true"));
        if (!page.error.isEmpty())
            json.key(QLatin1StringView("error")).string(page.error);
        json.raw(QLatin1StringView("}"));
    }
    // The "text" string is opened with a raw quote so each page can be escaped straight into the
    // buffer by stringPart. It is then closed with "\"}", which also ends the object.
    json.raw(QLatin1StringView("]")).key(QLatin1StringView("text")).raw(QLatin1StringView("\""));
    eachPageText(result, [&](QStringView part) { json.stringPart(part); });
    return json.raw(QLatin1StringView("\"}")).finish();
}

} // namespace quillory
