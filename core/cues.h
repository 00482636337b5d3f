#pragma once

#include "result.h"

#include <QList>
#include <QStringList>

namespace quillory {

// The shape of subtitle cues: [speech] cue_chars and cue_seconds.
struct CueLimits
{
    int lineChars = 0;  // the longest line; 0 follows the text (see shapeCues)
    int maxSeconds = 7; // the longest a cue stays on screen
};

// A line's length when cue_chars follows the text: mostly CJK, or not.
inline constexpr int kCjkCueLineChars = 16;
inline constexpr int kLatinCueLineChars = 42;

// One subtitle cue: one or two lines, none empty, without control characters.
struct SubtitleCue
{
    double start = 0;
    double end = 0;
    QStringList lines;
};

// The timed pieces as cues people can read, in order. Each cue has at most two
// lines of at most lineChars characters (a grapheme counts one, a CJK character
// as much as a Latin letter; a piece's line length, when it follows the text,
// is kCjkCueLineChars when most of its letters are CJK, else
// kLatinCueLineChars). Lines are broken where a line may break (never inside a
// word of a script written with blanks: a word longer than a line stands alone
// on its line), preferring the ends of sentences and clauses, and balanced in
// length; the piece's own line breaks are kept. A piece that does not fit one
// cue is shared out into cues by the length of their text, each between 1 s and
// maxSeconds where the text allows; the first starts where the piece starts and
// the last ends where it ends, except that a last cue shorter than 1 s goes on
// to 1 s or to the next cue, whichever is sooner. Cues never overlap; every
// character but blanks at line ends appears once, in order; control characters
// are dropped. A piece without words gives no cue.
QList<SubtitleCue> shapeCues(const QList<TimedPiece>& pieces, const CueLimits& limits = {});

} // namespace quillory
