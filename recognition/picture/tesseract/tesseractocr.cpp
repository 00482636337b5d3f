#include "picture/tesseract/tesseractocr.h"

#include "cancel.h"
#include "cjk.h"
#include "settings/settings.h"
#include "tessdata.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <dlfcn.h>
#include <mutex>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace quillory {

namespace {

// Debian's OpenMP runtime reads OMP_THREAD_LIMIT only when it is loaded, long
// before we could set it. With no active parallel level allowed in the calling
// thread, every team the engine starts there is that thread alone.
void runSingleThreaded()
{
    using SetLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels)
        setMaxActiveLevels(0);
}

bool cancelRequested(void* stop, int)
{
    return static_cast<const std::stop_token*>(stop)->stop_requested();
}

// The picture's resolution when it states one; 0 lets the engine estimate it
// from the text, as for a picture read from a file without one.
int statedDpi(const QImage& image)
{
    const int unstated = QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX();
    if (image.dotsPerMeterX() == unstated)
        return 0;
    return int(std::lround(image.dotsPerMeterX() * 0.0254));
}

// Grey pictures go in as grey, the rest as RGB; transparency shows white.
QImage engineImage(const QImage& picture)
{
    QImage image = picture;
    if (image.hasAlphaChannel()) {
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.setDotsPerMeterX(image.dotsPerMeterX());
        opaque.setDotsPerMeterY(image.dotsPerMeterY());
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, image);
        image = std::move(opaque);
    }
    return image.convertToFormat(image.allGray() ? QImage::Format_Grayscale8
                                                 : QImage::Format_RGB888);
}

} // namespace

