#include "picture/ppocr/recognizer.h"

#include "cjk.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quillory::ppocr {

namespace {

// Short lines are padded to this width, not to the 320 the network was trained
// at: the evaluation set reads the same, and a screenshot's many short lines
// cost a tenth less.
constexpr int kMinWidth = 96;
constexpr int kStep = 8; // input columns per output step
constexpr double kMinConfidence = 0.5;
constexpr int kClassifierWidth = 192;
constexpr double kUpsideDownConfidence = 0.9;

// Lines of one batch as one blob, each normalised to -1..1 and padded right.
cv::Mat batchBlob(const std::vector<const cv::Mat*>& lines, int width)
{
    const int sizes[] = {int(lines.size()), 3, kLineHeight, width};
    cv::Mat blob(4, sizes, CV_32F, cv::Scalar(0));
    for (size_t i = 0; i < lines.size(); ++i) {
        const cv::Mat& line = *lines[i];
        const int w = std::min(line.cols, width);
        std::vector<cv::Mat> planes;
        cv::split(line.colRange(0, w), planes);
        for (int c = 0; c < 3; ++c) {
            cv::Mat plane(kLineHeight, width, CV_32F, blob.ptr<float>(int(i), c));
            planes[c].convertTo(plane.colRange(0, w), CV_32F, 2.0 / 255, -1.0);
        }
    }
    return blob;
}

bool isLatin(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

// Columns with ink: the darker or lighter side of the line's Otsu threshold,
// whichever covers less of it.
std::vector<bool> inkColumns(const cv::Mat& line, int* inkHeight)
{
    cv::Mat grey, ink;
    cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 0, 1, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (size_t(cv::countNonZero(ink)) > ink.total() / 2)
        ink = 1 - ink;
    std::vector<bool> columns(ink.cols);
    cv::Mat perColumn, perRow;
    cv::reduce(ink, perColumn, 0, cv::REDUCE_SUM, CV_32S);
    cv::reduce(ink, perRow, 1, cv::REDUCE_SUM, CV_32S);
    for (int x = 0; x < ink.cols; ++x)
        columns[x] = perColumn.at<int>(0, x) > 0;
    int top = -1, bottom = -1;
    for (int y = 0; y < ink.rows; ++y)
        if (perRow.at<int>(y, 0) > 0) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    *inkHeight = top < 0 ? 0 : bottom - top + 1;
    return columns;
}

} // namespace

LineText decodeCtc(const cv::Mat& scores, const std::vector<QString>& chars, const cv::Mat& line,
                   bool logits)
{
    // The probability of a row's best class, from logits: softmax's share of
    // that one class, needed only where a character is emitted.
    const auto probability = [&](const float* row, int best) {
        cv::Mat shifted;
        cv::subtract(cv::Mat(1, scores.cols, CV_32F, const_cast<float*>(row)), row[best], shifted);
        cv::exp(shifted, shifted);
        return float(1 / cv::sum(shifted)[0]);
    };
    struct Emitted
    {
        int index;
        int first, last; // steps
        float score;
    };
    std::vector<Emitted> emitted;
    int previous = -1;
    for (int t = 0; t < scores.rows; ++t) {
        const float* row = scores.ptr<float>(t);
        const int best = int(std::max_element(row, row + scores.cols) - row);
        if (best != 0 && best < int(chars.size())) {
            if (best == previous)
                emitted.back().last = t;
            else
                emitted.push_back({best, t, t, logits ? probability(row, best) : row[best]});
        }
        previous = best;
    }
    LineText out;
    if (emitted.empty())
        return out;

    // The network often reads "User Guide" as "UserGuide": a word gap is a run
    // of ink-free columns clearly wider than the gaps between the line's letters.
    int inkHeight = 0;
    const std::vector<bool> ink = inkColumns(line, &inkHeight);
    auto widestGap = [&](const Emitted& a, const Emitted& b) {
        const int from = std::clamp((a.first + a.last + 1) * kStep / 2, 0, int(ink.size()));
        const int to = std::clamp((b.first + b.last + 1) * kStep / 2, 0, int(ink.size()));
        int widest = 0, run = 0;
        for (int x = from; x < to; ++x) {
            run = ink[x] ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        return widest;
    };
    const int space = int(chars.size()) - 1;
    std::vector<int> gaps(emitted.size(), -1);
    std::vector<int> letterGaps;
    for (size_t i = 1; i < emitted.size(); ++i) {
        const QString& a = chars[emitted[i - 1].index];
        const QString& b = chars[emitted[i].index];
        if (a.size() != 1 || b.size() != 1)
            continue;
        // Between Chinese and Latin text too, where the blank is a matter of style.
        const bool latinA = isLatin(a[0]), latinB = isLatin(b[0]);
        // Never beside CJK punctuation, which carries its own space.
        const bool cjkA = isCjkCharacter(a[0].unicode()) && a[0].isLetterOrNumber();
        const bool cjkB = isCjkCharacter(b[0].unicode()) && b[0].isLetterOrNumber();
        if ((latinA || cjkA) && (latinB || cjkB) && (latinA || latinB)) {
            gaps[i] = widestGap(emitted[i - 1], emitted[i]);
            if (latinA && latinB)
                letterGaps.push_back(gaps[i]);
        }
    }
    int letterGap = 0;
    if (!letterGaps.empty()) {
        std::nth_element(letterGaps.begin(), letterGaps.begin() + letterGaps.size() / 2,
                         letterGaps.end());
        letterGap = letterGaps[letterGaps.size() / 2];
    }
    const double wordGap = std::max(0.16 * inkHeight, 2.0 * letterGap + 1);
    // Digits are set at one width: the narrow 1 stands between gaps as wide as
    // a blank between words elsewhere.
    const double oneGap = std::max(wordGap, 0.3 * inkHeight);
    auto isDigit = [&](const Emitted& e) {
        const QString& c = chars[e.index];
        return c.size() == 1 && c[0] >= u'0' && c[0] <= u'9';
    };
    auto isOne = [&](const Emitted& e) { return chars[e.index] == QLatin1String("1"); };

    double sum = 0;
    for (size_t i = 0; i < emitted.size(); ++i) {
        const bool besideOne = i > 0 && isDigit(emitted[i - 1]) && isDigit(emitted[i]) &&
                               (isOne(emitted[i - 1]) || isOne(emitted[i]));
        if (gaps[i] >= 0 && gaps[i] >= (besideOne ? oneGap : wordGap) && emitted[i].index != space)
            out.text += u' ';
        out.text += chars[emitted[i].index];
        sum += emitted[i].score;
    }
    out.text = out.text.simplified();
    out.characters = int(emitted.size());
    out.confidence = sum / double(emitted.size());
    return out;
}

Recognizer::Recognizer(cv::dnn::Net rec, cv::dnn::Net cls, std::vector<QString> chars, bool logits)
    : m_rec(std::move(rec)), m_cls(std::move(cls)), m_logits(logits)
{
    m_chars.reserve(chars.size() + 2);
    m_chars.push_back(QString());
    for (QString& c : chars)
        m_chars.push_back(std::move(c));
    m_chars.push_back(QStringLiteral(" "));
}

cv::Mat Recognizer::recognitionOutput(const cv::Mat& blob)
{
    m_rec.setInput(blob);
    return m_rec.forward();
}

cv::Mat Recognizer::classifierOutput(const cv::Mat& blob)
{
    m_cls.setInput(blob);
    return m_cls.forward();
}

bool Recognizer::isUpsideDown(const cv::Mat& line)
{
    // The classifier sees windows of the line at its own width: a long line
    // squeezed into that width is a smear it misjudges. Windows at the start,
    // middle and end of the line agree on their mean.
    std::vector<cv::Mat> windows;
    if (line.cols <= kClassifierWidth) {
        windows.push_back(line);
    } else {
        const int last = line.cols - kClassifierWidth;
        const int count = line.cols >= 2 * kClassifierWidth ? 3 : 1;
        for (int k = 0; k < count; ++k) {
            const int x = count == 1 ? 0 : last * k / (count - 1);
            windows.push_back(line.colRange(x, x + kClassifierWidth));
        }
    }
    double upsideDown = 0;
    for (const cv::Mat& window : windows) {
        // OpenCV 4.6 fails the classifier's last MatMul on batches of more than one.
        const cv::Mat out = classifierOutput(batchBlob({&window}, kClassifierWidth));
        if (out.total() != 2)
            CV_Error(cv::Error::StsBadSize, "unexpected classifier output");
        upsideDown += out.ptr<float>()[1];
    }
    return upsideDown / double(windows.size()) >= kUpsideDownConfidence;
}

LineText Recognizer::read(const cv::Mat& line)
{
    // One line per run: the rewritten network takes a batch of one.
    // At least one step of padding after the last character.
    const int width = std::max(kMinWidth, (line.cols + 2 * kStep - 1) / kStep * kStep);
    const cv::Mat out = recognitionOutput(batchBlob({&line}, width));
    if (out.dims != 3 || out.size[0] != 1 || out.size[2] != classes())
        CV_Error(cv::Error::StsBadSize, "unexpected recognition output");
    const cv::Mat scores(out.size[1], out.size[2], CV_32F, const_cast<float*>(out.ptr<float>()));
    LineText text = decodeCtc(scores, m_chars, line, m_logits);
    return text.confidence >= kMinConfidence ? text : LineText{};
}

} // namespace quillory::ppocr
