#pragma once

#include <QString>

namespace quillory {

// A Tesseract language code as a person reads it, in Chinese: "chi_sim" →
// "简体中文", "eng" → "英语", "jpn_vert" → "日语（竖排）"; a code the table
// does not know, in the language's own words when Qt knows it. Empty for a
// code nobody named.
QString languageName(const QString& code);

} // namespace quillory
