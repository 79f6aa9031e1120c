#include "app/large_buffers.h"

#include "core/output/large_pages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sorrel {

namespace {

#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
// glibc maps a large block on its own, from the chunk header two words before the block
// to the end of what it can hold. The advice goes to that whole mapping: advice for part
// of it would split it, and a split mapping can no longer grow by remapping.
void adviseHugePages(void *block)
{
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) - 2 * sizeof(size_t);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + malloc_usable_size(block);
    if (start % page != 0 || end % page != 0)
        return; // a block in the heap, which is not remapped
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}
#endif

} // namespace

void keepLargeBuffersMovable()
{
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after large frees, which would
    // bring big buffers back into the heap where growing them means copying.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: where huge pages are not offered, storage stays as it was.
    setLargePageAdvice(&adviseHugePages);
#endif
}

} // namespace sorrel
