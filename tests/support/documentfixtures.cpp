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
    writer.setResolution(300);
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        pages[i](painter);
    }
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
        painter.drawImage(QPoint(150, 150), QImage::fromData(renderedText(kScanned)));
        if (!invisibleText.isEmpty()) {
            painter.setPen(QColor(0, 0, 0, 0));
            painter.drawText(190, 230, invisibleText);
        }
    };
}

PagePainter blankPage()
{
    return [](QPainter&) {};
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
    if (!ok)
        ADD_FAILURE() << program.toStdString() << ": " << process.readAll().toStdString();
    return ok;
}

} // namespace quillory::test
