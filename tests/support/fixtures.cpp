/*
 * Shared test helpers: settings that send every service to loopback servers with the test keys and
 * the test certificate, a PNG of rendered lines of text, and a file writer into a temporary
 * directory.
 */
#include "support/fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace quillory::test {

Settings loopbackSettings(const QString& speechTokenBase, const QString& speechBase,
                          const QString& signingBase, const QString& ocrBase, long idleTimeout)
{
    Settings settings;
    Credentials keys;
    keys.speechApiKey = kSpeechApiKey;
    keys.speechSecretKey = kSpeechSecretKey;
    keys.cloudAccessKey = kCloudAccessKey;
    keys.cloudSecretKey = kCloudSecretKey;
    settings.setCredentials(keys);
    settings.set(keys::speechTokenBase, speechTokenBase);
    settings.set(keys::speechBase, speechBase);
    settings.set(keys::signingBase, signingBase);
    settings.set(keys::ocrBase, ocrBase);
    // The test CA lets connections to the loopback servers verify.
    settings.set(keys::caFile, LoopbackServer::testCaFile());
    settings.set(keys::connectTimeout, QStringLiteral("5"));
    // Settings hold the timeouts as text.
    settings.set(keys::idleTimeout, QString::number(idleTimeout));
    return settings;
}

QByteArray renderedText(const QStringList& lines, int width, int repeat)
{
    // The height is 60 plus 80 per line drawn. For example, 2 lines repeated 3 times give 540,
    // with baselines from 80 to 480 and 60 pixels left below the last one.
    QImage image(width, 60 + 80 * int(lines.size()) * repeat, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 80;
    for (int i = 0; i < repeat; ++i) {
        for (const QString& line : lines) {
            painter.drawText(40, y, line);
            y += 80;
        }
    }
    // The painter has to end before the image is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return png;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    // EXPECT_TRUE records a failure but continues, so the path is returned even when the write did
    // not happen.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace quillory::test
