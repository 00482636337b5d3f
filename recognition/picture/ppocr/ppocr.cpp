#include "picture/ppocr/ppocr.h"

#include "cancel.h"
#include "picture/ocrengine.h"
#include "picture/ppocr/detector.h"
#include "picture/ppocr/linecrop.h"
#include "picture/ppocr/recognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPolygonF>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <numeric>

namespace quillory {

namespace {

const QString kDet = QStringLiteral("det.onnx");
const QString kRec = QStringLiteral("rec.onnx");
const QString kCls = QStringLiteral("cls.onnx");
const QString kKeys = QStringLiteral("ppocr_keys_v1.txt");

QString howToInstall()
{
    return QStringLiteral("请运行 bash scripts/install-deps.sh 并重新构建（cmake --build），"
                          "或在设置 [local] models_dir 中指定存放模型的文件夹。");
}

[[noreturn]] void badModel(const QString& path, const QString& what)
{
    throw OcrFailure(QStringLiteral("PP-OCR 模型文件“%1”%2。%3")
                         .arg(QDir::toNativeSeparators(path), what, howToInstall()));
}

QString requireFile(const QString& dir, const QString& name)
{
    const QString path = QDir(dir).filePath(name);
    if (!QFileInfo(path).isFile())
        badModel(path, QStringLiteral("不存在"));
    return path;
}

QByteArray readModel(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        badModel(path, QStringLiteral("无法读取"));
    return file.readAll();
}

cv::dnn::Net netOf(const QByteArray& bytes, const QString& path)
{
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.constData(), size_t(bytes.size()));
        if (net.empty())
            badModel(path, QStringLiteral("不是可用的网络"));
        return net;
    } catch (const cv::Exception&) {
        badModel(path, QStringLiteral("已损坏或不完整"));
    }
}

std::vector<QString> loadKeys(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        badModel(path, QStringLiteral("无法读取"));
    std::vector<QString> keys;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            keys.push_back(QString::fromUtf8(line));
    return keys;
}

// The picture as the networks' OpenCV code takes it, sharing its pixels where
// it can: grey, or QImage's RGB32 seen as BGRA. Other formats, and pictures
// with transparency (shown on white), are converted into holder first; holder
// must outlive the Mat.
cv::Mat pictureView(const QImage& picture, QImage& holder)
{
    holder = picture;
    if (holder.hasAlphaChannel()) {
        QImage opaque(holder.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, holder);
        holder = std::move(opaque);
    }
    int type = CV_8UC1;
    if (holder.format() != QImage::Format_Grayscale8) {
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            holder = holder.convertToFormat(QImage::Format_RGB32);
            type = CV_8UC4;
        } else {
            holder = holder.convertToFormat(QImage::Format_BGR888);
            type = CV_8UC3;
        }
    }
    // Read only: constBits keeps a picture shared with the caller unique.
    return cv::Mat(holder.height(), holder.width(), type, const_cast<uchar*>(holder.constBits()),
                   size_t(holder.bytesPerLine()));
}

// The length of the line inside quad once it is scaled to the recognition
// height: what reading it costs.
double lineLength(const ppocr::Quad& quad)
{
    const double w = ppocr::widthOf(quad), h = ppocr::heightOf(quad);
    const double longer = std::max(w, h), shorter = std::max(1.0, std::min(w, h));
    return longer / shorter;
}

// A region this much taller than wide may be a vertical column (PaddleOCR's
// rule); from kSurelyVertical on it is one: no lone narrow character (1, l, !)
// at any size measured here stands taller than 2.7 times its width.
constexpr double kTall = 1.5, kSurelyVertical = 3.0;

// Which way up a picture stands is asked of its longest lines, on which the
// classifier is surest: the first kAsked of them, each with a say as long as
// it is, and all its lines are read that way up. Asked line by line, a short
// line that reads much the same either way fooled it ("sum = 0" on a page
// read as "0 = wns"); the text of a page stands one way. A screen stands
// upright and is not asked.
constexpr size_t kAsked = 4;

struct Reading
{
    ppocr::LineText text;
    bool vertical = false;
};

