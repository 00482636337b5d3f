#pragma once

#include <QString>

#include <functional>
#include <sys/types.h>

namespace quillory::test {

// Waits, bounded, until check holds (polling it, running nothing else
// meanwhile); false when it never did.
bool waitFor(const std::function<bool()>& check, int timeoutMs = 30000);

// Whether process parent has a child running program (as /proc names it, which
// may cut the name short).
bool childRuns(pid_t parent, const QString& program);

} // namespace quillory::test
