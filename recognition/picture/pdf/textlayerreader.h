#pragma once

#include "error.h"

#include <QString>
#include <chrono>
#include <stop_token>
#include <sys/types.h>

namespace quillory {

// Why a page's text layer could not be had: its reason, for a message that
// names the page.
class TextLayerFailure : public Error
{
public:
    using Error::Error;
};

// Reads the text layers of a PDF in a process of its own (quillory_pdftext),
// one page at a time. Poppler's text extraction cannot be cancelled, and a
// hostile page (a million glyphs drawn on one spot) keeps it busy for hours
// with gigabytes: a page past its time or memory, or a stop, ends that
// process, and the next page starts another. One thread at a time.
class TextLayerReader
{
public:
    struct Limits
    {
        qint64 memoryBytes;                 // the helper's own data, beyond what it starts with
        std::chrono::milliseconds pageTime; // from asking for a page to its last byte
        qint64 textBytes;                   // a page's text, in UTF-8
    };

    // helper: the program; descriptor: the PDF, open for reading, handed over
    // as it is (the helper reads it without moving its offset).
    TextLayerReader(QString helper, int descriptor, const Limits& limits);
    ~TextLayerReader();
    TextLayerReader(const TextLayerReader&) = delete;
    TextLayerReader& operator=(const TextLayerReader&) = delete;

    // Page index's text layer (empty when it has none). Throws
    // TextLayerFailure past the limits or for a page that cannot be had,
    // TextLimitReached (document.h) for text longer than Limits::textBytes,
    // Error when the helper cannot be started, Cancelled once stop is
    // requested.
    QString text(int index, const std::stop_token& stop);

private:
    void start();
    // Ends the helper at once (SIGKILL) and collects it; its exit status.
    int end();
    // The helper's exit status once it has gone by itself.
    int collect();
    [[noreturn]] void failAfterExit(int status);

    QString m_helper;
    int m_descriptor;
    Limits m_limits;
    pid_t m_pid = -1;
    int m_socket = -1;
};

} // namespace quillory
