#pragma once

#include "effects.h"

#include <QString>
#include <QStringList>

namespace quillory::test {

// Window effects that remember what was done, in order, as "status: …",
// "text: …" and "box: …".
class RecordingEffects : public RecognitionEffects
{
public:
    void setStatusText(const QString& text) override
    {
        status = text;
        log << QStringLiteral("status: ") + text;
    }
    void replaceText(const QString& value) override
    {
        text = value;
        log << QStringLiteral("text: ") + value;
    }
    void showMessage(const QString& value) override
    {
        boxes << value;
        log << QStringLiteral("box: ") + value;
    }

    QString status;
    QString text = QStringLiteral("(untouched)");
    QStringList boxes;
    QStringList log;
};

} // namespace quillory::test
