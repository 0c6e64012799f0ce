// Kill by name on Linux: a walk over /proc, no shell and no external tool.
// Thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::proxy::internal {

// The shell's wildcard match: '*' any run, '?' one character, every other
// character itself without regard to ASCII case. Pure.
bool MatchesWildcard(std::string_view pattern, std::string_view text);

// Sends SIGKILL to every process under `proc_root` whose executable file
// name (base name of exe, else comm) matches "*<name>*". PID 1, kernel
// threads (empty cmdline) and the calling process are skipped. Each process
// is held by a pidfd from before its name is read, so a reused PID is never
// signalled. Logs "No processes found with name: %s", one warning per process
// that cannot be signalled, and "Successfully killed %d processes with name: %s".
// Errors: "failed to list processes: <reason>" when `proc_root` cannot be read.
[[nodiscard]] Status KillMatching(const std::string& proc_root, std::string_view name);

}  // namespace wf::proxy::internal
