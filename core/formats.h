#pragma once

#include "cues.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillory {

// How the texts of a document's pages are put together: with a form feed
// before every page after the first (the command line; text.split('\f') gives
// the pages back), or with a blank line (the window). One page is its text.
enum class PageSeparator { FormFeed, BlankLine };

QString joinPages(const QStringList& pageTexts, PageSeparator separator);

// The pages' texts joined; see joinPages.
QString pagesText(const RecognitionResult& result, PageSeparator separator);

// The pieces' texts joined by the result's separator, those without words left out.
QString piecesText(const RecognitionResult& result);

// The text of a result: its pieces' (a recording) or its pages' (a picture).
QString resultText(const RecognitionResult& result, PageSeparator separator);

// What a result can be written as: its text, subtitles (recordings) or JSON.
enum class OutputFormat { Text, Srt, Vtt, Json };

// The result in format, UTF-8: the text with a newline at its end (pages
// separated by form feeds), or what toSrt, toVtt, speechJson or pictureJson
// make of it, the cues within cueLimits.
QByteArray formatResult(const RecognitionResult& result, OutputFormat format,
                        const CueLimits& cueLimits = {});

// Subtitles from timed pieces, the cues shaped by shapeCues, UTF-8 with a
// newline at the end. SRT numbers its cues from 1 and writes "-->" inside a cue
// with a U+2010 hyphen; WebVTT escapes "&", "<" and ">".
QByteArray toSrt(const QList<TimedPiece>& pieces, const CueLimits& limits = {});
QByteArray toVtt(const QList<TimedPiece>& pieces, const CueLimits& limits = {});

// {"file", "duration", "pieces": [{"start", "end", "text"}], "cues": [{"start",
// "end", "text"}], "text"}: the pieces as recognised, the cues as toSrt times
// them (their lines joined by "\n"); seconds with three decimals, null where
// unknown. UTF-8, one line, newline at the end.
QByteArray speechJson(const RecognitionResult& result, const CueLimits& limits = {});

// {"file", "engine", "pages": [{"page", "width", "height", "lines": [{"text",
// "box": [x, y, w, h], "confidence"}], "blocks": [{"type": "paragraph" |
// "list" | "code" | "table" | "vertical", "text", "box", "lines": [indices
// into lines], and for a table "rows": [[cell, ...], ...]} or {"type":
// "barcode", "format", "text", "box"}]}], "text"}: the text is the pages' texts
// joined with form feeds, as the command line writes them. box and confidence
// are null where absent. A page whose text is its own text layer, taken as it
// stands, says "text_layer": true after its blocks; a page that could not be
// read has no lines and its "error" after them.
QByteArray pictureJson(const RecognitionResult& result);

} // namespace quillory
