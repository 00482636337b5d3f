#include "picture/ppocr/detector.h"

#include "cancel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quillory::ppocr {

namespace {

// The longer side the picture is first read at: large pages and photos are
// shrunk to it, which keeps text of ordinary size legible and the work small.
constexpr int kSideLimit = 960;
// Text lower than this at the first scale is read again at a scale where it is
// kTextTarget high (never above the picture's own size, nor kMaxPixels).
constexpr double kSmallText = 12, kTextTarget = 18;
// A screen's text is read at a scale where its lowest band of lines is this
// high, never below half the first scale.
constexpr double kLargeText = 20;
constexpr double kMaxPixels = 1600.0 * 1600.0;
constexpr double kReleaseAbove = 640.0 * 640.0;
// Inputs larger than this are read in bands, each with this many rows of
// context above and below (multiples of 32, as every side must be). A full HD
// screen at the first scale (960 x 544) is read whole.
constexpr double kBandArea = 600000;
constexpr int kBandContext = 64;

constexpr float kBitmapThreshold = 0.3f, kBoxThreshold = 0.6f, kUnclipRatio = 1.5f;
constexpr float kMinSide = 3;
constexpr size_t kMaxCandidates = 1000;

Quad orderedCorners(const cv::RotatedRect& rect, float* shortSide)
{
    cv::Point2f p[4];
    rect.points(p);
    std::sort(p, p + 4, [](cv::Point2f a, cv::Point2f b) { return a.x < b.x; });
    if (p[0].y > p[1].y)
        std::swap(p[0], p[1]);
    if (p[2].y > p[3].y)
        std::swap(p[2], p[3]);
    *shortSide = std::min(rect.size.width, rect.size.height);
    return {p[0], p[2], p[3], p[1]};
}

int roundTo32(double side)
{
    return std::max(32, int(std::lround(side / 32)) * 32);
}

// A screen's ink: the side of its threshold that covers less of it, as 1,
// without the columns inked over most of their height (borders, rules).
cv::Mat screenInk(const cv::Mat& picture)
{
    cv::Mat grey, ink;
    if (picture.channels() == 1)
        grey = picture;
    else
        cv::cvtColor(picture, grey,
                     picture.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    cv::threshold(grey, ink, 0, 1, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (size_t(cv::countNonZero(ink)) > ink.total() / 2)
        ink = 1 - ink;
    cv::Mat perColumn;
    cv::reduce(ink, perColumn, 0, cv::REDUCE_SUM, CV_32S);
    for (int x = 0; x < ink.cols; ++x)
        if (perColumn.at<int>(x) > ink.rows / 2)
            ink.col(x).setTo(0);
    return ink;
}

// The height of the lowest band of rows with ink on a screen: 0 when there
// is none. Rules are too thin to count.
double lowestBand(const cv::Mat& ink)
{
    constexpr int kInkedRow = 2, kThinnest = 4;
    cv::Mat perRow;
    cv::reduce(ink, perRow, 1, cv::REDUCE_SUM, CV_32S);
    int lowest = 0, run = 0;
    for (int y = 0; y <= perRow.rows; ++y) {
        if (y < perRow.rows && perRow.at<int>(y) >= kInkedRow) {
            ++run;
            continue;
        }
        if (run >= kThinnest && (lowest == 0 || run < lowest))
            lowest = run;
        run = 0;
    }
    return lowest;
}

// Whether more ink than a speck lies outside the boxes, each grown as a line
// crop looks beyond its box: text the detection missed.
bool inkOutside(cv::Mat ink, const std::vector<Quad>& boxes)
{
    constexpr int kSpeck = 16;
    for (const Quad& box : boxes) {
        const Quad grown = unclipped(box, 1.2f);
        std::vector<cv::Point> polygon;
        for (const cv::Point2f& p : grown)
            polygon.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
        cv::fillPoly(ink, std::vector{polygon}, 0);
    }
    return cv::countNonZero(ink) > kSpeck;
}

} // namespace

Quad unclipped(const Quad& box, float ratio)
{
    cv::RotatedRect rect = cv::minAreaRect(std::vector<cv::Point2f>(box.begin(), box.end()));
    const float perimeter = 2 * (rect.size.width + rect.size.height);
    const float d = perimeter > 0 ? rect.size.area() * ratio / perimeter : 0;
    rect.size.width += 2 * d;
    rect.size.height += 2 * d;
    float side;
    return orderedCorners(rect, &side);
}

cv::Mat bgrOf(const cv::Mat& part)
{
    if (part.channels() == 3)
        return part;
    cv::Mat bgr;
    cv::cvtColor(part, bgr, part.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    return bgr;
}

cv::Mat Detector::probabilities(const cv::Mat& picture, cv::Size size)
{
    cv::Mat x;
    cv::resize(picture, x, size, 0, 0, cv::INTER_LINEAR);
    x = bgrOf(x);
    // The networks were trained on BGR input, normalised with ImageNet's figures.
    x.convertTo(x, CV_32FC3, 1.0 / 255);
    cv::subtract(x, cv::Scalar(0.485, 0.456, 0.406), x);
    cv::divide(x, cv::Scalar(0.229, 0.224, 0.225), x);
    // The network's working memory grows with its input, some 250 bytes a
    // pixel: a page is read in bands of rows, each with the rows around it
    // for context, and only the band's own rows of the map kept. (Its
    // squeeze-and-excite blocks see the whole band, so boxes move by a pixel
    // or two against a whole read; the text read stays the same.)
    const int bands = std::max(1, int(std::ceil(double(size.area()) / kBandArea)));
    const int rows = (size.height / 32 + bands - 1) / bands * 32;
    cv::Mat map(size, CV_32F);
    for (int top = 0; top < size.height; top += rows) {
        const int bottom = std::min(size.height, top + rows);
        const int from = bands > 1 ? std::max(0, top - kBandContext) : 0;
        const int to = bands > 1 ? std::min(size.height, bottom + kBandContext) : size.height;
        m_net.setInput(cv::dnn::blobFromImage(x.rowRange(from, to)));
        const cv::Mat out = m_net.forward();
        if (out.dims != 4 || out.size[2] != to - from || out.size[3] != size.width)
            CV_Error(cv::Error::StsBadSize, "unexpected detection output");
        const cv::Mat band(to - from, size.width, CV_32F, const_cast<float*>(out.ptr<float>()));
        band.rowRange(top - from, bottom - from).copyTo(map.rowRange(top, bottom));
    }
    return map;
}

Detector::Found Detector::detectAt(const cv::Mat& picture, double scale)
{
    const cv::Size size(roundTo32(picture.cols * scale), roundTo32(picture.rows * scale));
    const cv::Mat prob = probabilities(picture, size);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(prob > kBitmapThreshold, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    const float sx = float(picture.cols) / size.width, sy = float(picture.rows) / size.height;
    std::vector<Quad> boxes;
    std::vector<double> heights;
    for (size_t i = 0; i < contours.size() && i < kMaxCandidates; ++i) {
        float side;
        Quad quad = orderedCorners(cv::minAreaRect(contours[i]), &side);
        if (side < kMinSide)
            continue;
        // The box's score: the mean probability inside it.
        const std::vector<cv::Point2f> corners(quad.begin(), quad.end());
        const cv::Rect window = cv::boundingRect(corners) & cv::Rect(0, 0, size.width, size.height);
        if (window.empty())
            continue;
        cv::Mat mask = cv::Mat::zeros(window.size(), CV_8U);
        std::vector<cv::Point> polygon;
        for (const cv::Point2f& p : quad)
            polygon.emplace_back(int(p.x) - window.x, int(p.y) - window.y);
        cv::fillPoly(mask, std::vector{polygon}, 1);
        if (cv::mean(prob(window), mask)[0] < kBoxThreshold)
            continue;
        // The map marks a shrunk core of each line: grown back, it is the
        // extent of the text.
        quad = unclipped(quad, kUnclipRatio);
        side = float(std::min(cv::norm(quad[0] - quad[1]), cv::norm(quad[0] - quad[3])));
        if (side < kMinSide + 2)
            continue;
        heights.push_back(side);
        for (cv::Point2f& p : quad) {
            p.x = std::clamp(std::round(p.x * sx), 0.f, float(picture.cols));
            p.y = std::clamp(std::round(p.y * sy), 0.f, float(picture.rows));
        }
        boxes.push_back(quad);
    }
    Found found;
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        found.medianHeight = heights[heights.size() / 2];
        found.leastHeight = *std::min_element(heights.begin(), heights.end());
    }
    found.boxes = std::move(boxes);
    return found;
}

std::vector<Quad> Detector::detect(const cv::Mat& picture, const std::stop_token& stop, bool screen)
{
    if (picture.empty())
        return {};
    const double full = std::min(1.0, double(kSideLimit) / std::max(picture.cols, picture.rows));
    double scale = full;
    // Text drawn large on a screen is found as well at a smaller scale, at a
    // fraction of the cost...
    const cv::Mat ink = screen ? screenInk(picture) : cv::Mat();
    const double band = screen ? lowestBand(ink) : 0;
    if (band > 0)
        scale = std::clamp(kLargeText / band, full / 2, full);
    Found found = detectAt(picture, scale);
    throwIfCancelled(stop);
    // ...unless some text there was too small to be sure of, or missed.
    if (scale < full && (found.boxes.empty() || found.leastHeight < kSmallText ||
                         inkOutside(ink.clone(), found.boxes))) {
        scale = full;
        found = detectAt(picture, scale);
        throwIfCancelled(stop);
    }
    double largest = scale;
    if (scale < 1 && found.medianHeight > 0 && found.medianHeight < kSmallText) {
        const double pixelCap = std::sqrt(kMaxPixels / (double(picture.cols) * picture.rows));
        const double finer = std::min({1.0, scale * kTextTarget / found.medianHeight, pixelCap});
        if (finer > scale * 1.2) {
            found = detectAt(picture, finer);
            largest = finer;
            throwIfCancelled(stop);
        }
    }
    // The network keeps the working memory of its last input, a page's worth:
    // a small input gives it back before the lines are read.
    if (picture.cols * largest * picture.rows * largest > kReleaseAbove)
        probabilities(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(255)), {32, 32});
    return std::move(found.boxes);
}

} // namespace quillory::ppocr
