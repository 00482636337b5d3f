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
constexpr double kMaxPixels = 1600.0 * 1600.0;
constexpr double kReleaseAbove = 640.0 * 640.0;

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
    m_net.setInput(cv::dnn::blobFromImage(x));
    const cv::Mat out = m_net.forward();
    if (out.dims != 4 || out.size[2] != size.height || out.size[3] != size.width)
        CV_Error(cv::Error::StsBadSize, "unexpected detection output");
    return cv::Mat(size.height, size.width, CV_32F, const_cast<float*>(out.ptr<float>())).clone();
}

std::vector<Quad> Detector::detectAt(const cv::Mat& picture, double scale, double* textHeight)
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
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        *textHeight = heights[heights.size() / 2];
    } else {
        *textHeight = 0;
    }
    return boxes;
}

std::vector<Quad> Detector::detect(const cv::Mat& picture, const std::stop_token& stop)
{
    if (picture.empty())
        return {};
    const double scale = std::min(1.0, double(kSideLimit) / std::max(picture.cols, picture.rows));
    double textHeight = 0;
    std::vector<Quad> boxes = detectAt(picture, scale, &textHeight);
    throwIfCancelled(stop);
    if (scale < 1 && textHeight > 0 && textHeight < kSmallText) {
        const double pixelCap = std::sqrt(kMaxPixels / (double(picture.cols) * picture.rows));
        const double finer = std::min({1.0, scale * kTextTarget / textHeight, pixelCap});
        if (finer > scale * 1.2) {
            boxes = detectAt(picture, finer, &textHeight);
            throwIfCancelled(stop);
        }
    }
    // The network keeps the working memory of its last input, a page's worth:
    // a small input gives it back before the lines are read.
    if (picture.cols * scale * picture.rows * scale > kReleaseAbove)
        probabilities(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(255)), {32, 32});
    return boxes;
}

} // namespace quillory::ppocr
