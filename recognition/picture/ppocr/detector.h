#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <array>
#include <stop_token>
#include <vector>

namespace quillory::ppocr {

// A text box: corners top left, top right, bottom right, bottom left.
using Quad = std::array<cv::Point2f, 4>;

// The box grown on every side by PaddleOCR's unclip distance:
// area * ratio / perimeter.
Quad unclipped(const Quad& box, float ratio);

// A part of a picture (1 channel: grey; 3: BGR; 4: BGRA, opaque) as BGR.
cv::Mat bgrOf(const cv::Mat& part);

// DB text detection: where the lines of text are.
class Detector
{
public:
    explicit Detector(cv::dnn::Net net) : m_net(std::move(net)) {}

    // The text boxes of a picture (grey, BGR or opaque BGRA), in its pixels:
    // each the extent of its text. A screen's text drawn large is found at a
    // smaller scale. Throws Cancelled once stop is requested, cv::Exception
    // when the network fails.
    std::vector<Quad> detect(const cv::Mat& picture, const std::stop_token& stop,
                             bool screen = false);

    // The probability map of a picture (as detect takes it) at size
    // (multiples of 32): the raw output.
    cv::Mat probabilities(const cv::Mat& picture, cv::Size size);

private:
    // Boxes found at one scale, and the heights of their text there.
    struct Found
    {
        std::vector<Quad> boxes;
        double medianHeight = 0, leastHeight = 0;
    };
    Found detectAt(const cv::Mat& picture, double scale);

    cv::dnn::Net m_net;
};

} // namespace quillory::ppocr
