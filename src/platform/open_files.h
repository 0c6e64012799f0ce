// The process's open-file limit. Thread-safe.
#pragma once

#include <cstdint>

namespace wf::platform {

// Raises the soft open-file limit to the hard limit. The service holds a
// socket per connectivity-test target and two sockets and up to two pipes per
// forwarded connection, so the usual soft limit of 1024 would cap both at a
// few hundred. Best effort: a refusal leaves the limit as it was.
void RaiseOpenFileLimit();

// The open-file limit in force (the soft limit). Windows has no such limit on
// sockets; there it is a nominal 16,384, the size of the default dynamic port
// range from which every outbound connection takes its local port.
int64_t OpenFileLimit();

}  // namespace wf::platform
