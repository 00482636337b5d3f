#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace quillory {

// One recognised line of a page. box is in the pixels of the page as it was
// read (the rendered page, or the upright picture); confidence runs from 0 to
// 1. Either is absent where the engine does not give it.
struct ResultLine
{
    QString text;
    std::optional<QRect> box;
    std::optional<double> confidence;
};

// One page of a picture or document: its size in pixels as read, its lines,
// and its text as shown (the lines joined as the settings say, or a text
// layer as it stands).
struct ResultPage
{
    QSize size;
    QList<ResultLine> lines;
    QString text;
};

// A stretch of a recording and what was said in it, in seconds from its start.
struct TimedPiece
{
    double start = 0;
    double end = 0;
    QString text;
};

// What one recognition of one file produced, for the writers in formats.h.
struct RecognitionResult
{
    QString file;   // the file as the user named it
    QString engine; // "local", "cloud", ...; empty for speech
    // The whole text: the pieces' texts joined as the speech recognition
    // joins them. Pictures leave it empty: their text comes from the pages.
    QString text;
    QList<ResultPage> pages;        // pictures
    QList<TimedPiece> pieces;       // recordings
    std::optional<double> duration; // seconds; absent when unknown
};

} // namespace quillory
