#include <windows.h>

#include <bit>
#include <thread>

#include "capture/pipeline.h"

namespace wf::capture {

// The processors of this process's affinity mask (its processor group).
size_t AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace wf::capture
