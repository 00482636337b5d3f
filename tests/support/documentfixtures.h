#pragma once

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

// Runs a program that makes a fixture; false (and the test marked failed)
// when it fails.
bool runTool(const QString& program, const QStringList& arguments);

} // namespace quillory::test
