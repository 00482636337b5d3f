#pragma once

#include "recognitions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QMimeData;
class QTemporaryFile;

namespace quillory {

// One file to recognise, and how.
struct RecognitionJob
{
    QString path;
    RecognitionKind kind = RecognitionKind::Speech;
    // A file made for the job (a pasted picture), removed when the job is done.
    std::shared_ptr<QTemporaryFile> temporary;
    // A picture held in memory (a screen capture), read instead of path,
    // which then only names it.
    QByteArray pictureBytes = {};
};

// The suffixes of the recordings the decoder is offered by name: the speech
// dialog's first entry, and names a drop gives to speech recognition whatever
// a picture reader makes of their bytes.
extern const QStringList kRecordingSuffixes;

// The masks of every picture kind this Qt can read, PNG, JPEG and BMP first.
QStringList supportedPictureMasks();

// A picture by its name, or failing that by its bytes; never a recording's name.
bool isPictureFile(const QString& path);

// The local files a drop or the clipboard names, in their order.
QStringList localFiles(const QMimeData* mime);

// One job per path: pictures by picture recognition, anything else by speech.
std::vector<RecognitionJob> jobsFor(const QStringList& paths);

// Whether Ctrl+V with this content means a picture to recognise: picture
// files only, or image data without text (a spreadsheet's cells come with a
// picture of them, and the text wins).
bool holdsPicture(const QMimeData* mime);

// The jobs for the picture the content holds (see holdsPicture): its files,
// or its image data written to a private temporary PNG that goes with the
// job. Empty when there is nothing to recognise. Throws Error when the
// temporary file cannot be written.
std::vector<RecognitionJob> pastedPictureJobs(const QMimeData* mime);

} // namespace quillory
