#pragma once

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
// make of it.
QByteArray formatResult(const RecognitionResult& result, OutputFormat format);

// Subtitles from timed pieces, UTF-8 with a newline at the end. A piece
// without words gives no cue; cues are numbered from 1 in the order given.
QByteArray toSrt(const QList<TimedPiece>& pieces);
QByteArray toVtt(const QList<TimedPiece>& pieces);

// {"file", "duration", "pieces": [{"start", "end", "text"}], "text"}: seconds
// with three decimals, null where unknown. UTF-8, one line, newline at the end.
QByteArray speechJson(const RecognitionResult& result);

// {"file", "engine", "pages": [{"page", "width", "height", "lines": [{"text",
// "box": [x, y, w, h], "confidence"}]}], "text"}: the text is the pages' texts
// joined with form feeds, as the command line writes them. box and confidence
// are null where absent.
QByteArray pictureJson(const RecognitionResult& result);

} // namespace quillory
