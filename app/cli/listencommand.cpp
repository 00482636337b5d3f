/*
 * Runs `quillory listen`. A recognition session dictates from a sound source into a sink that
 * prints each phrase's text to out and sends messages to err. The caller's stop, or a timer when
 * seconds are given, ends listening through one stop source. As dictation runs, the sink records
 * what went wrong; once dictate returns or throws, those flags and the summary choose the exit
 * code. The settings overload only opens the session and hands over to the session overload.
 */
#include "cli/listencommand.h"

#include "cli/command.h"

#include "cancel.h"
#include "error.h"
#include "pluginloader.h"
#include "settings/settings.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillory {

namespace {

class PrintingSink : public DictationSink
{
public:
    PrintingSink(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

    void phraseText(int, const QString& text, const QString&) override
    {
        // Empty texts print nothing. A failed write is only remembered, so listening goes on and
        // the run later ends in kExitFailed.
        if (!text.isEmpty() && !writeLine(m_out, text))
            writeFailed = true;
    }
    void phraseFailed(int, const QString& message) override
    {
        failed = true;
        writeLine(m_err, message);
    }
    void level(double) override
    {
        std::lock_guard lock(mutex);
        // A level report means the source was opened and is giving sound; the catch-all handler
        // below reads this to choose between kExitFailed and kExitUsage.
        opened = true;
    }
    void recognised(int) override {}
    void notice(const QString& message) override
    {
        writeLine(m_err, QStringLiteral("quillory: %1").arg(message));
    }

    bool writeFailed = false;
    bool failed = false;
    // Set from the dictation's thread.
    std::mutex mutex;
    bool opened = false;

private:
    std::FILE* m_out;
    std::FILE* m_err;
};

} // namespace

int runListenCommand(const ListenCommand& command, const Settings& settings, std::stop_token stop,
                     std::FILE* out, std::FILE* err)
{
    const std::unique_ptr<RecognitionSession> session = openSession(settings, err);
    if (!session)
        return kExitFailed;
    return runListenCommand(command, *session, std::move(stop), out, err);
}

int runListenCommand(const ListenCommand& command, RecognitionSession& session,
                     std::stop_token stop, std::FILE* out, std::FILE* err)
{
    PrintingSink sink(out, err);
    std::stop_source listening;
    // The caller's stop and the timer both end listening through this one source, so dictate sees
    // a single token.
    const std::stop_callback forward(stop, [&] { listening.request_stop(); });
    // Wall-clock time from now, whether the source gives sound or not.
    std::jthread timer;
    if (command.seconds) {
        const auto span = std::chrono::duration<double>(*command.seconds);
        // Waits on a condition that never holds, so it wakes only when the span elapses or when
        // the jthread is asked to stop as it is destroyed at the end of the run. Only the elapsed
        // span stops listening.
        timer = std::jthread([&, span](std::stop_token ending) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            if (!never.wait_for(lock, ending, span, [] { return false; }) &&
                !ending.stop_requested())
                listening.request_stop();
        });
    }

    DictationSummary summary;
    try {
        Settings settings = session.settings(stop);
        if (command.device)
            settings.set(keys::listenDevice, *command.device);
        summary = session.dictate(settings, sink, listening.get_token(), {});
    } catch (const SettingsError& error) {
        writeLine(err, errorReportText(error.message()));
        return kExitUsage;
    } catch (const Cancelled&) {
        return kExitFailed;
    } catch (...) {
        writeLine(err, errorReportText(errorText(std::current_exception())));
        std::lock_guard lock(sink.mutex);
        // A source that never opened is a problem of the machine's set-up.
        return sink.opened ? kExitFailed : kExitUsage;
    }
    if (summary.stoppedByFailures)
        writeLine(err, QStringLiteral("quillory: 连续三句识别失败，已停止听写。"));
    if (sink.writeFailed) {
        writeLine(err, QStringLiteral("quillory: 无法写入标准输出，识别的文字没有输出。"));
        return kExitFailed;
    }
    return sink.failed || summary.failed > 0 ? kExitFailed : kExitOk;
}

} // namespace quillory