QString removeCjkSpaces(const QString& line)
{
    const QList<uint> chars = line.toUcs4();
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (chars[i] == u' ') {
            qsizetype next = i;
            while (next < chars.size() && chars[next] == u' ')
                ++next;
            if (i > 0 && next < chars.size() && isCjkCharacter(chars[i - 1]) &&
                isCjkCharacter(chars[next])) {
                i = next - 1;
                continue;
            }
        }
        const char32_t c = chars[i];
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString tesseractPackage(const QString& language)
{
    return QStringLiteral("tesseract-ocr-") + language.toLower().replace(u'_', u'-');
}

TesseractOcr::TesseractOcr() = default;

TesseractOcr::~TesseractOcr()
{
    if (m_api)
        m_api->End();
}

void TesseractOcr::load(const LocalOcrOptions& options)
{
    if (m_loaded && options.languages == m_options.languages &&
        options.dataDir == m_options.dataDir)
        return;
    if (m_api)
        m_api->End();
    m_loaded = false;

    const QString folder = tessdataFolder(options.dataDir);
    const QStringList languages = options.languages.split(u'+', Qt::SkipEmptyParts);
    QStringList missingFiles, packages;
    for (const QString& language : languages) {
        const QString file = language + QStringLiteral(".traineddata");
        if (!QFileInfo(QDir(folder).filePath(file)).isFile()) {
            missingFiles << file;
            packages << tesseractPackage(language);
        }
    }
    if (!missingFiles.isEmpty())
        throw OcrFailure(QStringLiteral("缺少 Tesseract 的语言数据：文件夹“%1”中没有 %2。"
                                        "请安装 Debian 软件包 %3，"
                                        "或在设置 [local] data_dir 中指定存放语言数据的文件夹。")
                             .arg(QDir::toNativeSeparators(folder), missingFiles.join(u'、'),
                                  packages.join(u' ')));

    if (!m_api)
        m_api = std::make_unique<tesseract::TessBaseAPI>();
    // The engine's notes ("Estimating resolution as …") are not for our users.
    // The setting is shared by every instance: set once.
    static std::once_flag quiet;
    std::call_once(quiet, [this] { m_api->SetVariable("debug_file", "/dev/null"); });
    const QByteArray dataPath = QFile::encodeName(options.dataDir);
    if (m_api->Init(options.dataDir.isEmpty() ? nullptr : dataPath.constData(),
                    options.languages.toLatin1().constData(), tesseract::OEM_DEFAULT) != 0) {
        m_api->End();
        QStringList all;
        for (const QString& language : languages)
            all << tesseractPackage(language);
        throw OcrFailure(
            QStringLiteral("无法载入 Tesseract 的语言数据 %1（文件夹“%2”），"
                           "文件可能已损坏。请重新安装 Debian 软件包 %3。")
                .arg(options.languages, QDir::toNativeSeparators(folder), all.join(u' ')));
    }
    // Pages have columns, captions and tables: let the engine find the blocks,
    // as the tesseract command does (the library's default is one block).
    m_api->SetPageSegMode(tesseract::PSM_AUTO);
    m_loaded = true;
    m_options = options;
}

namespace {

// Words of one line further apart than this many line heights are parts of
// their own: Tesseract runs a line on across a narrow column gutter or the
// gap between a table's cells, which the page's layout then tells apart.
constexpr double kWordsApart = 1.2;

// The words of one of Tesseract's lines, as the parts of it that lie apart:
// each its words joined by blanks (none between Chinese characters), its box
// around them, its confidence theirs weighted by their characters.
QList<ResultLine> linesOfWords(const QList<ResultLine>& words)
{
    int height = 0;
    for (const ResultLine& word : words)
        height = std::max(height, word.box->height());
    QList<ResultLine> parts;
    double weighted = 0, weights = 0;
    const auto end = [&] {
        if (parts.isEmpty() || weights == 0)
            return;
        parts.back().text = removeCjkSpaces(parts.back().text);
        parts.back().confidence = weighted / weights;
        weighted = weights = 0;
    };
    for (const ResultLine& word : words) {
        const QRect& box = *word.box;
        if (parts.isEmpty() ||
            box.x() - (parts.back().box->x() + parts.back().box->width()) >= kWordsApart * height) {
            end();
            parts.append({QString(), box, std::nullopt});
        } else {
            parts.back().text += u' ';
            parts.back().box = parts.back().box->united(box);
        }
        parts.back().text += word.text;
        weighted += *word.confidence * double(word.text.size());
        weights += double(word.text.size());
    }
    end();
    return parts;
}

} // namespace

QStringList TesseractOcr::recognize(const QImage& picture, const std::stop_token& stop)
{
    QStringList texts;
    for (const ResultLine& line : recognizeLines(picture, stop))
        texts << line.text;
    return texts;
}

QList<ResultLine> TesseractOcr::recognizeLines(const QImage& picture, const std::stop_token& stop)
{
    Q_ASSERT(m_loaded);
    const QImage image = engineImage(picture);
    m_api->SetImage(image.constBits(), image.width(), image.height(),
                    image.format() == QImage::Format_Grayscale8 ? 1 : 3, int(image.bytesPerLine()));
    if (const int dpi = statedDpi(picture))
        m_api->SetSourceResolution(dpi);

    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelRequested;
    monitor.cancel_this = const_cast<std::stop_token*>(&stop);
    runSingleThreaded();
    const int result = m_api->Recognize(&monitor);
    if (stop.stop_requested()) {
        m_api->Clear();
        throw Cancelled();
    }
    if (result != 0) {
        m_api->Clear();
        throw OcrFailure(QStringLiteral("Tesseract 无法处理这张图片。"));
    }
    QList<ResultLine> lines;
    const std::unique_ptr<tesseract::ResultIterator> word(m_api->GetIterator());
    if (word) {
        constexpr auto kWord = tesseract::RIL_WORD;
        QList<ResultLine> words;
        do {
            if (word->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                lines += linesOfWords(words);
                words.clear();
            }
            const std::unique_ptr<char[]> text(word->GetUTF8Text(kWord));
            const QString trimmed = QString::fromUtf8(text.get()).trimmed();
            int left = 0, top = 0, right = 0, bottom = 0;
            if (trimmed.isEmpty() || !word->BoundingBox(kWord, &left, &top, &right, &bottom))
                continue;
            words.append({trimmed, QRect(left, top, right - left, bottom - top),
                          qBound(0.0, double(word->Confidence(kWord)) / 100.0, 1.0)});
        } while (word->Next(kWord));
        lines += linesOfWords(words);
    }
    m_api->Clear();
    return lines;
}

void TesseractEngine::load(const Settings& settings)
{
    m_tesseract.load(settings.localOcr());
}

QList<ResultLine> TesseractEngine::recognize(OcrInput input, const OcrContext& context)
{
    load(context.settings);
    throwIfCancelled(context.stop);
    QList<ResultLine> lines = m_tesseract.recognizeLines(input.image, context.stop);
    if (lines.isEmpty())
        throw NoWordsFound();
    return lines;
}

} // namespace quillory
