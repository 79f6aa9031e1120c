// Puts a benchmark process on an even footing for large buffers. On Linux, fresh
// memory is faulted in and zeroed page by page, which on some virtual machines costs
// more than the work being measured, and only large buffers pay it. Keeping freed
// memory in the heap (and backing it with huge pages) makes every size reuse warm
// memory, so the figures compare the code and not the kernel's page faults.
#pragma once

#if defined(__linux__) && defined(__GLIBC__)
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>
#endif

namespace bench {

inline void prepareAllocator([[maybe_unused]] char **argv)
{
#if defined(__linux__) && defined(__GLIBC__)
    if (std::getenv("GLIBC_TUNABLES") == nullptr) {
        // Tunables are read at start-up only, so the process starts itself again once.
        setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
        execv("/proc/self/exe", argv);
    }
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

} // namespace bench
