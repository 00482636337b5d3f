#include "cues.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace quillory {

namespace {

// Where a line or a cue may end, from the worst place to the best: between
// two characters (which may split a CJK word), at a blank, after a clause,
// after a sentence, at a line break of the text.
enum class Break { Inside, Blank, Clause, Sentence, Mandatory };

// Costs of the choices, weighed against each other: a cue more, a cue fuller
// than its neighbours, an end away from punctuation, unbalanced lines, and,
// far heavier, a cue outside its time limits.
constexpr double kCueCost = 1000;
constexpr double kFillCost = 1000;
constexpr double kImbalanceCost = 400; // a line's width of difference between the lines
constexpr double kOverTimeCost = 1e6;  // a cue, and again a second
constexpr double kUnderTimeCost = 1e5; // a cue, and again a second
constexpr double kMinSeconds = 1;
constexpr double kSlack = 1e-9; // seconds a limit may be missed by in the arithmetic

// What ending a cue, or a cue's first line, costs at each kind of stop, in
// the order of Break.
struct BreakCost
{
    double cueEnd;
    double lineEnd;
};
constexpr BreakCost kBreakCosts[] = {{600, 250}, {500, 150}, {200, 50}, {0, 0}, {0, 0}};

char32_t codeAt(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    return c.unicode();
}

// The start of the code point that ends at i.
qsizetype codeStartBefore(const QString& text, qsizetype i)
{
    if (i >= 2 && text.at(i - 1).isLowSurrogate() && text.at(i - 2).isHighSurrogate())
        return i - 2;
    return i - 1;
}

bool isCjkLetter(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return true;
    default:
        // The kana marks and the prolonged sound mark are of no one script.
        return c >= 0x3040 && c <= 0x30FF;
    }
}

// Ideographic punctuation and the full-width forms.
bool isCjkPunctuation(char32_t c)
{
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF65);
}

bool isCjk(char32_t c)
{
    return isCjkLetter(c) || isCjkPunctuation(c);
}

// A letter, digit or mark of a script that separates its words by blanks.
bool isWordCharacter(char32_t c)
{
    return !isCjk(c) && (QChar::isLetterOrNumber(c) || QChar::isMark(c));
}

bool isBlank(char32_t c)
{
    return QChar::isSpace(c);
}

bool isOpening(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Punctuation_Open || category == QChar::Punctuation_InitialQuote;
}

bool isClosing(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Punctuation_Close || category == QChar::Punctuation_FinalQuote ||
           c == u'"' || c == u'\'';
}

std::optional<Break> punctuationLevel(char32_t c)
{
    static const QString sentence = QStringLiteral("。．！？!?….‼⁇⁈⁉");
    static const QString clause = QStringLiteral("，、,;；:：—–～");
    if (c <= 0xFFFF && sentence.contains(QChar(char16_t(c))))
        return Break::Sentence;
    if (c <= 0xFFFF && clause.contains(QChar(char16_t(c))))
        return Break::Clause;
    return std::nullopt;
}

// Line breaks become "\n", tabs blanks; the other C0 controls and DEL go, as
// no subtitle reader takes them.
QString cleaned(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\r' || code == u'\n' || code == u'\v' || code == u'\f' || code == 0x85 ||
            code == 0x2028 || code == 0x2029)
            out += u'\n';
        else if (code == u'\t')
            out += u' ';
        else if (code >= 0x20 && code != 0x7F)
            out += c;
    }
    return out.trimmed();
}

int lineCharsFor(const QString& text, int setting)
{
    if (setting > 0)
        return setting;
    qsizetype cjk = 0;
    qsizetype other = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = codeAt(text, i);
        if (c > 0xFFFF)
            ++i;
        if (isCjk(c) && !isBlank(c))
            ++cjk;
        else if (QChar::isLetterOrNumber(c))
            ++other;
    }
    return cjk >= other ? kCjkCueLineChars : kLatinCueLineChars;
}

// A place where a line may end: text before `at` (less its blanks at the end,
// up to lineEnd) goes on one line, text from `at` on the next.
struct Stop
{
    qsizetype at = 0;
    qsizetype lineEnd = 0;
    Break level = Break::Inside;
};

// Whether the line breaker's opportunity at `at` would split a word: a letter
// or digit on either side, or a hyphen, apostrophe, point or slash between two.
bool splitsWord(const QString& text, qsizetype at)
{
    const qsizetype before = codeStartBefore(text, at);
    const char32_t previous = codeAt(text, before);
    const char32_t next = codeAt(text, at);
    if (!isWordCharacter(next) || isBlank(previous) || isCjk(previous))
        return false;
    if (isWordCharacter(previous))
        return true;
    return before > 0 && isWordCharacter(codeAt(text, codeStartBefore(text, before)));
}