// How tall for its width the region of box stands.
double tallness(const ppocr::Quad& box)
{
    return ppocr::heightOf(box) / std::max(1.0, ppocr::widthOf(box));
}

// The region of box read, turned by 180 degrees when the picture stands upside
// down. A region between kTall and kSurelyVertical is read both ways: a lone
// 1 or 5 stands as tall, and read on its side it turns into a full-width form
// or nothing.
Reading readRegion(ppocr::Recognizer& reader, const cv::Mat& picture, const ppocr::Quad& box,
                   bool upsideDown)
{
    const auto readAs = [&](bool vertical) {
        cv::Mat line = ppocr::lineCrop(picture, box, vertical);
        if (upsideDown)
            cv::rotate(line, line, cv::ROTATE_180);
        return Reading{reader.read(line), vertical};
    };
    const double tall = tallness(box);
    if (tall < kTall)
        return readAs(false);
    if (tall >= kSurelyVertical)
        return readAs(true);
    // A single character stands upright in a column as in a line; turned on
    // its side a digit reads as its full-width form, and confidently.
    Reading upright = readAs(false), vertical = readAs(true);
    const bool column =
        vertical.text.characters > 1 && vertical.text.confidence > upright.text.confidence;
    return column || upright.text.text.isEmpty() ? vertical : upright;
}

// work(w) for each of workers w side by side on OpenCV's threads; the failure
// of the first worker that failed, thrown once all have ended. onFailure
// tells the others to end.
void sideBySide(size_t workers, const std::function<void(size_t)>& work,
                const std::function<void()>& onFailure)
{
    std::vector<std::exception_ptr> failures(workers);
    // Inside this loop OpenCV runs each network's layers on the calling
    // thread: its pool does not nest.
    cv::parallel_for_(
        cv::Range(0, int(workers)),
        [&](const cv::Range& range) {
            for (int w = range.start; w < range.end; ++w) {
                try {
                    work(size_t(w));
                } catch (...) {
                    onFailure();
                    failures[size_t(w)] = std::current_exception();
                }
            }
        },
        double(workers));
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// Whether the first step of a recognition output is a probability
// distribution: a network that still ends in its softmax.
bool isDistribution(const cv::Mat& scores)
{
    const cv::Mat first(1, scores.size[2], CV_32F, const_cast<float*>(scores.ptr<float>()));
    double least;
    cv::minMaxLoc(first, &least);
    return least >= 0 && std::abs(cv::sum(first)[0] - 1) < 1e-3;
}

[[noreturn]] void networkFailed(const cv::Exception& error)
{
    throw OcrFailure(
        QStringLiteral("PP-OCR 无法处理这张图片（%1）。").arg(QString::fromStdString(error.err)));
}

// What warmUp detects on: a screen region's size at the detection's scale.
constexpr int kWarmWidth = 960, kWarmHeight = 320;

} // namespace

QStringList PpOcr::modelFiles()
{
    return {kDet, kRec, kCls, kKeys};
}

