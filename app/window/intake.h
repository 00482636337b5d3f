#pragma once

#include "recognitions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QMimeData;

namespace quillory {

// What a picture pasted as image data goes by in messages and results.
inline const QString kPastedPictureName = QStringLiteral("粘贴的图片");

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

// One request per path: pictures by picture recognition, anything else by speech.
std::vector<RecognitionRequest> requestsFor(const QStringList& paths);

// Whether Ctrl+V with this content means a picture to recognise: picture
// files only, or image data without text (a spreadsheet's cells come with a
// picture of them, and the text wins).
bool holdsPicture(const QMimeData* mime);

// The requests for the picture the content holds (see holdsPicture): its
// files, or its image data as PNG bytes held in memory. Empty when there is
// nothing to recognise. Throws Error when the image cannot be encoded.
std::vector<RecognitionRequest> pastedPictureRequests(const QMimeData* mime);

} // namespace quillory
