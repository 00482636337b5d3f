#include "window/intake.h"

#include "error.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>

namespace quillory {

const QStringList kRecordingSuffixes = {
    QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("aac"),
    QStringLiteral("ogg"), QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("flac"),
    QStringLiteral("amr"), QStringLiteral("wma"), QStringLiteral("webm"), QStringLiteral("mkv"),
    QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("pcm")};

QStringList supportedPictureMasks()
{
    QStringList masks = {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                         QStringLiteral("*.jpe"), QStringLiteral("*.bmp")};
    // Documents are read page by page, a PDF without any image plugin.
    masks << QStringLiteral("*.pdf") << QStringLiteral("*.tif") << QStringLiteral("*.tiff");
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString mask = QStringLiteral("*.") + QString::fromLatin1(format).toLower();
        if (!masks.contains(mask))
            masks << mask;
    }
    return masks;
}

bool isPictureFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (kRecordingSuffixes.contains(suffix))
        return false;
    if (!suffix.isEmpty() && supportedPictureMasks().contains(QStringLiteral("*.") + suffix))
        return true;
    return QImageReader(path).canRead();
}

QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}

std::vector<RecognitionJob> jobsFor(const QStringList& paths)
{
    std::vector<RecognitionJob> jobs;
    for (const QString& path : paths)
        jobs.push_back(
            {path, isPictureFile(path) ? RecognitionKind::Picture : RecognitionKind::Speech, {}});
    return jobs;
}

bool holdsPicture(const QMimeData* mime)
{
    if (!mime)
        return false;
    const QStringList files = localFiles(mime);
    if (!files.isEmpty())
        return std::all_of(files.begin(), files.end(), isPictureFile);
    return mime->hasImage() && (!mime->hasText() || mime->text().isEmpty());
}

std::vector<RecognitionJob> pastedPictureJobs(const QMimeData* mime)
{
    if (!holdsPicture(mime))
        return {};
    const QStringList files = localFiles(mime);
    if (!files.isEmpty())
        return jobsFor(files);
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull())
        return {};
    // The recognition reads a file: the picture goes into a private temporary
    // one, removed when the job is done.
    auto file =
        std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quillory-XXXXXX.png"));
    if (!file->open())
        throw Error(QStringLiteral("无法创建临时文件：%1").arg(file->errorString()));
    QImageWriter writer(file.get(), "png");
    if (!writer.write(image) || !file->flush())
        throw Error(
            QStringLiteral("无法写入临时文件“%1”：%2").arg(file->fileName(), writer.errorString()));
    file->close();
    std::vector<RecognitionJob> jobs;
    jobs.push_back({file->fileName(), RecognitionKind::Picture, file});
    return jobs;
}

} // namespace quillory
