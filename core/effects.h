#pragma once

#include <QString>

namespace quillory {

// What a recognition does to the window. The window, the command line and the
// tests each provide their own.
class RecognitionEffects
{
public:
    virtual ~RecognitionEffects() = default;
    virtual void setStatusText(const QString& text) = 0;
    // Replaces the whole content of the text area, unchanged.
    virtual void replaceText(const QString& text) = 0;
    // A plain message box.
    virtual void showMessage(const QString& text) = 0;
};

// The status texts.
inline const QString kStatusReady = QStringLiteral("就绪");

} // namespace quillory
