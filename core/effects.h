#pragma once

#include <QString>

namespace quillory {

// What a recognition tells the person while it runs: its progress in the
// status. What it produced comes back as its result, never through here. The
// window, the command line and the tests each provide their own.
class RecognitionEffects
{
public:
    virtual ~RecognitionEffects() = default;
    virtual void setStatusText(const QString& text) = 0;
    // Asks the person before something costly (many pages, each a request to
    // the cloud). Whoever cannot ask (the command line) says CannotAsk, and
    // the recognition then refuses with a message naming the setting that
    // allows it; No ends it as a stop.
    enum class Answer { Yes, No, CannotAsk };
    virtual Answer confirm(const QString& question)
    {
        (void)question;
        return Answer::CannotAsk;
    }
    // How far it got, for those who count rather than read the status: done
    // of total pages (a document) or pieces (a recording), told as each ends.
    virtual void progress(int done, int total)
    {
        (void)done;
        (void)total;
    }
};

// The status when nothing runs: whoever runs a recognition puts it back once
// it has shown what came of it.
inline const QString kStatusReady = QStringLiteral("就绪");

} // namespace quillory