PpOcr::PpOcr(const QString& modelsDir) : m_modelsDir(modelsDir)
{
    const QString detPath = requireFile(modelsDir, kDet);
    const QString recPath = requireFile(modelsDir, kRec);
    const QString clsPath = requireFile(modelsDir, kCls);
    const QString keysPath = requireFile(modelsDir, kKeys);
    m_keys = loadKeys(keysPath);
    const size_t keyCount = m_keys.size();
    const QByteArray det = readModel(detPath);
    m_rec = readModel(recPath);
    m_cls = readModel(clsPath);

    // A file of the right name may still hold another network, or the keys of
    // another alphabet: each is run once on a small input here, not on the
    // user's first picture. The detector and the first recognizer are made
    // side by side; the detector's side, done sooner, goes on to the second
    // thread's networks, which a picture of more than one line needs (a
    // failure there is the first recognizer's to tell).
    cv::dnn::Net secondRec, secondCls;
    const auto makeDetector = [&] {
        m_detector = std::make_unique<ppocr::Detector>(netOf(det, detPath));
        try {
            m_detector->probabilities(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(255)), {64, 64});
        } catch (const cv::Exception&) {
            badModel(detPath, QStringLiteral("不是 PP-OCR 的文字检测网络"));
        }
        if (cv::getNumThreads() < 2)
            return;
        try {
            secondRec = cv::dnn::readNetFromONNX(m_rec.constData(), size_t(m_rec.size()));
            secondCls = cv::dnn::readNetFromONNX(m_cls.constData(), size_t(m_cls.size()));
        } catch (const cv::Exception&) {
            secondRec = secondCls = cv::dnn::Net();
        }
    };
    const auto makeRecognizer = [&] {
        cv::dnn::Net recNet = netOf(m_rec, recPath);
        cv::Mat rec;
        try {
            const int sizes[] = {1, 3, ppocr::kLineHeight, 64};
            recNet.setInput(cv::Mat(4, sizes, CV_32F, cv::Scalar(0)));
            rec = recNet.forward();
        } catch (const cv::Exception&) {
            badModel(recPath, QStringLiteral("不是 PP-OCR 的文字识别网络"));
        }
        if (rec.dims != 3 || rec.size[0] != 1 || rec.size[2] != int(keyCount) + 2)
            badModel(rec.dims == 3 && rec.size[2] == int(keyCount) + 2 ? recPath : keysPath,
                     QStringLiteral("与识别网络的字符数不符（%1 个字符）").arg(keyCount));
        m_logits = !isDistribution(rec);
        auto reader = std::make_unique<ppocr::Recognizer>(std::move(recNet), netOf(m_cls, clsPath),
                                                          m_keys, m_logits);
        try {
            const int sizes[] = {1, 3, ppocr::kLineHeight, 192};
            const cv::Mat cls = reader->classifierOutput(cv::Mat(4, sizes, CV_32F, cv::Scalar(0)));
            if (cls.total() != 2)
                badModel(clsPath, QStringLiteral("不是 PP-OCR 的方向分类网络"));
        } catch (const cv::Exception&) {
            badModel(clsPath, QStringLiteral("不是 PP-OCR 的方向分类网络"));
        }
        m_recognizers.push_back(std::move(reader));
    };
    sideBySide(
        2, [&](size_t which) { which == 0 ? makeDetector() : makeRecognizer(); }, [] {});
    if (!secondRec.empty() && !secondCls.empty())
        m_recognizers.push_back(std::make_unique<ppocr::Recognizer>(
            std::move(secondRec), std::move(secondCls), m_keys, m_logits));
}

PpOcr::~PpOcr() = default;

ppocr::Recognizer& PpOcr::recognizer(size_t index)
{
    // Each worker makes its own the first time, side by side with the others'
    // reading: slots were made for all before. The files were checked when the
    // first one was made.
    std::unique_ptr<ppocr::Recognizer>& slot = m_recognizers[index];
    if (!slot)
        slot = std::make_unique<ppocr::Recognizer>(
            cv::dnn::readNetFromONNX(m_rec.constData(), size_t(m_rec.size())),
            cv::dnn::readNetFromONNX(m_cls.constData(), size_t(m_cls.size())), m_keys, m_logits);
    return *slot;
}

void PpOcr::warmUp()
{
    if (m_warm)
        return;
    const size_t workers = size_t(std::max(1, cv::getNumThreads()));
    if (m_recognizers.size() < workers)
        m_recognizers.resize(workers);
    try {
        // A screen region's detection, and a line on each thread's networks:
        // the first run of each sets up what later ones reuse.
        m_detector->probabilities(cv::Mat(kWarmHeight, kWarmWidth, CV_8UC3, cv::Scalar::all(255)),
                                  {kWarmWidth, kWarmHeight});
        sideBySide(
            workers,
            [&](size_t worker) {
                ppocr::Recognizer& reader = recognizer(worker);
                const cv::Mat line(ppocr::kLineHeight, 4 * ppocr::kLineHeight, CV_8UC3,
                                   cv::Scalar::all(255));
                reader.isUpsideDown(line);
                reader.read(line);
            },
            [] {});
    } catch (const cv::Exception& error) {
        networkFailed(error);
    }
    m_warm = true;
}

