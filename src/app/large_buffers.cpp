#include "large_buffers.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sorrel {

void keepLargeBuffersMovable()
{
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after large frees, which would
    // bring big buffers back into the heap where growing them means copying.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace sorrel