// Breaks the line breaker misses beside CJK text, where quotes and Latin
// punctuation would glue a CJK character to its neighbours: on either side of
// a CJK character, after punctuation that follows one and before opening
// punctuation that comes before one; never before closing punctuation, nor
// after opening.
bool cjkBreak(const QString& text, qsizetype at)
{
    const char32_t previous = codeAt(text, codeStartBefore(text, at));
    const char32_t next = codeAt(text, at);
    if (isOpening(previous) || isClosing(next) || isBlank(next) || QChar::isMark(next) ||
        QChar::category(next) == QChar::Punctuation_Other)
        return false;
    if (isCjkLetter(previous) || isCjkLetter(next) || isCjkPunctuation(previous))
        return true;
    qsizetype back = at;
    while (back > 0 && QChar::isPunct(codeAt(text, codeStartBefore(text, back))))
        back = codeStartBefore(text, back);
    if (back < at && back > 0 && isCjk(codeAt(text, codeStartBefore(text, back))))
        return true;
    qsizetype ahead = at;
    while (ahead < text.size() && isOpening(codeAt(text, ahead)))
        ahead += codeAt(text, ahead) > 0xFFFF ? 2 : 1;
    return ahead > at && ahead < text.size() && isCjk(codeAt(text, ahead));
}

// Every place in text where a line may end, and its end: 0 and text.size()
// first and last.
std::vector<Stop> stopsOf(const QString& text)
{
    std::vector<Stop> stops{{0, 0, Break::Inside}};
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < text.size();
         at = graphemes.toNextBoundary()) {
        lines.setPosition(at);
        const bool mandatory = text.at(at - 1) == u'\n';
        const bool opportunity = lines.isAtBoundary() && lines.boundaryReasons().testFlag(
                                                             QTextBoundaryFinder::BreakOpportunity);
        if (!mandatory && !(opportunity && !splitsWord(text, at)) && !cjkBreak(text, at))
            continue;
        // The blanks go to the end of the line before.
        qsizetype start = at;
        while (start < text.size() && isBlank(text.at(start).unicode()))
            ++start;
        qsizetype end = at;
        while (end > 0 && isBlank(text.at(end - 1).unicode()))
            --end;
        if (start == text.size() || end == 0)
            continue;
        Break level = start > end ? Break::Blank : Break::Inside;
        if (text.mid(end, start - end).contains(u'\n')) {
            level = Break::Mandatory;
        } else {
            qsizetype mark = end;
            while (mark > 0 && isClosing(codeAt(text, codeStartBefore(text, mark))))
                mark = codeStartBefore(text, mark);
            if (mark > 0)
                level = punctuationLevel(codeAt(text, codeStartBefore(text, mark))).value_or(level);
        }
        if (stops.back().at == start) {
            stops.back().level = std::max(stops.back().level, level);
            continue;
        }
        stops.push_back({start, end, level});
    }
    stops.push_back({text.size(), text.size(), Break::Inside});
    return stops;
}

// Graphemes that are not blanks: what a cue's share of its piece's time goes by.
int weightOf(const QString& text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int weight = 0;
    for (qsizetype from = 0, to = graphemes.toNextBoundary(); to > 0;
         from = to, to = graphemes.toNextBoundary())
        weight += isBlank(text.at(from).unicode()) ? 0 : 1;
    return weight;
}

// A text far longer than any piece of speech (a reply gone wrong) is shaped a
// part at a time, so that time and memory stay in proportion to it; each part
// ends at the best place to end a cue in the last half of kPartChars.
constexpr qsizetype kPartChars = 4096;

// How good a place between two characters is to end a part: not at all
// (-1) inside a character or before a mark, then anywhere, between CJK
// letters, at a blank, after a sentence, at a line break.
int cutScore(QChar previous, QChar next)
{
    if (next.isLowSurrogate() || next.isMark())
        return -1;
    if (previous == u'\n')
        return 4;
    if (punctuationLevel(previous.unicode()) == Break::Sentence && !isClosing(next.unicode()))
        return 3;
    if (isBlank(previous.unicode()))
        return 2;
    return isCjkLetter(previous.unicode()) && isCjkLetter(next.unicode()) ? 1 : 0;
}

QStringList partsOf(const QString& text)
{
    QStringList parts;
    qsizetype from = 0;
    while (text.size() - from > kPartChars) {
        qsizetype cut = from + kPartChars;
        int best = -1;
        for (qsizetype at = from + kPartChars; at > from + kPartChars / 2; --at) {
            const int score = cutScore(text.at(at - 1), text.at(at));
            if (score > best) {
                best = score;
                cut = at;
            }
        }
        if (text.at(cut).isLowSurrogate()) // marks all along: keep the character whole at least
            ++cut;
        parts << text.mid(from, cut - from).trimmed();
        from = cut;
    }
    parts << text.mid(from).trimmed();
    parts.removeAll(QString());
    return parts;
}

