#include "picture/ppocr/linecrop.h"

#include "picture/ppocr/recognizer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quillory::ppocr {

namespace {

// How far beyond the box, across the line, its characters are looked for (a
// share of its height): the detector's box of a line it read at full scale
// sits a little low and leaves out the tops of its characters, and the
// recogniser given it reads 天 as 大, 王 as 主 and 直 as 道.
constexpr double kSearch = 0.3;
// The margin kept around the characters (a share of their height), as the
// recogniser was trained with. 0.1 to 0.2 read rendered lines of 16-60 px
// alike; PaddleOCR's own unclip distance, half the height again, makes long
// English lines too small to tell their letters apart.
constexpr double kPad = 0.15;
// The ends of a line reach this share of PaddleOCR's unclip distance further
// (a full stop sits below the detector's core); a lone digit hardly grows.
constexpr double kEndRatio = 0.5;
// A row of the crop with less ink than this share of the fullest row's is a
// gap between lines.
constexpr double kEmptyRow = 0.02;

// The rows of line (text running left to right) its characters fill: the
// band of rows with ink around the fullest of rows first..last, the rows the
// detector's box covers.
cv::Range inkRows(const cv::Mat& line, int first, int last)
{
    cv::Mat grey;
    if (line.channels() == 1)
        grey = line;
    else
        cv::cvtColor(line, grey, line.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    first = std::clamp(first, 0, grey.rows - 1);
    last = std::clamp(last, first, grey.rows - 1);
    // Ink is the side of the box's own threshold that covers less of it:
    // dark text on light ground or light on dark.
    cv::Mat boxed;
    const double threshold = cv::threshold(grey.rowRange(first, last + 1), boxed, 0, 1,
                                           cv::THRESH_BINARY | cv::THRESH_OTSU);
    const bool darkInk = cv::countNonZero(boxed) > int(boxed.total() / 2);
    cv::Mat ink;
    cv::threshold(grey, ink, threshold, 1, darkInk ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY);
    cv::Mat perRow;
    cv::reduce(ink, perRow, 1, cv::REDUCE_SUM, CV_32S);
    int fullest = first;
    for (int y = first; y <= last; ++y)
        if (perRow.at<int>(y) > perRow.at<int>(fullest))
            fullest = y;
    const int least = int(kEmptyRow * perRow.at<int>(fullest));
    const auto inked = [&](int y) { return perRow.at<int>(y) > least; };
    int top = fullest, bottom = fullest;
    while (top > 0 && inked(top - 1))
        --top;
    while (bottom + 1 < grey.rows && inked(bottom + 1))
        ++bottom;
    return {top, bottom + 1};
}

} // namespace

double widthOf(const Quad& box)
{
    return std::max(cv::norm(box[0] - box[1]), cv::norm(box[2] - box[3]));
}

double heightOf(const Quad& box)
{
    return std::max(cv::norm(box[0] - box[3]), cv::norm(box[1] - box[2]));
}

cv::Mat lineCrop(const cv::Mat& picture, const Quad& box, bool vertical)
{
    const double w = std::max(1.0, widthOf(box)), h = std::max(1.0, heightOf(box));
    const double across = vertical ? w : h, along = vertical ? h : w;
    const double search = kSearch * across;
    const double end = kEndRatio * across * along / (2 * (across + along));
    // The box grown: across the line to search in, along it to its ends.
    const cv::Point2f right =
        (box[1] - box[0]) * float(1 / std::max(1.0, cv::norm(box[1] - box[0])));
    const cv::Point2f down =
        (box[3] - box[0]) * float(1 / std::max(1.0, cv::norm(box[3] - box[0])));
    const float a = float(vertical ? search : end), b = float(vertical ? end : search);
    Quad region = {box[0] - a * right - b * down, box[1] + a * right - b * down,
                   box[2] + a * right + b * down, box[3] - a * right + b * down};
    // Beyond the picture's edge there is nothing to show: copying the edge
    // outwards would draw streaks from the ink on it.
    for (cv::Point2f& p : region) {
        p.x = std::clamp(p.x, 0.f, float(picture.cols));
        p.y = std::clamp(p.y, 0.f, float(picture.rows));
    }
    const int cw = std::max(1, int(widthOf(region))), ch = std::max(1, int(heightOf(region)));
    // A vertical column straight into its turned place: its top to the left.
    const std::array<cv::Point2f, 4> target =
        vertical ? std::array<cv::Point2f, 4>{cv::Point2f(0, float(cw)), cv::Point2f(0, 0),
                                              cv::Point2f(float(ch), 0),
                                              cv::Point2f(float(ch), float(cw))}
                 : std::array<cv::Point2f, 4>{cv::Point2f(0, 0), cv::Point2f(float(cw), 0),
                                              cv::Point2f(float(cw), float(ch)),
                                              cv::Point2f(0, float(ch))};
    const cv::Mat transform = cv::getPerspectiveTransform(region.data(), target.data());
    cv::Mat crop;
    cv::warpPerspective(picture, crop, transform, vertical ? cv::Size(ch, cw) : cv::Size(cw, ch),
                        cv::INTER_CUBIC, cv::BORDER_REPLICATE);

    std::vector<cv::Point2f> boxed;
    cv::perspectiveTransform(std::vector<cv::Point2f>(box.begin(), box.end()), boxed, transform);
    float first = boxed[0].y, last = boxed[0].y;
    for (const cv::Point2f& p : boxed) {
        first = std::min(first, p.y);
        last = std::max(last, p.y);
    }
    // The box's rows, grown to hold the characters whole with a margin.
    const int top = int(std::lround(first)), bottom = int(std::lround(last));
    const cv::Range ink = inkRows(crop, top, bottom - 1);
    const int pad = int(std::lround(kPad * ink.size()));
    crop = crop.rowRange(std::clamp(std::min(top, ink.start - pad), 0, crop.rows - 1),
                         std::clamp(std::max(bottom, ink.end + pad), 1, crop.rows));

    // Very long lines are capped: the network's cost grows with the square of
    // the width, and its attention does not reach that far.
    constexpr int kMaxWidth = 4000;
    const int width =
        std::clamp(int(std::ceil(double(kLineHeight) * crop.cols / crop.rows)), 1, kMaxWidth);
    cv::Mat line;
    cv::resize(crop, line, {width, kLineHeight}, 0, 0,
               crop.rows > 2 * kLineHeight ? cv::INTER_AREA : cv::INTER_LINEAR);
    return bgrOf(line);
}

} // namespace quillory::ppocr
