#pragma once

#include "result.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>
#include <vector>

namespace quillory {

namespace ppocr {
class Detector;
class Recognizer;

// What one detected region of a picture reads.
struct Piece
{
    QString text;
    QRectF box; // in the picture's pixels: the extent of its text
    double confidence;
    // A column of text read top to bottom: the region stood at least 1.5
    // times taller than wide and read better turned on its side.
    bool vertical = false;
};
} // namespace ppocr

// How a picture is to be read.
struct PpOcrOptions
{
    // A capture of the screen: upright, so the direction classifier is not
    // asked about its lines, and crisp, so text drawn large is detected at a
    // smaller scale.
    bool screen = false;
};

// What a picture's detected regions read, before any layout.
struct PpOcrPieces
{
    // One per region that reads as text, in no particular order. Boxes are in
    // the picture's pixels, each the extent of its text.
    std::vector<ppocr::Piece> pieces;
    // Its longest lines read upside down: the picture is, its lines were read
    // turned, and its reading order is that of the picture turned by 180
    // degrees (a box (x, y, w, h) at (width - x - w, height - y - h)).
    bool upsideDown = false;
};

// The PP-OCR picture engine: text detection, the direction classifier and
// recognition, on OpenCV's DNN module. Loading takes a fraction of a second;
// keep an instance for later pictures. One thread at a time; each picture
// runs on as many cores as OpenCV's thread pool has (cv::setNumThreads), its
// lines read side by side, each thread with networks of its own.
class PpOcr
{
public:
    // The files a models folder holds.
    static QStringList modelFiles();

    // Loads det.onnx, rec.onnx, cls.onnx and ppocr_keys_v1.txt from modelsDir
    // and checks each on a small input. Throws OcrFailure naming a file that is
    // missing, truncated or not the network it should be, and how to install it.
    explicit PpOcr(const QString& modelsDir);
    ~PpOcr();
    PpOcr(const PpOcr&) = delete;
    PpOcr& operator=(const PpOcr&) = delete;

    // Each detected region of the picture read: its text, box, confidence and
    // whether it is a vertical column. Throws Cancelled once stop is requested,
    // OcrFailure when the networks fail.
    PpOcrPieces readPieces(const QImage& image, const std::stop_token& stop,
                           const PpOcrOptions& options = {});

    // The pieces of the picture as a page's layout takes them, in no
    // particular order: each region's text, box and confidence, a vertical
    // column's box standing tall. In an upside-down picture each box is where
    // its text lies once the picture is turned the right way up, so that the
    // layout reads them in their order; upsideDown, when given, says whether
    // it was. None for a picture without text. Throws as readPieces.
    QList<ResultLine> recognize(const QImage& image, const std::stop_token& stop,
                                const PpOcrOptions& options = {}, bool* upsideDown = nullptr);

    // Makes the networks of every thread and runs each once at the sizes a
    // screen region gives, so that the next picture is read at full speed:
    // for a caller that knows a picture is coming (a capture begun). Once
    // done, later calls return at once.
    void warmUp();

    const QString& modelsDir() const { return m_modelsDir; }

private:
    // The networks that read lines, one per thread; made as they are needed.
    ppocr::Recognizer& recognizer(size_t index);

    QString m_modelsDir;
    std::unique_ptr<ppocr::Detector> m_detector;
    std::vector<std::unique_ptr<ppocr::Recognizer>> m_recognizers;
    QByteArray m_rec, m_cls; // the files, for more recognizers
    bool m_logits = true;    // the recognition network's output: before its softmax
    bool m_warm = false;     // warmUp has run
    std::vector<QString> m_keys;
};

} // namespace quillory
