#include <malloc.h>

#include <cstdlib>

#include "core/memory.h"

namespace wf::core {

// glibc's own MALLOC_ARENA_MAX, when set, is the operator's choice (glibc
// has applied it already); it is also how bench/memory_burst.sh measures
// the service without the cap.
void ConfigureAllocator() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, kMaxArenas);
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace wf::core
