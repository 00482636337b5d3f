#pragma once

#include "effects.h"
#include "formats.h"
#include "recognitions.h"
#include "result.h"

#include <QString>
#include <QStringList>

namespace quillory::test {

// Status effects that remember what was said, in order, as "status: …"; and
// what the window shows of a result once its recognition is over: "text: …"
// when it holds text, then "box: …" for each of its messages ("report: …" for
// one for the default error report, "note: …" for a note), then the idle
// status again if the recognition had changed it.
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
            const QString kind = message.report ? QStringLiteral("report")
                                 : message.note ? QStringLiteral("note")
                                                : QStringLiteral("box");
            (message.report ? reports : message.note ? notes : boxes) << message.text;
            log << kind + QStringLiteral(": ") + message.text;
        }
        if (!status.isEmpty() && status != kStatusReady)
            setStatusText(kStatusReady);
    }
    // Recognises request in session as the window does, and shows what came
    // of it.
    RecognitionResult recognize(RecognitionSession& session, const RecognitionRequest& request,
                                const Settings& settings, std::stop_token stop = {})
    {
        RecognitionResult result = session.recognize(request, settings, *this, std::move(stop));
        show(result);
        return result;
    }

    QString status;
    QString text = QStringLiteral("(untouched)");
    QStringList boxes;
    QStringList reports;
    QStringList notes;
    QStringList log;
};

} // namespace quillory::test
