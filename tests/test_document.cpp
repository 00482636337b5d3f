// PDFs and multi-page pictures read one page at a time.
#include "cancel.h"
#include "error.h"
#include "picture/document.h"
#include "picture/tesseract/tesseractocr.h"
#include "settings/settings.h"
#include "support/documentfixtures.h"
#include "support/fixtures.h"
#include "support/guienvironment.h"

#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Fonts need the GUI application.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// Reads pages in index order with an empty stop token, so none of these reads can be cancelled.
QList<DocumentPage> readAll(Document& document)
{
    QList<DocumentPage> pages;
    for (int i = 0; i < document.pageCount(); ++i)
        pages << document.page(i, {});
    return pages;
}

// The texts carry umlauts, quotes, an ampersand and angle brackets, and each must come back
// exactly as written.
TEST(Document, TextLayersAreTakenAsTheyStandPageByPage)
{
    QTemporaryDir dir;
    const QStringList texts = {QStringLiteral("1. ") + kSmallPrint,
                               QStringLiteral("Seite zwei: ÄÖÜ ß"),
                               QStringLiteral("(3/3) \"quoted\" & <tags>")};
    const QString path = writePdf(dir, QStringLiteral("text.pdf"),
                                  {textPage(texts[0]), textPage(texts[1]), textPage(texts[2])});
    EXPECT_TRUE(Document::isDocument(path));
    // Opened with true, a page with a text layer gives its text and no image; the later open with
    // false renders every page instead.
    const auto document = Document::open(path, true);
    const QList<DocumentPage> pages = readAll(*document);
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].text, texts[i]) << "page " << i + 1;
        EXPECT_TRUE(pages[i].fromTextLayer);
        EXPECT_TRUE(pages[i].image.isNull());
        // A4 at 300 dpi is 2480 × 3508 pixels; a tolerance of 1 allows for rounding.
        EXPECT_NEAR(pages[i].size.width(), 2480, 1); // A4 at 300 dpi
        EXPECT_NEAR(pages[i].size.height(), 3508, 1);
    }
}

TEST(Document, PagesWithoutTextAreRenderedForRecognition)
{
    QTemporaryDir dir;
    // Pages: a scan with no text layer, a scan with a hidden text layer, and a page of plain text.
    const QString path =
        writePdf(dir, QStringLiteral("scan.pdf"),
                 {scannedPage(), scannedPage(QStringLiteral("layer of a searchable scan")),
                  textPage(kSmallPrint)});

    const auto document = Document::open(path, true);
    const QList<DocumentPage> pages = readAll(*document);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_FALSE(pages[0].fromTextLayer);
    EXPECT_TRUE(pages[0].text.isEmpty());
    EXPECT_NEAR(pages[0].image.width(), 2480, 1);
    EXPECT_NEAR(pages[0].image.height(), 3508, 1);
    // For a rendered page, the reported size is the size of the picture itself.
    EXPECT_EQ(pages[0].size, pages[0].image.size());
    EXPECT_EQ(pages[1].text, QStringLiteral("layer of a searchable scan"));
    EXPECT_TRUE(pages[1].fromTextLayer);

    TesseractOcr ocr;
    // Default settings supply the local OCR setup; reading the rendered image back proves the
    // rendering holds the scanned words.
    ocr.load(Settings().localOcr());
    EXPECT_EQ(ocr.recognize(pages[0].image, {}), kScanned);

    // Told to render, every page is a picture, the scanned text and all.
    const auto rendered = Document::open(path, false);
    for (int i = 0; i < rendered->pageCount(); ++i) {
        const DocumentPage page = rendered->page(i, {});
        EXPECT_FALSE(page.fromTextLayer) << "page " << i + 1;
        EXPECT_NEAR(page.image.width(), 2480, 1) << "page " << i + 1;
    }
    // Rendered, the second page is read from its pixels, so it gives the scanned words and not its
    // hidden layer.
    EXPECT_EQ(ocr.recognize(rendered->page(1, {}).image, {}), kScanned);

    std::stop_source stop;
    // The stop is asked for before the call, so page must throw Cancelled at once.
    stop.request_stop();
    EXPECT_THROW(rendered->page(0, stop.get_token()), Cancelled);
}

