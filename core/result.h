#pragma once

#include "error.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <algorithm>
#include <memory>
#include <optional>

namespace quillory {

enum class RecognitionKind { Speech, Picture };

// Where one character of a horizontal line lies across the page: the left and
// right edge of its ink, in the page's pixels.
struct GlyphSpan
{
    int left = 0;
    int right = 0;
    bool operator==(const GlyphSpan&) const = default;
};

// One recognised line of a page. box is in the pixels of the page as it was
// read (the rendered page, or the upright picture); confidence runs from 0 to
// 1. Either is absent where the engine does not give it.
struct ResultLine
{
    QString text;
    std::optional<QRect> box;
    std::optional<double> confidence;
    // Where each character of text lies, as the engine read it (the
    // recogniser's frames, Tesseract's symbol boxes): one span per UTF-16
    // unit of text, a surrogate pair's two units sharing one. Empty where the
    // engine does not tell, or for a vertical line.
    QList<GlyphSpan> glyphs;
};

// A part of a page in reading order: what the layout made of some of its
// lines (a paragraph, a list item, lines of code, a table, a vertical column
// of text), or a code decoded from the picture (a QR code, a barcode).
struct ResultBlock
{
    enum class Type { Paragraph, List, Code, Table, Vertical, Barcode };
    Type type = Type::Paragraph;
    QRect box; // in the page's pixels
    // As the page's text holds it: a paragraph's lines joined, code and
    // vertical columns a line each, a table's rows a line each with its cells
    // separated by tabs, a code's payload as decoded.
    QString text;
    QList<int> lines;        // indices into the page's lines
    QList<QStringList> rows; // Table: each row's cells, a merged cell's text in its first
    QString format;          // Barcode: the format as zxing names it ("QRCode", "EAN-13")
    bool binary = false;     // Barcode: a payload that is not text, written as hexadecimal bytes
};

// One page of a picture or document: its size in pixels as read, its lines,
// its text as shown (the blocks' texts, the lines joined as the settings say,
// or a text layer as it stands), and its blocks in reading order.
struct ResultPage
{
    QSize size;
    QList<ResultLine> lines;
    QString text;
    QList<ResultBlock> blocks;
    // Why the page could not be read, when it could not; it then holds no text.
    QString error;
    // The text is the page's own text layer, taken as it stands: nothing on
    // the page was recognised.
    bool textLayer = false;
};

// Where box, in a picture of size, lies once the picture is turned by 180
// degrees.
inline QRect turnedBox(const QRect& box, QSize size)
{
    return QRect(size.width() - box.x() - box.width(), size.height() - box.y() - box.height(),
                 box.width(), box.height());
}

// Whether any code of the page is a payload that is not text (shown as
// hexadecimal bytes).
inline bool hasBinaryCode(const ResultPage& page)
{
    return std::any_of(page.blocks.begin(), page.blocks.end(), [](const ResultBlock& block) {
        return block.type == ResultBlock::Type::Barcode && block.binary;
    });
}

// What the status, the window and the command line say of such a page.
inline const QString kBinaryCodeNote = QStringLiteral("条码的内容不是文字，已按十六进制字节显示。");

// A stretch of a recording and what was said in it, in seconds from its start.
struct TimedPiece
{
    double start = 0;
    double end = 0;
    QString text;
};

// How a recognition ended.
struct RecognitionOutcome
{
    enum class Kind {
        Complete, // read to its end
        Stopped,  // stopped at the person's request: the result holds what was read before
        Failed,   // a failure ended it, or spoiled a part of it: the messages say which
        NoWords,  // read to its end, with nothing in it to read: the messages say so
    };
    // What the person is told, in order: a box of the recognition's own, or
    // (report) an error for the default error report, or (note) a remark on
    // how the text was read or what it holds, which needs no box: the
    // command line prints it, the window says it in its status.
    struct Message
    {
        QString text;
        bool report = false;
        bool note = false;
        bool operator==(const Message&) const = default;
    };

    Kind kind = Kind::Complete;
    QList<Message> messages;
    // Failed before anything was done, because a setting is missing or wrong
    // (a key not set, more cloud pages than allowed): the messages say which.
    bool settingsProblem = false;
    // The setting is a key that is not set: the settings can be opened at the keys.
    bool missingKey = false;

    // Ends the outcome as a failure with message.
    void fail(const QString& message, bool report = false)
    {
        kind = Kind::Failed;
        messages.append({message, report});
    }
    void note(const QString& text) { messages.append({text, false, true}); }
};

// What ends a recognition as Failed with messages of its own: a failure it
// expects (a refused post, a piece the service could not take, missing
// language data) in a box, or one for the default error report, after any
// messages that led to it. Thrown by the recognitions; the session makes it
// the outcome.
class Failure : public Error
{
public:
    explicit Failure(const QString& message, bool report = false)
        : Failure(QList<RecognitionOutcome::Message>{{message, report}})
    {
    }
    // messages in order, the last one the failure's own.
    explicit Failure(QList<RecognitionOutcome::Message> messages)
        : Error(messages.isEmpty() ? QString() : messages.constLast().text),
          m_messages(std::move(messages))
    {
    }
    const QList<RecognitionOutcome::Message>& messages() const { return m_messages; }

private:
    QList<RecognitionOutcome::Message> m_messages;
};

// Ends a recognition as NoWords: it was read to its end, and held nothing to
// read; message says so.
class NoWords : public Failure
{
public:
    explicit NoWords(const QString& message) : Failure(message) {}
};

// What one recognition of one file produced, for the writers in formats.h:
// the one product of a recognition, whatever asked for it.
struct RecognitionResult
{
    RecognitionKind kind = RecognitionKind::Picture;
    QString file;                   // the file as the user named it
    QString engine;                 // "local", "cloud", ...; empty for speech
    QList<ResultPage> pages;        // pictures and documents
    QList<TimedPiece> pieces;       // recordings
    QString pieceSeparator;         // between two pieces' texts: a blank for English
    std::optional<double> duration; // seconds; absent when unknown
    // How many pieces (recordings) or pages (documents) of how many it holds;
    // 0 of 0 when there was nothing to count.
    int done = 0;
    int total = 0;
    RecognitionOutcome outcome;
    // The exact bytes that were read (a picture file, a PDF), kept when the
    // request asked for them, for an output that needs the original (a
    // searchable PDF): page i of pages is page i of that file.
    std::shared_ptr<const QByteArray> source;

    // Whether it holds text to show, however it ended: a recognition that
    // failed before any of it was read holds none, and the text area keeps
    // what it had.
    bool holdsText() const { return !pages.isEmpty() || !pieces.isEmpty(); }
    bool complete() const { return outcome.kind == RecognitionOutcome::Kind::Complete; }
};

} // namespace quillory
