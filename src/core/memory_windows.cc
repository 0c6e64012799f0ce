#include <malloc.h>
#include <windows.h>

#include "core/memory.h"

namespace wf::core {

// The CRT allocates from the process heap, shared by every thread.
void ConfigureAllocator() {}

void ReleaseFreeMemory() {
  ::_heapmin();
  ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace wf::core
