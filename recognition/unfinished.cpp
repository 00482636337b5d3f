#include "unfinished.h"

#include "cancel.h"
#include "error.h"
#include "settings/settings.h"

namespace quillory {

namespace {

// How a recognition ended, from what ended it early: the one place where
// failures become outcomes. Once the person has asked to stop, whatever ended
// it is the stop, with nothing left to tell.
void endOutcome(RecognitionOutcome& outcome, const std::exception_ptr& cause, bool stopAsked)
{
    using Kind = RecognitionOutcome::Kind;
    try {
        std::rethrow_exception(cause);
    } catch (const Cancelled&) {
        outcome.kind = Kind::Stopped;
    } catch (const MissingKeyError& error) {
        outcome.fail(error.message(), true);
        outcome.settingsProblem = true;
        outcome.missingKey = true;
    } catch (const SettingsError& error) {
        outcome.fail(error.message(), true);
        outcome.settingsProblem = true;
    } catch (const NoWords& noWords) {
        outcome.kind = Kind::NoWords;
        outcome.messages.append({noWords.message()});
    } catch (const Failure& failure) {
        outcome.kind = Kind::Failed;
        outcome.messages.append(failure.messages());
    } catch (...) {
        outcome.fail(errorText(std::current_exception()), true);
    }
    if (stopAsked && outcome.kind != Kind::Stopped) {
        outcome.kind = Kind::Stopped;
        outcome.messages.clear();
        outcome.settingsProblem = outcome.missingKey = false;
    }
}

} // namespace

RecognitionResult finishedRecognition(const std::function<RecognitionResult()>& recognition,
                                      const std::stop_token& stop)
{
    RecognitionResult result;
    std::exception_ptr cause;
    try {
        result = recognition();
    } catch (Unfinished& unfinished) {
        result = std::move(unfinished.soFar());
        cause = unfinished.cause();
    } catch (...) {
        cause = std::current_exception();
    }
    if (cause)
        endOutcome(result.outcome, cause, stop.stop_requested());
    return result;
}

} // namespace quillory