PpOcrPieces PpOcr::readPieces(const QImage& image, const std::stop_token& stop,
                              const PpOcrOptions& options)
{
    throwIfCancelled(stop);
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return {};
    QImage holder;
    const cv::Mat picture = pictureView(image, holder);
    try {
        const std::vector<ppocr::Quad> quads = m_detector->detect(picture, stop, options.screen);
        throwIfCancelled(stop);

        // The lines are read side by side, longest first so that no thread is
        // left with a long one at the end; each crop lives only while it is read.
        std::vector<size_t> order(quads.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::vector<double> lengths(quads.size());
        for (size_t i = 0; i < quads.size(); ++i)
            lengths[i] = lineLength(quads[i]);
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
        const size_t workers =
            std::clamp(size_t(cv::getNumThreads()), size_t(1), std::max(quads.size(), size_t(1)));
        if (m_recognizers.size() < workers)
            m_recognizers.resize(workers);
        std::vector<Reading> readings(quads.size());
        // work(worker, k) for k from 0 to end, side by side.
        const auto sideBySideUpTo = [&](size_t end,
                                        const std::function<void(size_t, size_t)>& work) {
            if (end == 0)
                return;
            std::atomic<size_t> next{0};
            sideBySide(
                std::min(workers, end),
                [&](size_t worker) {
                    for (size_t k; (k = next++) < end && !stop.stop_requested();)
                        work(worker, k);
                },
                [&] { next = end; });
            throwIfCancelled(stop);
        };

        bool upsideDown = false;
        if (!options.screen) {
            // The longest regions that are plainly a line or a column.
            std::vector<size_t> asked;
            for (size_t k = 0; k < order.size() && asked.size() < kAsked; ++k) {
                const double tall = tallness(quads[order[k]]);
                if (tall < kTall || tall >= kSurelyVertical)
                    asked.push_back(order[k]);
            }
            std::vector<char> turned(asked.size(), 0);
            sideBySideUpTo(asked.size(), [&](size_t worker, size_t k) {
                const ppocr::Quad& box = quads[asked[k]];
                turned[k] = recognizer(worker).isUpsideDown(
                    ppocr::lineCrop(picture, box, tallness(box) >= kSurelyVertical));
            });
            double say = 0;
            for (size_t k = 0; k < asked.size(); ++k)
                say += (turned[k] ? 1 : -1) * lengths[asked[k]];
            upsideDown = say > 0;
        }
        // A thread's networks are made once there is a line for it.
        sideBySideUpTo(order.size(), [&](size_t worker, size_t k) {
            readings[order[k]] =
                readRegion(recognizer(worker), picture, quads[order[k]], upsideDown);
        });

        PpOcrPieces out;
        out.upsideDown = upsideDown;
        const QRectF bounds(0, 0, image.width(), image.height());
        for (size_t i = 0; i < quads.size(); ++i) {
            const ppocr::LineText& text = readings[i].text;
            if (text.text.isEmpty())
                continue;
            QPolygonF corners;
            for (const cv::Point2f& p : quads[i])
                corners << QPointF(p.x, p.y);
            out.pieces.push_back({text.text, corners.boundingRect() & bounds, text.confidence,
                                  readings[i].vertical});
        }
        return out;
    } catch (const cv::Exception& error) {
        networkFailed(error);
    }
}

QList<ResultLine> PpOcr::recognize(const QImage& image, const std::stop_token& stop,
                                   const PpOcrOptions& options, bool* upsideDown)
{
    const PpOcrPieces read = readPieces(image, stop, options);
    if (upsideDown)
        *upsideDown = read.upsideDown;
    QList<ResultLine> lines;
    lines.reserve(qsizetype(read.pieces.size()));
    for (const ppocr::Piece& piece : read.pieces) {
        const QRect box = piece.box.toAlignedRect();
        lines.append(
            {piece.text, read.upsideDown ? turnedBox(box, image.size()) : box, piece.confidence});
    }
    return lines;
}

} // namespace quillory
