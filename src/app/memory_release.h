// Gives memory back to the system after floods: the allocator keeps what large amounts
// of small freed blocks leave in its heaps, and without being asked it returns only the
// free tops of them.
#pragma once

namespace sorrel {

// Once large held output has been let go (see storage_release.h), returns the heaps'
// free pages to the system: a second later, so that a burst of releases costs one pass,
// and on a pool thread, away from the UI. glibc only; elsewhere a no-op.
void returnReleasedStorage();

} // namespace sorrel
