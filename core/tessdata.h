#pragma once

#include <QString>
#include <QStringList>

namespace quillory {

// The folder Tesseract reads its language data from: dataDir ([local]
// data_dir) when given, else as the engine itself decides (TESSDATA_PREFIX
// when it names something, else Debian's folder).
QString tessdataFolder(const QString& dataDir = {});

// The languages whose data the folder holds (NAME.traineddata), as [local]
// languages names them, sorted. Orientation detection (osd) reads no text and
// is left out.
QStringList tessdataLanguages(const QString& folder);

} // namespace quillory
