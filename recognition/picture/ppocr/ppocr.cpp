#include "picture/ppocr/ppocr.h"

#include "cancel.h"
#include "picture/ocrengine.h"
#include "picture/ppocr/detector.h"
#include "picture/ppocr/readingorder.h"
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
#include <mutex>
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

// The picture as 8-bit BGR, transparency shown on white. Shares the pixels of
// the returned QImage, which must outlive the Mat.
cv::Mat bgrView(const QImage& picture, QImage& holder)
{
    holder = picture;
    if (holder.hasAlphaChannel()) {
        QImage opaque(holder.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, holder);
        holder = std::move(opaque);
    }
    holder = holder.convertToFormat(QImage::Format_BGR888);
    return cv::Mat(holder.height(), holder.width(), CV_8UC3, holder.bits(),
                   size_t(holder.bytesPerLine()));
}

// The length of the line inside quad once it is scaled to the recognition
// height: what reading it costs.
double lineLength(const ppocr::Quad& quad)
{
    const double w = std::max(cv::norm(quad[0] - quad[1]), cv::norm(quad[2] - quad[3]));
    const double h = std::max(cv::norm(quad[0] - quad[3]), cv::norm(quad[1] - quad[2]));
    const double longer = std::max(w, h), shorter = std::max(1.0, std::min(w, h));
    return longer / shorter;
}

// The line inside quad, straightened and scaled to the recognition height.
// Only this one crop is ever held at the picture's scale.
cv::Mat lineCrop(const cv::Mat& picture, const ppocr::Quad& quad)
{
    const int w =
        std::max(1, int(std::max(cv::norm(quad[0] - quad[1]), cv::norm(quad[2] - quad[3]))));
    const int h =
        std::max(1, int(std::max(cv::norm(quad[0] - quad[3]), cv::norm(quad[1] - quad[2]))));
    const cv::Point2f target[4] = {{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
    cv::Mat crop;
    cv::warpPerspective(picture, crop, cv::getPerspectiveTransform(quad.data(), target), {w, h},
                        cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    // A tall narrow box is a vertical line of text.
    if (double(h) / w >= 1.5)
        cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
    // Very long lines are capped: the network's cost grows with the square of
    // the width, and its attention does not reach that far.
    constexpr int kMaxWidth = 4000;
    const int width = std::clamp(int(std::ceil(double(ppocr::kLineHeight) * crop.cols / crop.rows)),
                                 1, kMaxWidth);
    cv::Mat line;
    cv::resize(crop, line, {width, ppocr::kLineHeight}, 0, 0,
               crop.rows > 2 * ppocr::kLineHeight ? cv::INTER_AREA : cv::INTER_LINEAR);
    return line;
}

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
    m_detector = std::make_unique<ppocr::Detector>(netOf(readModel(detPath), detPath));
    m_rec = readModel(recPath);
    m_cls = readModel(clsPath);
    m_recognizers.push_back(
        std::make_unique<ppocr::Recognizer>(netOf(m_rec, recPath), netOf(m_cls, clsPath), m_keys));

    // A file of the right name may still hold another network, or the keys of
    // another alphabet: each is run once on a small input here, not on the
    // user's first picture.
    try {
        const cv::Mat det =
            m_detector->probabilities(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(255)), {64, 64});
        (void)det;
    } catch (const cv::Exception&) {
        badModel(detPath, QStringLiteral("不是 PP-OCR 的文字检测网络"));
    }
    cv::Mat rec;
    try {
        const int sizes[] = {1, 3, ppocr::kLineHeight, 64};
        rec = m_recognizers[0]->recognitionOutput(cv::Mat(4, sizes, CV_32F, cv::Scalar(0)));
    } catch (const cv::Exception&) {
        badModel(recPath, QStringLiteral("不是 PP-OCR 的文字识别网络"));
    }
    if (rec.dims != 3 || rec.size[0] != 1 || rec.size[2] != m_recognizers[0]->classes())
        badModel(rec.dims == 3 && rec.size[2] == int(keyCount) + 2 ? recPath : keysPath,
                 QStringLiteral("与识别网络的字符数不符（%1 个字符）").arg(keyCount));
    try {
        const int sizes[] = {1, 3, ppocr::kLineHeight, 192};
        const cv::Mat cls =
            m_recognizers[0]->classifierOutput(cv::Mat(4, sizes, CV_32F, cv::Scalar(0)));
        if (cls.total() != 2)
            badModel(clsPath, QStringLiteral("不是 PP-OCR 的方向分类网络"));
    } catch (const cv::Exception&) {
        badModel(clsPath, QStringLiteral("不是 PP-OCR 的方向分类网络"));
    }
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
            cv::dnn::readNetFromONNX(m_cls.constData(), size_t(m_cls.size())), m_keys);
    return *slot;
}

