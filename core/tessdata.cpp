#include "tessdata.h"

#include "settings/settingkeys.h"

#include <QDir>
#include <QFileInfo>

namespace quillory {

namespace {

// Where Debian's build looks when neither a folder nor TESSDATA_PREFIX is given.
constexpr char kDebianTessdata[] = "/usr/share/tesseract-ocr/5/tessdata";

} // namespace

QString tessdataFolder(const QString& dataDir)
{
    if (!dataDir.isEmpty())
        return dataDir;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty() && QFileInfo::exists(prefix))
        return prefix;
    return QString::fromLatin1(kDebianTessdata);
}

QStringList tessdataLanguages(const QString& folder)
{
    QStringList languages;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.traineddata")}, QDir::Files | QDir::Readable);
    for (const QFileInfo& file : files) {
        const QString name = file.completeBaseName();
        // Only names the setting can hold.
        if (name != QLatin1String("osd") && checkSetting(keys::localLanguages, name).isEmpty())
            languages << name;
    }
    languages.sort();
    return languages;
}

} // namespace quillory
