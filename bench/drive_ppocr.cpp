// The PP-OCR engine for bench/ppocr-eval.sh: makes the evaluation pictures and
// reads pictures with the engine, models loaded once per run.
//   drive_ppocr evalset DIR            the evaluation set: NAME.png|jpg and NAME.txt
//                                      (the text it shows, one line per line)
//   drive_ppocr prose DIR              the prose set, likewise: ten everyday
//                                      sentences in three fonts at 22 and 34 px,
//                                      and grey on light grey
//   drive_ppocr read [--threads N] [--screen] [--warm] OUTDIR PICTURE...
//                                      each picture's text, laid out a line per
//                                      line, into OUTDIR/NAME.txt; prints "NAME
//                                      SECONDS LINES" per picture, SECONDS:
//                                      recognize() alone;
//                                      --screen: read as screen captures;
//                                      --warm: the engine warmed up first
#include "error.h"
#include "picture/layout/pagelayout.h"
#include "picture/ppocr/ppocr.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <stop_token>

using namespace quillory;

namespace {

// One picture of a set, with its reference lines and how writeSet saves it: PNG at quality -1,
// Qt's default, unless a generator sets otherwise, as photo() does with JPEG at 60.
struct Picture
{
    QString name;
    QImage image;
    QStringList lines; // in reading order
    const char* format = "png";
    int quality = -1;
};

// Text drawn at given places; the reference is given row by row by the caller.
struct Canvas
{
    // image is declared before painter, so it is built first and outlives the painter drawn on it.
    QImage image;
    QPainter painter;

