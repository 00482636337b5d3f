#pragma once

#include "settings/settings.h"

#include <QString>
#include <QStringList>

namespace quillory {

// The files a PP-OCR models folder holds.
QStringList ppOcrModelFiles();

// The folder PP-OCR's models are read from: [local] models_dir, else the
// models that came with this build (see installedModelsDir).
QString ppOcrModelsDir(const LocalOcrOptions& options);

// The first model file missing from dir, or empty when all are there.
QString firstMissingModel(const QString& dir);

// Whether PP-OCR reads every language of a Tesseract list such as "chi_sim+eng".
bool ppOcrReadsLanguages(const QString& languages);

} // namespace quillory
