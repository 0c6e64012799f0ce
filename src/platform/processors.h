// How many processors this process may run on. Thread-safe.
#pragma once

namespace wf::platform {

// The processors of this process's affinity mask (a container or a pinned
// service may have fewer than the machine), at least 1; the machine's count
// when the mask cannot be read. On Windows the mask covers the process's
// processor group.
int UsableProcessors();

}  // namespace wf::platform
