/*
 * Keeps one process-wide hook; setting another replaces it, null disables it.
 */
#include "core/workspace/storage_release.h"

#include <atomic>

namespace sorrel {

namespace {

std::atomic<StorageReleasedHook> g_hook{nullptr};

} // namespace

void setStorageReleasedHook(StorageReleasedHook hook)
{
    g_hook.store(hook, std::memory_order_relaxed);
}

void largeStorageReleased()
{
    // One load, so the pointer tested is the one called.
    if (const StorageReleasedHook hook = g_hook.load(std::memory_order_relaxed))
        hook();
}

} // namespace sorrel
