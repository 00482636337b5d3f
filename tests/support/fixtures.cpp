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
    settings.setEndpointBases(speechTokenBase, speechBase, signingBase, ocrBase);
    NetworkOptions network;
    network.caFile = LoopbackServer::testCaFile();
    network.connectTimeout = 5;
    network.idleTimeout = idleTimeout;
    settings.setNetwork(network);
    return settings;
}

QByteArray renderedText(const QStringList& lines, int width, int repeat)
{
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
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace quillory::test
