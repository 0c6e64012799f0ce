#include "platform/open_files.h"

namespace wf::platform {

// Windows has no per-process limit on sockets and pipes to raise; the C
// runtime's own stream limit does not bound them.
void RaiseOpenFileLimit() {}

int64_t OpenFileLimit() { return 16384; }

}  // namespace wf::platform