// One piece's text laid out in cues: a shortest path through the stops, each
// step a cue of one or two lines.
class PieceShaper
{
public:
    // A cue's stretch of the text, from stop to stop, and where its second line
    // starts.
    struct Span
    {
        size_t from = 0;
        size_t to = 0;
        std::optional<size_t> split;
    };

    PieceShaper(const QString& text, int lineChars)
        : m_text(text), m_lineChars(lineChars), m_stops(stopsOf(text))
    {
        m_graphemes.assign(size_t(text.size()) + 1, 0);
        m_weight.assign(size_t(text.size()) + 1, 0);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        qsizetype from = 0;
        for (qsizetype to = graphemes.toNextBoundary(); to > 0; to = graphemes.toNextBoundary()) {
            const int count = m_graphemes[size_t(from)];
            const int weight = m_weight[size_t(from)];
            for (qsizetype i = from + 1; i < to; ++i) {
                m_graphemes[size_t(i)] = count;
                m_weight[size_t(i)] = weight;
            }
            m_graphemes[size_t(to)] = count + 1;
            m_weight[size_t(to)] = weight + (isBlank(text.at(from).unicode()) ? 0 : 1);
            from = to;
        }
        const size_t count = m_stops.size();
        m_mandatoryBefore.assign(count + 1, 0);
        for (size_t i = 0; i < count; ++i)
            m_mandatoryBefore[i + 1] =
                m_mandatoryBefore[i] + (m_stops[i].level == Break::Mandatory ? 1 : 0);
        for (size_t level = 0; level < kLevels; ++level) {
            m_previous[level].assign(count, kNone);
            m_next[level].assign(count + 1, kNone);
            for (size_t i = 0; i < count; ++i)
                m_previous[level][i] = size_t(m_stops[i].level) == level ? i
                                       : i > 0                           ? m_previous[level][i - 1]
                                                                         : kNone;
            for (size_t i = count; i-- > 0;)
                m_next[level][i] = size_t(m_stops[i].level) == level ? i : m_next[level][i + 1];
        }
    }

    std::vector<Span> spans(double seconds, int maxSeconds) const
    {
        const size_t last = m_stops.size() - 1;
        const double total = m_weight.back();
        const double minSeconds = std::min(kMinSeconds, seconds);
        // Where even a single character would stay longer, no split keeps
        // the limit, and splitting only scatters the words.
        const double limit = seconds > maxSeconds * total ? std::numeric_limits<double>::infinity()
                                                          : double(maxSeconds);
        std::vector<double> best(last + 1, std::numeric_limits<double>::infinity());
        std::vector<Span> chosen(last + 1);
        best[0] = 0;
        for (size_t from = 0; from < last; ++from) {
            // The first stop whose line before is at least as long as the line
            // after: it only moves on as the cue grows.
            size_t middle = from + 1;
            for (size_t to = from + 1; to <= last; ++to) {
                while (middle < to && length(from, middle) < length(middle, to))
                    ++middle;
                Span span{from, to, std::nullopt};
                const std::optional<double> layout = layoutCost(span, middle);
                // A stretch that needs three lines only grows.
                if (!layout)
                    break;
                const double fill = length(from, to) / (2.0 * m_lineChars);
                double cost = best[from] + kCueCost + kFillCost * fill * fill + *layout;
                if (to < last)
                    cost += kBreakCosts[size_t(m_stops[to].level)].cueEnd;
                const double shown = seconds * (weightAt(to) - weightAt(from)) / total;
                // Time limits come first where they can be kept at all.
                if (shown > limit + kSlack)
                    cost += kOverTimeCost * (1 + shown - limit);
                if (shown < minSeconds - kSlack)
                    cost += kUnderTimeCost * (1 + minSeconds - shown);
                if (cost < best[to]) {
                    best[to] = cost;
                    chosen[to] = span;
                }
            }
        }
        std::vector<Span> result;
        for (size_t at = last; at > 0; at = chosen[at].from)
            result.push_back(chosen[at]);
        std::reverse(result.begin(), result.end());
        return result;
    }

    QStringList lines(const Span& span) const
    {
        if (!span.split)
            return {line(span.from, span.to)};
        return {line(span.from, *span.split), line(*span.split, span.to)};
    }

    // The share of the text's weight before stop.
    double share(size_t stop) const { return double(weightAt(stop)) / m_weight.back(); }

private:
    static constexpr size_t kLevels = size_t(Break::Mandatory) + 1;
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    QString line(size_t from, size_t to) const
    {
        const qsizetype start = m_stops[from].at;
        return m_text.mid(start, m_stops[to].lineEnd - start);
    }

    int length(size_t from, size_t to) const
    {
        return m_graphemes[size_t(m_stops[to].lineEnd)] - m_graphemes[size_t(m_stops[from].at)];
    }

