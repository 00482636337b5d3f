#pragma once

#include "recognitions.h"

namespace quillory {

// The recognitions plugin (quillory_backend.so), beside the program in the
// build tree and in the library folder once installed, loaded once. Its
// metadata is checked against this build before any of its code runs. Throws
// Error when there is none or it is of another build; a failure is tried again
// on the next call. Thread-safe.
Recognitions& loadRecognitions();

} // namespace quillory
