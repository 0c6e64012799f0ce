#include <malloc.h>

#include "core/memory.h"

namespace wf::core {

void ConfigureAllocator() { ::mallopt(M_ARENA_MAX, kMaxArenas); }

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace wf::core
