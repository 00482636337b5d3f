/*
 * Runs a speech or picture recognition without a window. ConsoleEffects stands in for the window,
 * keeping the last text it is given and writing each message to the error stream.
 * runRecognitionCommand maps exceptions to exit statuses, and prints the text only when some text
 * was set and no message was shown.
 */
#include "cli.h"

#include "error.h"
#include "picturerecognition.h"
#include "session.h"
#include "settings.h"
#include "speechrecognition.h"
#include "windoweffects.h"

namespace quillory {

namespace {

// The window's effects, on a terminal: the text area is standard output and
// every box is a line on standard error.
class ConsoleEffects : public WindowEffects
{
public:
    explicit ConsoleEffects(std::FILE* err) : m_err(err) {}

    // A terminal has no status line or event queue to serve, so both do nothing.
    void setStatusText(const QString&) override {}
    void processMessages() override {}
    void replaceText(const QString& text) override
    {
        m_text = text;
        m_hasText = true;
    }
    void showMessage(const QString& text) override
    {
        writeLine(m_err, text);
        // Any message marks the run as failed, even if text was set before or after it.
        m_failed = true;
    }

    bool succeeded() const { return m_hasText && !m_failed; }
    const QString& text() const { return m_text; }

private:
    std::FILE* m_err;
    QString m_text;
    bool m_hasText = false;
    bool m_failed = false;
};

} // namespace

void writeLine(std::FILE* stream, const QString& text)
{
    // One write and a flush per line, so each line reaches the stream at once.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int runRecognitionCommand(const QString& command, const QString& file, const Settings& settings,
                          std::FILE* out, std::FILE* err)
{
    ConsoleEffects effects(err);
    try {
        Session session(settings);
        RecognitionContext context{settings, session, effects, {}};
        // Any command other than "speech" runs picture recognition.
        if (command == QLatin1String("speech"))
            recognizeSpeech(file, context);
        else
            recognizePicture(file, context);
    } catch (const SettingsError& error) {
        // Settings problems give the usage status; other errors give the failure status.
        writeLine(err, errorReportText(error.message()));
        return kExitUsage;
    } catch (const Error& error) {
        writeLine(err, errorReportText(error.message()));
        return kExitFailed;
    } catch (const std::exception& error) {
        // what() is decoded as local 8-bit text.
        writeLine(err, errorReportText(QString::fromLocal8Bit(error.what())));
        return kExitFailed;
    }
    // A run that threw nothing still fails when no text was produced or a message was shown.
    if (!effects.succeeded())
        return kExitFailed;
    writeLine(out, effects.text());
    return kExitOk;
}

} // namespace quillory
