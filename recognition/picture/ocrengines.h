#pragma once

#include "picture/ocrengine.h"
#include "session.h"
#include "settings/settings.h"

#include <QString>
#include <memory>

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
// [local] languages asks for nothing beyond chi_sim and eng and its models are
// installed, else to Tesseract. Looks at the models folder, loads nothing.
PictureEngine resolvePictureEngine(const Settings& settings);

// The engine [picture] engine names, from the session's engines (its part
// loaded and the engine made on first use), with the name results give it:
// "local" for whichever engine of this machine read a picture, unless one was
// named outright; the note of resolvePictureEngine; and the settings it reads
// with, [local] models_dir in full. Throws SettingsError when the engine lacks
// a setting it needs (the cloud's keys), Error when its part cannot be loaded.
struct OcrEngineChoice
{
    Session::Lease<OcrEngine> engine;
    QString resultName;
    QString note;
    Settings settings;
};
OcrEngineChoice makeOcrEngine(const Settings& settings, Session& session);

} // namespace quillory
