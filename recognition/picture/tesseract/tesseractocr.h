#pragma once

#include "picture/ocrengine.h"
#include "settings/settings.h"

#include <memory>
#include <stop_token>

namespace tesseract {
class TessBaseAPI;
}

namespace quillory {

// One Tesseract instance with its language data loaded. Loading takes a good
// part of a second, so the session keeps instances for later pictures. One
// thread at a time; each runs single-threaded, so that parallel work is ours.
class TesseractOcr
{
public:
    TesseractOcr();
    ~TesseractOcr();
    TesseractOcr(const TesseractOcr&) = delete;
    TesseractOcr& operator=(const TesseractOcr&) = delete;

    // Loads the languages from the data folder unless they are loaded already.
    // Throws OcrFailure saying what to install when language data is missing.
    void load(const LocalOcrOptions& options);

    // The text lines of an upright picture, in reading order, without blanks
    // between Chinese characters. Throws Cancelled once stop is requested.
    QStringList recognize(const QImage& image, const std::stop_token& stop);
    // The same lines with their boxes (in the picture's pixels) and the
    // engine's confidence in each.
    QList<ResultLine> recognizeLines(const QImage& image, const std::stop_token& stop);

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    bool m_loaded = false;
    LocalOcrOptions m_options;
};

// Picture recognition on this machine with Tesseract: no account, no network.
// Its language data is loaded on the first picture and kept.
class TesseractEngine : public OcrEngine
{
public:
    QString name() const override { return QStringLiteral("tesseract"); }
    QString failurePrefix() const override { return kLocalFailedPrefix; }
    void load(const Settings& settings) override;
    QList<ResultLine> recognize(OcrInput input, const OcrContext& context) override;

private:
    TesseractOcr m_tesseract;
};

// The line with every run of blanks between two CJK characters removed; the
// engine sets Chinese characters apart as if each were a word.
QString removeCjkSpaces(const QString& line);

// The Debian package holding the language's data: "chi_sim" → "tesseract-ocr-chi-sim".
QString tesseractPackage(const QString& language);

} // namespace quillory