std::vector<OcrLine> PpOcr::recognize(const QImage& image, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return {};
    QImage holder;
    const cv::Mat picture = bgrView(image, holder);
    try {
        const std::vector<ppocr::Quad> quads = m_detector->detect(picture, stop);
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
        std::vector<ppocr::LineText> texts(quads.size());
        std::vector<char> turned(quads.size(), 0);
        std::atomic<size_t> next{0};
        std::mutex failureMutex;
        std::exception_ptr failure;
        // Inside this loop OpenCV runs each network's layers on the calling
        // thread: its pool does not nest.
        cv::parallel_for_(
            cv::Range(0, int(workers)),
            [&](const cv::Range& range) {
                for (int w = range.start; w < range.end; ++w) {
                    try {
                        for (size_t k; (k = next++) < order.size() && !stop.stop_requested();) {
                            // Made once there is a line for it.
                            ppocr::Recognizer& reader = recognizer(size_t(w));
                            const size_t i = order[k];
                            cv::Mat line = lineCrop(picture, quads[i]);
                            if (reader.isUpsideDown(line)) {
                                cv::rotate(line, line, cv::ROTATE_180);
                                turned[i] = 1;
                            }
                            texts[i] = reader.read(line);
                        }
                    } catch (...) {
                        next = order.size();
                        const std::lock_guard lock(failureMutex);
                        failure = std::current_exception();
                    }
                }
            },
            double(workers));
        if (failure)
            std::rethrow_exception(failure);
        throwIfCancelled(stop);

        // A picture whose lines mostly read upside down is itself upside down:
        // its lines are ordered as they are read once it is turned.
        const bool upsideDown =
            2 * std::count(turned.begin(), turned.end(), 1) > std::ptrdiff_t(quads.size());
        const auto turn = [&](const QRectF& r) {
            return upsideDown ? QRectF(image.width() - r.right(), image.height() - r.bottom(),
                                       r.width(), r.height())
                              : r;
        };

        std::vector<ppocr::Piece> pieces;
        const QRectF bounds(0, 0, image.width(), image.height());
        for (size_t i = 0; i < quads.size(); ++i) {
            if (texts[i].text.isEmpty())
                continue;
            QPolygonF corners;
            for (const cv::Point2f& p : quads[i])
                corners << QPointF(p.x, p.y);
            pieces.push_back({texts[i].text, turn(corners.boundingRect() & bounds),
                              texts[i].confidence, texts[i].characters});
        }
        std::vector<OcrLine> ordered = ppocr::readingOrder(std::move(pieces));
        for (OcrLine& line : ordered)
            line.box = turn(line.box).toAlignedRect();
        return ordered;
    } catch (const cv::Exception& error) {
        throw OcrFailure(QStringLiteral("PP-OCR 无法处理这张图片（%1）。")
                             .arg(QString::fromStdString(error.err)));
    }
}

QString joinOcrLines(const std::vector<OcrLine>& lines, bool keepLines)
{
    QString text;
    for (const OcrLine& line : lines) {
        if (keepLines)
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + line.text;
        else
            text = ppocr::joinText(text, line.text);
    }
    return text;
}

} // namespace quillory
