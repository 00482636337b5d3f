#pragma once

#include "picture/ppocr/detector.h"

#include <opencv2/core.hpp>

namespace quillory::ppocr {

// The length of a box's top and left sides (the longer of each pair).
double widthOf(const Quad& box);
double heightOf(const Quad& box);

// The text inside box as the recogniser reads it: straightened, with a margin
// around the whole height of its characters, scaled to the recognition
// height, in BGR. A vertical column is turned a quarter counterclockwise
// first, as PaddleOCR turns it. picture: grey, BGR or opaque BGRA.
cv::Mat lineCrop(const cv::Mat& picture, const Quad& box, bool vertical);

} // namespace quillory::ppocr
