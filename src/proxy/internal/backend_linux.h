// The Linux backend: the desktop's proxy settings through GSettings
// (desktop_settings_linux.h) and processes through a walk over /proc, with no
// shell and no tool.
#pragma once

#include <memory>
#include <string>

#include "proxy/internal/backend.h"

namespace wf::proxy::internal {

// `proc_root` is where the process table is read ("/proc"; tests point it
// elsewhere). A process found is held by a pidfd from before its name is
// read, so a reused PID is never signalled (kernels before 5.3: by PID).
// FindProcesses skips PID 1, kernel threads (empty cmdline), zombies and the
// calling process, and reads a name as the base name of /proc/PID/exe, else
// (another user's process) the 15-byte comm. Its error: "open <proc_root>:
// <reason>".
std::unique_ptr<Backend> NewLinuxBackend(std::string proc_root);

}  // namespace wf::proxy::internal
