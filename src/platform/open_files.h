// The process's open-file limit. Thread-safe.
#pragma once

namespace wf::platform {

// Raises the soft open-file limit to the hard limit. The service holds a
// socket per connectivity-test target and two sockets and up to two pipes per
// forwarded connection, so the usual soft limit of 1024 would cap both at a
// few hundred. Best effort: a refusal leaves the limit as it was.
void RaiseOpenFileLimit();

}  // namespace wf::platform
