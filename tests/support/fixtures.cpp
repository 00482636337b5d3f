#include "support/fixtures.h"

#include <QFile>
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

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace quillory::test