TEST(Document, BadDocumentsAreRefusedNamingTheFile)
{
    QTemporaryDir dir;
    const QString text = writePdf(dir, QStringLiteral("text.pdf"), {textPage(kSmallPrint)});
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    // qpdf encrypts the good PDF with user password "user", owner password "owner" and 256-bit
    // keys.
    ASSERT_TRUE(
        runTool(QStringLiteral("qpdf"),
                {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                 QStringLiteral("256"), QStringLiteral("--"), text, locked}));
    // Each bad file must raise an Error whose message holds both the path and the expected reason
    // fragment. The cases are an encrypted file, a body of junk bytes between a valid header and
    // trailer, a valid structure with zero pages, a .tiff that holds plain text, and a file that
    // does not exist. The error may come from open or from reading a page, so both happen inside
    // the try.
    const struct
    {
        QString path;
        QString reason;
    } cases[] = {
        {locked, QStringLiteral("密码")},
        {writeFile(dir, QStringLiteral("damaged.pdf"),
                   "%PDF-1.7\n" + QByteArray(4000, '\x9c') + "\n%%EOF\n"),
         QStringLiteral("损坏")},
        {writeFile(dir, QStringLiteral("empty.pdf"),
                   "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                   "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                   "trailer\n<< /Root 1 0 R >>\n%%EOF\n"),
         QStringLiteral("没有页面")},
        {writeFile(dir, QStringLiteral("notes.tiff"), "plain text, not a picture"),
         QStringLiteral("不是支持的图片格式")},
        {dir.filePath(QStringLiteral("missing.pdf")), QStringLiteral("无法打开")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            const auto document = Document::open(c.path, true);
            for (int i = 0; i < document->pageCount(); ++i)
                document->page(i, {});
            // Reached only if opening and reading every page threw nothing.
            ADD_FAILURE() << "read without complaint";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().contains(c.path)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(c.reason)) << error.message().toStdString();
        }
    }
}

QImage coloured(QSize size, Qt::GlobalColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Three PNGs of distinct size and colour are merged by ImageMagick into a TIFF and a GIF; the icon
// holds two copies of the third part at 32x32. The pixel checked, (5, 5), lies inside even the
// smallest page, which is 60 × 60.
TEST(Document, PicturesWithSeveralPagesGiveEveryPageInOrder)
{
    QTemporaryDir dir;
    const QList<QSize> sizes = {{120, 80}, {90, 140}, {60, 60}};
    const Qt::GlobalColor colours[] = {Qt::red, Qt::green, Qt::blue};
    QStringList parts;
    for (int i = 0; i < 3; ++i) {
        parts << dir.filePath(QStringLiteral("part%1.png").arg(i));
        ASSERT_TRUE(coloured(sizes[i], colours[i]).save(parts.last()));
    }
    const QString tiff = dir.filePath(QStringLiteral("pages.tiff"));
    const QString gif = dir.filePath(QStringLiteral("moving.gif"));
    const QString icon = dir.filePath(QStringLiteral("sizes.ico"));
    ASSERT_TRUE(runTool(QStringLiteral("convert"), parts + QStringList{tiff}));
    ASSERT_TRUE(runTool(QStringLiteral("convert"), parts + QStringList{gif}));
    ASSERT_TRUE(runTool(QStringLiteral("convert"),
                        QStringList{parts[2], parts[2]} +
                            QStringList{QStringLiteral("-resize"), QStringLiteral("32x32"), icon}));

    const auto document = Document::open(tiff, true);
    const QList<DocumentPage> pages = readAll(*document);
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].image.size(), sizes[i]) << "page " << i + 1;
        EXPECT_EQ(pages[i].image.pixelColor(5, 5), QColor(colours[i])) << "page " << i + 1;
        EXPECT_FALSE(pages[i].fromTextLayer);
    }
    // Back to an earlier page: any page can be asked for.
    EXPECT_EQ(document->page(0, {}).image.size(), sizes[0]);

    const auto animation = Document::open(gif, true);
    // A GIF of three frames still opens as one page, its first frame, which is red.
    ASSERT_EQ(animation->pageCount(), 1);
    EXPECT_EQ(animation->page(0, {}).image.pixelColor(5, 5), QColor(Qt::red));

    const QString fifo = dir.filePath(QStringLiteral("pipe.pdf"));
    // The FIFO carries a .pdf name, yet it must still not count as a document.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct
    {
        QString path;
        bool isDocument;
    } kinds[] = {
        {tiff, true},
        {writePdf(dir, QStringLiteral("one.pdf"), {textPage(kSmallPrint)}), true},
        {parts[0], false},
        {gif, false},
        {icon, false},
        {fifo, false},
        {dir.filePath(QStringLiteral("missing.tiff")), false},
    };
    for (const auto& kind : kinds)
        EXPECT_EQ(Document::isDocument(kind.path), kind.isDocument) << kind.path.toStdString();
}

} // namespace
