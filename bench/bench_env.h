// Puts a benchmark process on an even footing for large buffers. On Linux, fresh
// memory is faulted in and zeroed page by page, which on some virtual machines costs
// more than the work being measured. Backing large blocks with huge pages makes that
// cost small. A benchmark that compares sizes of one call can also keep freed memory
// in the heap, so that every size reuses warm memory and the figures compare the code
// rather than the kernel's page faults; a streaming benchmark must not, since growing
// buffers rely on the allocator remapping them instead of copying.
#pragma once

#include <QtGlobal>
#include <cstdlib> // first: it defines __GLIBC__, which the test below needs

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace bench {

// A positive whole number from the environment (BENCH_MB and the like), else `fallback`.
inline int envInt(const char *name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

enum class FreedMemory
{
    ReturnToSystem,
    KeepWarm
};

inline void prepareAllocator([[maybe_unused]] char **argv,
                             [[maybe_unused]] FreedMemory freed = FreedMemory::ReturnToSystem)
{
#if defined(__linux__) && defined(__GLIBC__)
    if (std::getenv("GLIBC_TUNABLES") == nullptr) {
        // Tunables are read at start-up only, so the process starts itself again once.
        // The app itself maps every block of 1 MiB or more (see large_buffers.h).
        setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=1048576", 1);
        execv("/proc/self/exe", argv);
    }
    if (freed == FreedMemory::KeepWarm) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
#endif
}

} // namespace bench
