/*
 * Counts the set bits of the process affinity mask. When the call fails or the mask is zero, it
 * falls back to hardware_concurrency, raised to at least 1.
 */
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "platform/processors.h"

namespace wf::platform {

int UsableProcessors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return std::popcount(static_cast<uint64_t>(process_mask));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace wf::platform
