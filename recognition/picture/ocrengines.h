#pragma once

#include "settings/settings.h"

#include <QString>

namespace quillory {

// The engine a picture goes to: Cloud, PpOcr or Tesseract, never Auto or Local.
// note says, in a line for the status and standard error, why Local fell back
// to Tesseract; it is empty otherwise.
struct PictureEngine
{
    PictureEngineChoice engine = PictureEngineChoice::Tesseract;
    QString note;
};

// Resolves [picture] engine: Auto by the cloud keys, then Local to PP-OCR when
// [local] languages asks for nothing beyond chi_sim and eng and the models are
// in ppOcrModelsDir, else to Tesseract. Looks at the models folder, loads nothing.
PictureEngine resolvePictureEngine(const Settings& settings);

// The folder PP-OCR's models are read from: [local] models_dir, else the
// models that came with this build (see installedModelsDir).
QString ppOcrModelsDir(const LocalOcrOptions& options);

// The models beside this build, found from the file this code was loaded
// from (the plugin, or a program it is linked into): the build tree's models/
// when that file lies in the build tree, else share/quillory/models/ under the
// installation prefix the plugin sits in. Never from the environment.
QString installedModelsDir();

// Whether PP-OCR reads every language of a Tesseract list such as "chi_sim+eng".
bool ppOcrReadsLanguages(const QString& languages);

} // namespace quillory
