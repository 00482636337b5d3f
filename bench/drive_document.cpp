// Documents for the benchmark, and reading them as the command line will.
//   drive_document write PAGES FILE   a PDF of PAGES pages of text
//   drive_document scan PAGES FILE    a PDF of PAGES scanned pages: pictures
//                                     of text at 300 dpi, no text layer
//   drive_document read FILE          every page's text layer (or a rendering,
//                                     counted), pages separated by form feeds
#include "formats.h"
#include "picture/document.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>

using namespace quillory;

namespace {

int write(int pages, const QString& path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(40);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 50; ++line)
            painter.drawText(100, 120 + line * 60,
                             QStringLiteral("第 %1 页第 %2 行：合同条款 Terms and conditions, "
                                            "item %3; ¥%4.00")
                                 .arg(page + 1)
                                 .arg(line + 1)
                                 .arg(page * 50 + line)
                                 .arg((page + 1) * (line + 1)));
    }
    return painter.end() ? 0 : 1;
}

// Lines of a page as a scan would show them: Chinese and English, plain type.
QString scannedLine(int page, int line)
{
    static const QString kLines[] = {
        QStringLiteral("本合同自双方签字之日起生效，有效期为三年。"),
        QStringLiteral("The parties agree to the terms set out below."),
        QStringLiteral("乙方应当按照约定的时间和方式交付货物。"),
        QStringLiteral("Payment is due within thirty days of delivery."),
    };
    return QStringLiteral("%1 %2").arg(kLines[(page + line) % 4]).arg(page * 100 + line + 1);
}

int scan(int pages, const QString& path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF());
    writer.setResolution(300);
    QPainter painter(&writer);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(50); // 12 pt at 300 dpi
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        QImage image(2480, 3508, QImage::Format_Grayscale8);
        image.fill(Qt::white);
        QPainter scanner(&image);
        scanner.setFont(font);
        for (int line = 0; line < 25; ++line)
            scanner.drawText(200, 250 + line * 120, scannedLine(page, line));
        scanner.end();
        painter.drawImage(QRect(0, 0, 2480, 3508), image);
    }
    return painter.end() ? 0 : 1;
}

int read(const QString& path)
{
    const auto document = Document::open(path, true);
    QStringList texts;
    int rendered = 0;
    for (int i = 0; i < document->pageCount(); ++i) {
        DocumentPage page = document->page(i, {});
        rendered += !page.fromTextLayer;
        texts << page.text;
    }
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    out.write(joinPages(texts, PageSeparator::FormFeed).toUtf8());
    std::fprintf(stderr, "%d pages, %d rendered\n", int(texts.size()), rendered);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "write") == 0) {
        QGuiApplication app(argc, argv); // fonts
        return write(atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 4 && qstrcmp(argv[1], "scan") == 0) {
        QGuiApplication app(argc, argv);
        return scan(atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 3 && qstrcmp(argv[1], "read") == 0)
        return read(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: drive_document write PAGES FILE | scan PAGES FILE | read FILE\n");
    return 2;
}
