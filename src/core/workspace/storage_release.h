// Tells the app that a large amount of held output has just been let go (an instance
// closed, old output dropped for the budget), so that it can hand freed memory back to
// the system. Core makes no system calls: the app says what is done, at start-up.
#pragma once

namespace sorrel {

// Runs on the thread that let the storage go, right after; it must return at once and do
// any slow work later. None by default.
using StorageReleasedHook = void (*)();

void setStorageReleasedHook(StorageReleasedHook hook);
void largeStorageReleased();

} // namespace sorrel
