#pragma once

#include "recognitions.h"

#include <memory>

namespace quillory {

// The recognitions of this build, in process: what the plugin's factory
// makes, and what tests use directly. Sessions are Session.
std::unique_ptr<Recognitions> makeRecognitions();

} // namespace quillory
