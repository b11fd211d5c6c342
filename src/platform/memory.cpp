/*
 * Thin wrappers that tune glibc's allocator through mallopt and malloc_trim.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace tarvolin {

void UseOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace tarvolin
