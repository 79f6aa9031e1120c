// Who this process runs as, and whether another process still exists: the few facts
// about users and processes that the core's private files need, asked of the OS here so
// that the core itself makes no OS call.
#pragma once

#include <QtGlobal>
#include <optional>

namespace sorrel {

// The real user id of this process; none where the OS has no such id (Windows).
std::optional<uint> currentUserId();

// Whether a process with this id exists now, whoever runs it. True where the OS cannot
// tell, so that callers keep what may still be in use.
bool processExists(qint64 pid);

} // namespace sorrel
