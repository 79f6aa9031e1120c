// Process-wide memory settings for a program that holds very large, growing texts.
#pragma once

namespace sorrel {

// Puts every block of 1 MiB or more in its own mapping, so that a growing output buffer
// is moved by remapping pages instead of being copied (a copy of hundreds of megabytes
// would stall the UI thread), and backs the largest growing texts with huge pages where
// the system offers them on request, so that filling them takes few page faults. glibc
// and Linux only; elsewhere a no-op.
void keepLargeBuffersMovable();

} // namespace sorrel
