/*
 * Builds the commands that draw codes with external programs, runs one of them to get a decoded
 * picture, and paints lines of text into a picture. qrencode and zint only assemble a CodeCommand.
 * drawnCode starts it, feeds its input on standard input, checks that it exited cleanly and
 * decodes its standard output as a PNG.
 */
#include "support/codefixtures.h"

#include <QFont>
#include <QPainter>
#include <QProcess>

namespace quillory::test {

namespace {

// Bounds every wait on the external program: its start, its finish and the reaping after a kill.
constexpr int kWaitMs = 30000;

} // namespace

CodeCommand qrencode(const QStringList& options, const QByteArray& payload)
{
    return {QStringLiteral("qrencode"),
            QStringList{QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-t"),
                        QStringLiteral("PNG")} +
                options,
            payload};
}

CodeCommand zint(const QString& symbology, const QString& data, const QStringList& options)
{
    // The data travels as an argument, so the input stays empty, and --direct sends the PNG to
    // standard output.
    return {QStringLiteral("zint"),
            QStringList{QStringLiteral("--direct"), QStringLiteral("--filetype=PNG"),
                        QStringLiteral("--barcode=") + symbology,
                        QStringLiteral("--data=") + data} +
                options,
            {}};
}

QImage drawnCode(const CodeCommand& command, QString* problem)
{
    QProcess process;
    process.start(command.program, command.arguments);
    QString complaint;
    if (!process.waitForStarted(kWaitMs)) {
        complaint = QStringLiteral("cannot run ") + command.program;
    } else {
        process.write(command.input);
        // Closing the channel ends the input, so a program that reads until end of input does not
        // wait forever.
        process.closeWriteChannel();
        if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            complaint = command.program + QStringLiteral(" failed: ") +
                        QString::fromLocal8Bit(process.readAllStandardError());
    }
    QImage code;
    if (complaint.isEmpty()) {
        // Output is decoded only after a clean exit. Output that is not a PNG becomes a complaint,
        // and a null picture is returned.
        code = QImage::fromData(process.readAllStandardOutput(), "PNG");
        if (code.isNull())
            complaint = command.program + QStringLiteral(" wrote no picture");
    } else if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
    if (problem)
        *problem = complaint;
    return code;
}

void drawTextLines(QImage& picture, const QRect& area, int pixels)
{
    QPainter painter(&picture);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString line =
        QStringLiteral("识别图片中的文字并复制到剪贴板 Text, digits 0123456789 and more");
    // Each line takes a band 1.5 × pixels high, and a line is drawn only when its whole band fits.
    // For example, pixels 20 in rows 0–99 gives bands at 0, 30 and 60; the band at 90 would reach
    // 120, so it is not drawn.
    for (int y = area.top(); y + pixels * 3 / 2 <= area.bottom() + 1; y += pixels * 3 / 2)
        painter.drawText(QRect(area.left(), y, area.width(), pixels * 3 / 2),
                         Qt::AlignLeft | Qt::AlignTop, line);
}

} // namespace quillory::test