    int weightAt(size_t stop) const { return m_weight[size_t(m_stops[stop].at)]; }

    int mandatoryWithin(size_t from, size_t to) const
    {
        return m_mandatoryBefore[to] - m_mandatoryBefore[from + 1];
    }

    // One line: within the width, or a word that no line holds on its own.
    bool fits(size_t from, size_t to) const
    {
        return mandatoryWithin(from, to) == 0 &&
               (to == from + 1 || length(from, to) <= m_lineChars);
    }

    // The cost of the best one or two lines for the span, setting its split;
    // none when it needs more lines. For each kind of stop the best second
    // line starts at the one nearest the middle, on one side or the other.
    std::optional<double> layoutCost(Span& span, size_t middle) const
    {
        const size_t from = span.from;
        const size_t to = span.to;
        const int mandatory = mandatoryWithin(from, to);
        if (mandatory == 0 && fits(from, to))
            return 0.0;
        if (mandatory > 1 || to < from + 2)
            return std::nullopt;
        size_t candidates[2 * kLevels + 2] = {from + 1, to - 1};
        size_t count = 2;
        if (mandatory == 1) {
            // The text's own line break is where the second line starts.
            candidates[0] = candidates[1] = m_previous[size_t(Break::Mandatory)][to - 1];
        } else {
            for (size_t level = 0; level < size_t(Break::Mandatory); ++level) {
                candidates[count++] = m_previous[level][middle - 1];
                candidates[count++] = m_next[level][middle];
            }
        }
        std::optional<double> best;
        for (size_t i = 0; i < count; ++i) {
            const size_t at = candidates[i];
            if (at == kNone || at <= from || at >= to || !fits(from, at) || !fits(at, to))
                continue;
            const double cost =
                kBreakCosts[size_t(m_stops[at].level)].lineEnd +
                kImbalanceCost * std::abs(length(from, at) - length(at, to)) / m_lineChars;
            if (!best || cost < *best) {
                best = cost;
                span.split = at;
            }
        }
        return best;
    }

    const QString& m_text;
    int m_lineChars;
    std::vector<Stop> m_stops;
    std::vector<int> m_graphemes; // graphemes before each index of the text
    std::vector<int> m_weight;    // graphemes that are not blanks before each index
    std::vector<int> m_mandatoryBefore;
    // For each kind of stop, the nearest stop of that kind at or before, and
    // at or after, each stop.
    std::array<std::vector<size_t>, kLevels> m_previous;
    std::array<std::vector<size_t>, kLevels> m_next;
};

} // namespace

QList<SubtitleCue> shapeCues(const QList<TimedPiece>& pieces, const CueLimits& limits)
{
    const int maxSeconds = std::max(limits.maxSeconds, 1);
    QList<SubtitleCue> cues;
    QList<qsizetype> pieceEnds; // the index of each piece's last cue
    for (const TimedPiece& piece : pieces) {
        const QString text = cleaned(piece.text);
        if (text.isEmpty())
            continue;
        const int lineChars = lineCharsFor(text, limits.lineChars);
        const double seconds = piece.end > piece.start ? piece.end - piece.start : 0.0;
        const QStringList parts = partsOf(text);
        std::vector<int> weights;
        int total = 0;
        for (const QString& part : parts)
            total += weights.emplace_back(weightOf(part));
        total = std::max(total, 1);
        int before = 0;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const double start = piece.start + seconds * before / total;
            before += weights[size_t(p)];
            const double end =
                p + 1 == parts.size() ? piece.end : piece.start + seconds * before / total;
            const PieceShaper shaper(parts[p], lineChars);
            const auto spans = shaper.spans(end - start, maxSeconds);
            for (size_t i = 0; i < spans.size(); ++i) {
                SubtitleCue cue;
                cue.start = i == 0 ? start : cues.back().end;
                cue.end =
                    i + 1 == spans.size() ? end : start + (end - start) * shaper.share(spans[i].to);
                // Pieces out of order or overlapping still give cues that do not.
                if (!cues.isEmpty())
                    cue.start = std::max(cue.start, cues.back().end);
                cue.end = std::max(cue.end, cue.start);
                cue.lines = shaper.lines(spans[i]);
                cues << cue;
            }
        }
        pieceEnds << cues.size() - 1;
    }
    // A piece's short last cue stays up to 1 s, into the quiet after it.
    for (const qsizetype i : pieceEnds) {
        SubtitleCue& cue = cues[i];
        if (cue.end - cue.start >= kMinSeconds)
            continue;
        double end = cue.start + kMinSeconds;
        if (i + 1 < cues.size())
            end = std::min(end, cues[i + 1].start);
        cue.end = std::max(cue.end, end);
    }
    return cues;
}

} // namespace quillory