    Canvas(int width, int height, const QColor& paper) : image(width, height, QImage::Format_RGB32)
    {
        // The paper is filled before the painter begins, so every drawing goes on top of it.
        image.fill(paper);
        painter.begin(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
    }
    void font(const QString& family, int pixels)
    {
        QFont f(family);
        f.setPixelSize(pixels);
        painter.setFont(f);
    }
    void text(int x, int baseline, const QString& text, const QColor& ink = Qt::black)
    {
        // The pen is set on each call, so each text's colour is independent of the one before.
        painter.setPen(ink);
        painter.drawText(x, baseline, text);
    }
    QImage done()
    {
        // Ends painting before handing out the image, so done() must come after the last drawing
        // and before the picture is used.
        painter.end();
        return image;
    }
};

// A dialog-like screenshot: menu bar, a list of files, buttons, a status line.
Picture screenshot(const QString& name, const QString& family, int px, QSize size)
{
    Canvas c(size.width(), size.height(), QColor(240, 240, 240));
    // Everything scales with px; for px = 12 the menu bar is 24 px tall and the white file list
    // spans y = 36 to 180.
    c.painter.fillRect(0, 0, size.width(), px * 2, QColor(225, 225, 230));
    c.painter.fillRect(px, px * 3, size.width() - 2 * px, px * 12, Qt::white);
    c.font(family, px);
    const int step = px * 2;
    QStringList lines;
    const QStringList menu = {QStringLiteral("文件"), QStringLiteral("编辑"),
                              QStringLiteral("视图"), QStringLiteral("工具"),
                              QStringLiteral("帮助")};
    int x = px;
    for (const QString& item : menu) {
        c.text(x, int(px * 1.4), item);
        // Items are placed by their measured width plus a gap of 2 px; the reference line joins
        // them with single spaces.
        x += QFontMetrics(c.painter.font()).horizontalAdvance(item) + px * 2;
    }
    lines << menu.join(u' ');
    const QStringList files = {
        QStringLiteral("发票扫描件.jpg  2024-03-18 09:42  1.2 MB"),
        QStringLiteral("会议纪要（第三季度）.docx  2024-04-02 14:05  86 KB"),
        QStringLiteral("User Guide v2.3.pdf  2024-05-11 10:30  4.7 MB"),
        QStringLiteral("截图_20240601.png  2024-06-01 08:15  512 KB"),
        QStringLiteral("预算表 Budget 2025.xlsx  2024-06-20 17:48  240 KB"),
    };
    // The first file's baseline is one step into the list; for px = 12 the five files sit at 60,
    // 84, 108, 132 and 156.
    int y = px * 3 + step;
    for (const QString& file : files) {
        c.text(px * 2, y, file);
        lines << file;
        y += step;
    }
    // The buttons' baseline is at 16 px, below the list's end at 15 px; each frame starts 1.3 px
    // above the baseline and is 1.8 px tall.
    y = px * 16;
    c.painter.setPen(QColor(160, 160, 160));
    c.painter.setBrush(QColor(250, 250, 250));
    const QStringList buttons = {QStringLiteral("打开图片"), QStringLiteral("复制文本"),
                                 QStringLiteral("取消")};
    x = px * 2;
    for (const QString& button : buttons) {
        // Text width plus px of padding on each side, since the text is drawn at x + px.
        const int w = QFontMetrics(c.painter.font()).horizontalAdvance(button) + px * 2;
        c.painter.drawRect(x, y - int(px * 1.3), w, int(px * 1.8));
        c.text(x + px, y, button);
        x += w + px * 2;
    }
    lines << buttons.join(u' ');
    const QString status = QStringLiteral("就绪：已识别 5 个文件，共 128 行文字，用时 0.8 秒");
    c.text(px, size.height() - px, status, QColor(60, 60, 60));
    lines << status;
    // Eight reference lines in reading order: the menu, five files, the buttons and the status
    // line.
    return {name, c.done(), lines};
}

const QStringList kParagraphs = {
    QStringLiteral("图片识别把照片和截图里的文字变成可以编辑的文本，识别结果放在文本框里，"
                   "可以修改，也可以一键复制到剪贴板。"),
    QStringLiteral("The local engine needs no account and no network connection; "
                   "it reads Chinese and English on the same page."),
    QStringLiteral("本地引擎不需要账号，也不需要网络连接。第一次识别时载入模型，"
                   "之后的图片直接使用已经载入的模型。"),
    QStringLiteral("每一行文字都按照原来的顺序排列，英文单词之间的空格会保留，"
                   "中文字符之间不加空格。"),
    QStringLiteral("Every line of text keeps the order it had on the page, "
                   "and numbers such as 2024, 3.14 and 100% stay as they are."),
};

// Words (Latin) or characters (CJK) of text, to wrap at.
QStringList wrap(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    QString line;
    int i = 0;
    while (i < text.size()) {
        // A piece is a run of ASCII characters other than space (a Latin word), or else one
        // character alone: a CJK character, a space or a non-ASCII punctuation mark.
        int j = i + 1;
        if (text[i].unicode() < 0x80 && text[i] != u' ')
            while (j < text.size() && text[j].unicode() < 0x80 && text[j] != u' ')
                ++j;
        const QString piece = text.mid(i, j - i);
        // A piece moves to a new line only when the line already holds something, so a piece wider
        // than width still gets a line of its own.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
            // Trimming drops the space at a break, e.g. "ab cd" where only "ab " fits becomes "ab"
            // and "cd".
            lines << line.trimmed();
            line.clear();
        }
        line += piece;
        i = j;
    }
    // The last line is kept unless it holds only spaces.
    if (!line.trimmed().isEmpty())
        lines << line.trimmed();
    return lines;
}

// An A4 page at 300 dpi: 10.5 pt body text.
Picture document(const QString& name, const QString& family)
{
    Canvas c(2480, 3508, Qt::white);
    c.image.setDotsPerMeterX(11811);
    c.image.setDotsPerMeterY(11811);
    // 44 px at 300 dpi is 44 × 72 / 300 ≈ 10.5 pt.
    c.font(family, 44);
    const QFontMetrics metrics(c.painter.font());
    QStringList lines;
    int y = 300;
    for (const QString& paragraph : kParagraphs) {
        // 2080 is the 2480-pixel width less 200 px of margin on each side; lines step by 80 px,
        // with 60 px more between paragraphs.
        for (const QString& line : wrap(paragraph, metrics, 2080)) {
            c.text(200, y, line);
            lines << line;
            y += 80;
        }
        y += 60;
    }
    return {name, c.done(), lines};
}

// A phone photo of a note: tilted, lit unevenly, blurred, noisy, JPEG.
Picture photo(const QString& name, const QString& family, double degrees, double sigma,
              quint32 seed)
{
    const QStringList lines = {QStringLiteral("超市购物小票 No. 20240318-0042"),
                               QStringLiteral("苹果 2 斤 ¥12.50"),
                               QStringLiteral("牛奶 Milk 1L ×2 ¥19.80"),
                               QStringLiteral("面包 Bread ¥8.00"),
                               QStringLiteral("合计：40.30 元  现金支付"),
                               QStringLiteral("谢谢惠顾，欢迎再次光临！")};
    Canvas c(1100, 600, QColor(238, 232, 215));
    c.font(family, 34);
    for (int i = 0; i < lines.size(); ++i)
        c.text(90, 90 + 80 * i, lines[i], QColor(40, 40, 50));
    QImage flat = c.done();
    QImage tilted(flat.size(), QImage::Format_RGB32);
    tilted.fill(QColor(120, 110, 100));
    {
        QPainter p(&tilted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rotates about the centre and shrinks to 92%, so the grey-brown background shows round
        // the tilted note.
        p.translate(flat.width() / 2.0, flat.height() / 2.0);
        p.rotate(degrees);
        p.scale(0.92, 0.92);
        p.drawImage(-flat.width() / 2, -flat.height() / 2, flat);
        // Light falling off towards one corner.
        p.resetTransform();
        // Shading runs from transparent at the top left to alpha 110 at the bottom right.
        QLinearGradient light(0, 0, flat.width(), flat.height());
        light.setColorAt(0, QColor(0, 0, 0, 0));
        light.setColorAt(1, QColor(0, 0, 0, 110));
        p.fillRect(tilted.rect(), light);
    }
    // RGB888 matches CV_8UC3 byte for byte; the Mat wraps rgb's pixels without copying, with
    // bytesPerLine as its row step because QImage rows may be padded, so the blur and the noise
    // change rgb in place.
    QImage rgb = tilted.convertToFormat(QImage::Format_RGB888);
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), size_t(rgb.bytesPerLine()));
    // A kernel size of {0, 0} lets OpenCV derive it from sigma.
    cv::GaussianBlur(view, view, {0, 0}, sigma);
    cv::Mat noise(view.size(), CV_16SC3);
    // Seeding OpenCV's global generator makes each photo's noise repeatable.
    cv::theRNG().state = seed;
    cv::randn(noise, 0, 6);
    cv::Mat noisy;
    // Noise is added in 16-bit signed values so it cannot wrap; the conversion back to 8 bits
    // saturates to 0..255.
    view.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(view, CV_8UC3);
    // 80% of the size, e.g. 1100 × 600 becomes 880 × 480.
    QImage small = rgb.scaled(rgb.size() * 0.8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {name, small, lines, "jpeg", 60};
}

Picture coloured(const QString& name, const QString& family, int px, const QColor& ink,
                 const QBrush& paper)
{
    const QStringList lines = {QStringLiteral("限时优惠 今日下单立减 30 元"),
                               QStringLiteral("Limited offer: free shipping today"),
                               QStringLiteral("客服热线 400-820-8820")};
    Canvas c(900, 360, Qt::white);
    // paper is a brush, so a gradient can serve as the background, painted over the white fill.
    c.painter.fillRect(c.image.rect(), paper);
    c.font(family, px);
    for (int i = 0; i < lines.size(); ++i)
        c.text(50, 90 + 100 * i, lines[i], ink);
    return {name, c.done(), lines};
}

Picture mixed(const QString& name, const QString& family, int px)
{
    const QStringList lines = {
        QStringLiteral("订单号 20240318-7731，金额 ¥1,299.00，下单时间 14:05:33"),
        QStringLiteral("官网 https://www.example.com/docs，邮箱 support@example.com"),
        QStringLiteral("版本 v3.2.1 已发布，修复 12 个问题，速度提升 35%"),
        QStringLiteral("北京 今天 晴 18°C～26°C 湿度 45% 东北风 3 级"),
        QStringLiteral("Room 502, Building 7, 88 Zhongshan Road"),
    };
    // Width 40 + 34 px and height 40 + 2 px per line; for px = 24 that is 856 × 280, with
    // baselines at 54, 102, 150, 198 and 246.
    Canvas c(40 + px * 34, 40 + px * 2 * int(lines.size()), Qt::white);
    c.font(family, px);
    for (int i = 0; i < lines.size(); ++i)
        c.text(30, 30 + px * (2 * i + 1), lines[i]);
    return {name, c.done(), lines};
}

std::vector<Picture> evaluationSet()
{
    const QString sans = QStringLiteral("Noto Sans CJK SC");
    const QString serif = QStringLiteral("Noto Serif CJK SC");
    const QString wqy = QStringLiteral("WenQuanYi Micro Hei");
    // The gradient spans the same 900 × 360 as coloured()'s canvas, so it runs corner to corner.
    QLinearGradient gradient(0, 0, 900, 360);
    gradient.setColorAt(0, QColor(80, 200, 190));
    gradient.setColorAt(1, QColor(240, 150, 190));
    // Sixteen pictures: four screenshots, three documents, three photos, three coloured and three
    // mixed.
    std::vector<Picture> set;
    set.push_back(screenshot(QStringLiteral("ui_12px_wqy"), wqy, 12, {520, 260}));
    set.push_back(screenshot(QStringLiteral("ui_14px_sans"), sans, 14, {600, 300}));
    set.push_back(screenshot(QStringLiteral("ui_16px_serif"), serif, 16, {700, 340}));
    set.push_back(screenshot(QStringLiteral("ui_region_1200x400"), sans, 15, {1200, 400}));
    set.push_back(document(QStringLiteral("doc_serif"), serif));
    set.push_back(document(QStringLiteral("doc_sans"), sans));
    set.push_back(document(QStringLiteral("doc_wqy"), wqy));
    set.push_back(photo(QStringLiteral("photo_1"), sans, 3, 1.0, 11));
    set.push_back(photo(QStringLiteral("photo_2"), wqy, -4, 1.3, 12));
    set.push_back(photo(QStringLiteral("photo_3"), serif, 5, 1.6, 13));
    set.push_back(
        coloured(QStringLiteral("colour_white_on_blue"), sans, 36, Qt::white, QColor(20, 40, 120)));
    set.push_back(coloured(QStringLiteral("colour_red_on_yellow"), wqy, 34, QColor(200, 0, 0),
                           QColor(250, 220, 60)));
    set.push_back(coloured(QStringLiteral("colour_gradient"), serif, 36, QColor(20, 30, 90),
                           QBrush(gradient)));
    set.push_back(mixed(QStringLiteral("mixed_sans_24"), sans, 24));
    set.push_back(mixed(QStringLiteral("mixed_serif_28"), serif, 28));
    set.push_back(mixed(QStringLiteral("mixed_wqy_20"), wqy, 20));
    return set;
}

// Everyday sentences, many with characters a stroke or a dot at the top tells
// apart (天/大, 王/土, 直, 才, 门/们, 白/日, 主, 末/未).
const QStringList kProse = {
    QStringLiteral("孩子们放学后在操场上踢足球，直到天黑才回家。"),
    QStringLiteral("今天天气很好，我们一起去公园散步吧。"),
    QStringLiteral("王老师把作业本放在讲台上，让同学们自己来拿。"),
    QStringLiteral("门口的大树下停着一辆白色的自行车。"),
    QStringLiteral("他直到第二天早上才收到那封重要的邮件。"),
    QStringLiteral("请大家把手机调成静音，会议马上就要开始了。"),
    QStringLiteral("土豆、西红柿和鸡蛋是家里最常吃的菜。"),
    QStringLiteral("周末主要的安排是打扫房间和去超市买东西。"),
    QStringLiteral("妈妈说天冷了，出门别忘了多穿一件衣服。"),
    QStringLiteral("这本书写得很有意思，我一个晚上就看完了。"),
};

// The sentences one a line, at a line height of 1.6 times the text's.
Picture prose(const QString& name, const QString& family, int px, const QColor& ink,
              const QColor& paper)
{
    QFont font(family);
    font.setPixelSize(px);
    int width = 0;
    // The canvas is as wide as the widest sentence plus px of margin on each side.
    for (const QString& line : kProse)
        width = std::max(width, QFontMetrics(font).horizontalAdvance(line));
    // Integer arithmetic: 22 px gives a step of 35, 34 px a step of 54.
    const int step = px * 8 / 5;
    Canvas c(width + 2 * px, step * int(kProse.size()) + px, paper);
    c.font(family, px);
    for (int i = 0; i < kProse.size(); ++i)
        c.text(px, step * (i + 1), kProse[i], ink);
    return {name, c.done(), kProse};
}

std::vector<Picture> proseSet()
{
    const struct
    {
        const char* name;
        QString family;
    } fonts[] = {{"sans", QStringLiteral("Noto Sans CJK SC")},
                 {"serif", QStringLiteral("Noto Serif CJK SC")},
                 {"wqy", QStringLiteral("WenQuanYi Micro Hei")}};
    std::vector<Picture> set;
    for (const auto& font : fonts) {
        // Per font, black on white at 22 and 34 px and grey on light grey at 22 px: nine pictures,
        // named e.g. prose_sans_22 and prose_sans_22_grey.
        for (const int px : {22, 34})
            set.push_back(prose(QStringLiteral("prose_%1_%2").arg(QLatin1String(font.name)).arg(px),
                                font.family, px, Qt::black, Qt::white));
        set.push_back(prose(QStringLiteral("prose_%1_22_grey").arg(QLatin1String(font.name)),
                            font.family, 22, QColor(120, 120, 120), QColor(215, 215, 215)));
    }
    return set;
}

int writeSet(const QString& dir, const std::vector<Picture>& pictures)
{
    // mkpath also creates missing parent directories; any failure returns 1 at once, leaving the
    // files already written.
    if (!QDir().mkpath(dir))
        return 1;
    for (const Picture& picture : pictures) {
        const QString base = QDir(dir).filePath(picture.name);
        const QString suffix = QLatin1String(picture.format) == QLatin1String("jpeg")
                                   ? QStringLiteral(".jpg")
                                   : QStringLiteral(".png");
        if (!picture.image.save(base + suffix, picture.format, picture.quality))
            return 1;
        QFile reference(base + QStringLiteral(".txt"));
        // The reference is the lines joined by newlines with a final newline, in UTF-8, beside the
        // picture under the same base name.
        if (!reference.open(QIODevice::WriteOnly) ||
            reference.write((picture.lines.join(u'\n') + u'\n').toUtf8()) < 0)
            return 1;
        std::printf("%s\n", qPrintable(base + suffix));
    }
    return 0;
}

int read(const QString& outDir, const QStringList& pictures, const PpOcrOptions& options, bool warm)
{
    // The models are loaded once here and reused for every picture; warmUp, when asked for,
    // happens before any timing.
    PpOcr engine(QStringLiteral(QUILLORY_PPOCR_MODELS_DIR));
    if (warm)
        engine.warmUp();
    // Stop is never requested; the token only satisfies recognize().
    const std::stop_source stop;
    for (const QString& path : pictures) {
        const QImage image(path);
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        // Only recognize() is timed, not loading the picture, laying out the text or writing it.
        QElapsedTimer timer;
        timer.start();
        const QList<ResultLine> pieces = engine.recognize(image, stop.get_token(), options);
        const double seconds = timer.nsecsElapsed() / 1e9;
        // completeBaseName turns "dir/photo_1.jpg" into "photo_1", matching the reference name
        // writeSet gave; pictures sharing a base name overwrite each other's output.
        const QString name = QFileInfo(path).completeBaseName();
        QFile out(QDir(outDir).filePath(name + QStringLiteral(".txt")));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        const PageLayout page = layoutPage(pieces, image.size(), LayoutMode::Lines);
        out.write((page.text + u'\n').toUtf8());
        std::printf("%s %.3f %lld\n", qPrintable(name), seconds, qlonglong(page.lines.size()));
        // Flushed after each picture so a script reading the pipe sees each line as soon as it is
        // written.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        if (args.size() == 2 && args[0] == QLatin1String("evalset")) {
            QGuiApplication app(argc, argv); // fonts
            return writeSet(args[1], evaluationSet());
        }
        if (args.size() == 2 && args[0] == QLatin1String("prose")) {
            QGuiApplication app(argc, argv);
            return writeSet(args[1], proseSet());
        }
        if (args.size() >= 3 && args[0] == QLatin1String("read")) {
            args.removeFirst();
            // Options are taken only in this order, --threads N, then --screen, then --warm; the
            // size checks make sure OUTDIR and at least one picture remain after each is removed,
            // and a flag out of order is taken as OUTDIR.
            if (args[0] == QLatin1String("--threads") && args.size() >= 4) {
                // toInt gives 0 for a non-number, and 0 makes OpenCV run its work on one thread.
                cv::setNumThreads(args[1].toInt());
                args.remove(0, 2);
            }
            PpOcrOptions options;
            if (args[0] == QLatin1String("--screen") && args.size() >= 3) {
                options.screen = true;
                args.removeFirst();
            }
            const bool warm = args[0] == QLatin1String("--warm") && args.size() >= 3;
            if (warm)
                args.removeFirst();
            return read(args[0], args.mid(1), options, warm);
        }
    } catch (const Error& error) {
        // An Error from the engine or the set writers prints its message and exits with 1;
        // unmatched arguments print the usage and return 2.
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    std::fprintf(stderr,
                 "usage: drive_ppocr evalset DIR | prose DIR | read [--threads N] [--screen] "
                 "[--warm] OUTDIR PICTURE...\n");
    return 2;
}
