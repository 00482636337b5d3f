#pragma once

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <vector>

namespace quillory::ppocr {

// The height every line is read at.
inline constexpr int kLineHeight = 48;

struct LineText
{
    QString text;
    double confidence = 0; // mean probability of the kept characters
    int characters = 0;
};

// CTC line recognition and the direction classifier. One thread at a time:
// threads that read lines side by side have one each.
class Recognizer
{
public:
    // chars: the model's alphabet, without the blank and the space it adds.
    // logits: the recognition network ends before its softmax (as the build
    // rewrites it), else it gives probabilities.
    Recognizer(cv::dnn::Net rec, cv::dnn::Net cls, std::vector<QString> chars, bool logits);

    // Classes the recognition network tells apart: blank, chars, space.
    int classes() const { return int(m_chars.size()); }

    // Whether the line (BGR, kLineHeight rows) reads upside down.
    bool isUpsideDown(const cv::Mat& line);

    // The text of the line (BGR, kLineHeight rows); empty when it is not
    // legible enough.
    LineText read(const cv::Mat& line);

    // The networks' raw outputs for one input blob.
    cv::Mat recognitionOutput(const cv::Mat& blob);
    cv::Mat classifierOutput(const cv::Mat& blob);

private:
    cv::dnn::Net m_rec, m_cls;
    bool m_logits;
    std::vector<QString> m_chars; // index 0: blank; last: space
};

// The text of one line from its CTC scores (steps x classes: logits, or
// probabilities), the blanks the network left out between Latin words put
// back from the line's picture (BGR, kLineHeight rows; each step covers 8 of
// its columns).
LineText decodeCtc(const cv::Mat& scores, const std::vector<QString>& chars, const cv::Mat& line,
                   bool logits);

} // namespace quillory::ppocr
