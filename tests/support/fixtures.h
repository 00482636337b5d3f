#pragma once

#include "settings/settings.h"
#include "support/loopbackserver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quillory::test {

// Keys the tests hand to the operations; none of them may ever show up in a
// message.
inline const QString kSpeechApiKey = QStringLiteral("ApiKey0123456789abcdefXY");
inline const QString kSpeechSecretKey = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kCloudAccessKey = QStringLiteral("aaaabbbbccccddddeeeeffff00001111");
inline const QString kCloudSecretKey = QStringLiteral("99998888777766665555444433332222");

// Settings pointing every endpoint at loopback servers; an empty signing base
// means requests are signed locally.
Settings loopbackSettings(const QString& speechTokenBase, const QString& speechBase,
                          const QString& signingBase, const QString& ocrBase,
                          long idleTimeout = 10);

// Black lines of 48 px text on white (the installed CJK font), as a PNG: a
// picture whose text the local engine must read exactly. repeat draws the
// lines that many times, for a page that takes a while. Needs a
// QGuiApplication.
QByteArray renderedText(const QStringList& lines, int width = 900, int repeat = 1);

// Writes bytes to a file in dir and returns its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

} // namespace quillory::test
