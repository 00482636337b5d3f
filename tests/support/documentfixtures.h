#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

class QPainter;

namespace quillory::test {

// Small type with punctuation that recognition would not get exactly right.
inline const QString kSmallPrint =
    QStringLiteral("第3条：甲方（Party A）应于2024-05-06前付款¥1,234.56；见§4.2.");
// The lines of the picture on a scanned page, as recognition reads them.
inline const QStringList kScanned = {QStringLiteral("扫描页面测试"),
                                     QStringLiteral("Scanned page")};

using PagePainter = std::function<void(QPainter&)>;

// A PDF of A4 pages at 300 dpi, each drawn by one painter. Needs a
// QGuiApplication for its fonts.
QString writePdf(const QTemporaryDir& dir, const QString& name, const QList<PagePainter>& pages);

// A page with text drawn as vector text: a text layer.
PagePainter textPage(const QString& text);

// A picture of kScanned, with invisibleText over it in an invisible pen when
// given: a searchable scan.
PagePainter scannedPage(const QString& invisibleText = {});

// A page with nothing on it.
PagePainter blankPage();

// A PDF written byte by byte, for pages no painter would draw: page i shows
// streams[pageStreams[i]] (pages may share one stream), every page
// pointsWide × pointsHigh, with Helvetica as /F1. A stream is stored
// deflated when deflate is set.
struct HandPdf
{
    QList<QByteArray> streams;
    QList<int> pageStreams;
    double pointsWide = 612;
    double pointsHigh = 792;
    bool deflate = true;
};
QByteArray handPdf(const HandPdf& pdf);

// A PDF of these objects, numbered from 1 (the first the catalog), with its
// cross-reference table.
QByteArray rawPdf(const QList<QByteArray>& objects);

// A content stream showing text at the top of the page (PDF string escapes
// are the caller's).
QByteArray textStream(const QByteArray& text);

// A content stream of two million graphics states saved and never restored:
// rendering it takes gigabytes.
QByteArray stateSaves();

// A content stream with ink and no text: a picture for an engine.
inline const QByteArray kInk = "0 0 0 rg 12 12 40 40 re f";

// A PDF of pages with texts (textStream), and at index pile among them a
// page of a million glyphs drawn at one spot (forms drawing forms), whose
// text extraction takes Poppler many minutes and much memory.
QByteArray glyphPilePdf(const QList<QByteArray>& texts, int pile);

// Runs a program that makes a fixture; false (and the test marked failed)
// when it fails.
bool runTool(const QString& program, const QStringList& arguments);

} // namespace quillory::test
