/*
 * Makes PDF fixtures in two ways. writePdf draws pages with QPainter through QPdfWriter, one
 * PagePainter per page. handPdf and glyphPilePdf assemble objects as bytes for structures a
 * painter would not produce, and rawPdf numbers those objects from 1 and writes the
 * cross-reference table and trailer that point at them. The byte builders put the catalog at
 * object 1 and Helvetica at 3, and fill object 2, the page tree, only after the page objects are
 * known. runTool runs an external program that produces a fixture.
 */
#include "support/documentfixtures.h"

#include "support/fixtures.h"

#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <gtest/gtest.h>

namespace quillory::test {

QString writePdf(const QTemporaryDir& dir, const QString& name, const QList<PagePainter>& pages)
{
    const QString path = dir.filePath(name);
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF());
    // At 300 dpi the painters' coordinates are device pixels, so 150 is half an inch.
    writer.setResolution(300);
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // A new page is started before every page except the first, so the number of pages matches
        // the number of painters.
        if (i > 0)
            writer.newPage();
        pages[i](painter);
    }
    // end() finishes the file before its path is handed back.
    painter.end();
    return path;
}

PagePainter textPage(const QString& text)
{
    return [text](QPainter& painter) {
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPixelSize(29); // 7 pt
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(150, 200, text);
    };
}

PagePainter scannedPage(const QString& invisibleText)
{
    return [invisibleText](QPainter& painter) {
        // The lines arrive as a PNG that is decoded and drawn as a picture, so the page has no
        // text layer of its own.
        painter.drawImage(QPoint(150, 150), QImage::fromData(renderedText(kScanned)));
        if (!invisibleText.isEmpty()) {
            // A pen with zero alpha puts the text into the text layer without showing it, offset
            // onto the picture.
            painter.setPen(QColor(0, 0, 0, 0));
            painter.drawText(190, 230, invisibleText);
        }
    };
}

PagePainter blankPage()
{
    return [](QPainter&) {};
}

QByteArray handPdf(const HandPdf& pdf)
{
    QList<QByteArray> objects;                                     // object n + 1
    objects << "<< /Type /Catalog /Pages 2 0 R >>" << QByteArray() // the page tree, below
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Three objects come before the streams, so the first stream is object 4.
    const int firstStream = int(objects.size()) + 1;
    for (const QByteArray& stream : pdf.streams) {
        // zlib's stream without qCompress's leading length.
        const QByteArray data = pdf.deflate ? qCompress(stream).mid(4) : stream;
        objects << "<< /Length " + QByteArray::number(data.size()) +
                       (pdf.deflate ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + data +
                       "\nendstream";
    }
    QByteArray kids;
    const QByteArray box = "[0 0 " + QByteArray::number(pdf.pointsWide) + ' ' +
                           QByteArray::number(pdf.pointsHigh) + ']';
    // pageStreams holds indices into streams. For example, two streams and pageStreams {0, 0, 1}
    // give stream objects 4 and 5, and pages 6, 7 and 8 whose contents are 4, 4 and 5.
    for (const int stream : pdf.pageStreams) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                       " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(firstStream + stream) + " 0 R >>";
        // Right after the append, the list size equals the new page's object number.
        kids += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                 QByteArray::number(pdf.pageStreams.size()) + " >>";

    return rawPdf(objects);
}

QByteArray rawPdf(const QList<QByteArray>& objects)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the "n 0 obj" line, because the table points at where each
        // object starts.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The subsection starts at 0. Entry 0 is the free head with generation 65535, so /Size is the
    // object count plus one.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray textStream(const QByteArray& text)
{
    return "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
}

QByteArray stateSaves()
{
    QByteArray saves;
    // Two million "q\n" pairs are 4,000,000 bytes, reserved up front so that no appends
    // reallocate.
    saves.reserve(4000000);
    for (int i = 0; i < 2000000; ++i)
        saves += "q\n";
    return saves;
}

namespace {

QByteArray streamObject(const QByteArray& dictionary, const QByteArray& data)
{
    // /Length counts the data exactly as given, without the surrounding newlines.
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" +
           data + "\nendstream";
}

} // namespace

// Pages of text, with a million glyphs drawn at one spot on page pile (a
// form drawing ten forms that each draw ten, six deep): Poppler's text
// extraction compares each glyph with the others there, for many minutes.
QByteArray glyphPilePdf(const QList<QByteArray>& texts, int pile)
{
    // Six levels of ten draws each give 10^6 glyphs.
    constexpr int kLevels = 6;
    // The pile page is added among the text pages, so there is one more page than there are texts.
    const int pages = int(texts.size()) + 1;
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 {},
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    // Objects are laid out with pages from 4, contents after the pages, then forms. For example,
    // two texts give 3 pages: pages are objects 4–6, contents 7–9, forms 10–16, and every page's
    // /X is 16.
    const int firstPage = 4;
    const int firstContents = firstPage + pages;
    const int firstForm = firstContents + pages;
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                   "/F1 3 0 R >> /XObject << /X " +
                       QByteArray::number(firstForm + kLevels) + " 0 R >> >> /Contents " +
                       QByteArray::number(firstContents + i) + " 0 R >>";
        kids += QByteArray::number(firstPage + i) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    // text advances only on pages other than the pile, so the texts fill the other pages in order.
    // pile has to lie within 0..texts.size() so that exactly one page takes no text.
    for (int i = 0, text = 0; i < pages; ++i)
        objects << streamObject({}, i == pile ? QByteArray("/X Do") : textStream(texts[text++]));
    const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
    // The base form, object firstForm, draws a single "A" at 100,100.
    objects << streamObject(form + "/Resources << /Font << /F1 3 0 R >> >>",
                            "BT /F1 10 Tf 100 100 Td (A) Tj ET");
    // Level L draws the form of level L−1 ten times, so it shows 10^L glyphs, and the top form
    // that pages use shows 1,000,000.
    for (int level = 1; level <= kLevels; ++level) {
        QByteArray draws;
        for (int i = 0; i < 10; ++i)
            draws += "/X Do ";
        objects << streamObject(form + "/Resources << /XObject << /X " +
                                    QByteArray::number(firstForm + level - 1) + " 0 R >> >>",
                                draws);
    }
    return rawPdf(objects);
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (!finished)
        process.kill();
    const bool ok =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // The merged output goes into the failure message.
    if (!ok)
        ADD_FAILURE() << program.toStdString() << ": " << process.readAll().toStdString();
    return ok;
}

} // namespace quillory::test
