/*
 * Turns dropped or pasted content into recognition requests. Each path is classified as picture or
 * speech: first by the recording suffixes, then by the picture masks built from Qt's readable
 * formats, and finally by sniffing the file's bytes. localFiles keeps only existing local files.
 * pastedPictureRequests uses those files if there are any; otherwise it encodes the clipboard
 * image as PNG into the request's pictureBytes.
 */
#include "window/intake.h"

#include "error.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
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
    // Each format is lowercased and added only if new, so the fixed masks keep their leading
    // places.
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
    // A recording suffix decides first: a file that a picture reader could also open still goes to
    // speech.
    if (kRecordingSuffixes.contains(suffix))
        return false;
    // A matching suffix answers without opening the file. For example, "scan.JPG" becomes "*.jpg".
    if (!suffix.isEmpty() && supportedPictureMasks().contains(QStringLiteral("*.") + suffix))
        return true;
    // With no suffix, or an unknown one, the file's content decides.
    return QImageReader(path).canRead();
}

QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    // Remote URLs and directories are skipped.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}

std::vector<RecognitionRequest> requestsFor(const QStringList& paths)
{
    std::vector<RecognitionRequest> requests;
    for (const QString& path : paths)
        requests.push_back(
            {isPictureFile(path) ? RecognitionKind::Picture : RecognitionKind::Speech, path});
    return requests;
}

bool holdsPicture(const QMimeData* mime)
{
    if (!mime)
        return false;
    const QStringList files = localFiles(mime);
    // Every file must be a picture; a single recording among them makes the whole content count as
    // not a picture.
    if (!files.isEmpty())
        return std::all_of(files.begin(), files.end(), isPictureFile);
    // Image data wins only if there is no text or the text is empty.
    return mime->hasImage() && (!mime->hasText() || mime->text().isEmpty());
}

std::vector<RecognitionRequest> pastedPictureRequests(const QMimeData* mime)
{
    if (!holdsPicture(mime))
        return {};
    const QStringList files = localFiles(mime);
    if (!files.isEmpty())
        return requestsFor(files);
    // A null image, when the data cannot be converted, yields no request.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull())
        return {};
    // Read from memory, as a capture is: nothing of it is written to disk.
    RecognitionRequest request{RecognitionKind::Picture, kPastedPictureName};
    QBuffer buffer(&request.pictureBytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed PNG encode throws instead of returning a request with no bytes.
    if (!QImageWriter(&buffer, "png").write(image))
        throw Error(QStringLiteral("无法读取粘贴的图片。"));
    return {request};
}

} // namespace quillory
