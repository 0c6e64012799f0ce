#include <sched.h>

#include <thread>

#include "capture/pipeline.h"

namespace wf::capture {

// The CPUs of this process's affinity mask (a container may allow fewer
// than the machine has).
size_t AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace wf::capture
