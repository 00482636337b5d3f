#pragma once

#include "effects.h"
#include "formats.h"
#include "result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quillory::test {

// Status effects that remember what was said, in order, as "status: …"; and
// what the window shows of a result once its recognition is over: "text: …"
// when it holds text, then "box: …" for each of its messages ("report: …" for
// one for the default error report), then the idle status again if the
// recognition had changed it.
class RecordingEffects : public RecognitionEffects
{
public:
    void setStatusText(const QString& text) override
    {
        status = text;
        log << QStringLiteral("status: ") + text;
    }

    void show(const RecognitionResult& result)
    {
        if (result.holdsText()) {
            text = resultText(result, PageSeparator::FormFeed);
            log << QStringLiteral("text: ") + text;
        }
        for (const RecognitionOutcome::Message& message : result.outcome.messages) {
            (message.report ? reports : boxes) << message.text;
            log << (message.report ? QStringLiteral("report: ") : QStringLiteral("box: ")) +
                       message.text;
        }
        if (!status.isEmpty() && status != kStatusReady)
            setStatusText(kStatusReady);
    }
    // Runs recognition and shows result as it stands then, also when the
    // recognition throws (and the exception goes on).
    void showAfter(const RecognitionResult& result, const std::function<void()>& recognition)
    {
        try {
            recognition();
        } catch (...) {
            show(result);
            throw;
        }
        show(result);
    }

    QString status;
    QString text = QStringLiteral("(untouched)");
    QStringList boxes;
    QStringList reports;
    QStringList log;
};

} // namespace quillory::test
