// Running a system tool (tasklist, taskkill, PowerShell) and collecting its
// output, for the Windows proxy manager. Windows build only.
//
// Thread-safe; blocks the calling thread (a worker of the server's pool)
// until the tool ended, at most kToolLimit.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace wf::proxy::internal {

inline constexpr std::chrono::seconds kToolLimit{30};

struct ToolRun {
  // OK for exit code 0; "exit status N" otherwise; the system's reason when
  // the tool could not start.
  Status status = OkStatus();
  bool started = false;
  // Standard output (and standard error when merged), raw bytes in the
  // console's code page, at most 1 MiB.
  std::string output;
};

// Runs `program` (found with the executable search) with `args`, each one
// argument, without a shell. The tool runs in a Job object of its own that
// is ended after kToolLimit, so a hung tool cannot hold a request forever.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                bool merge_stderr,
                const std::vector<std::pair<std::string, std::string>>& set_env = {});

}  // namespace wf::proxy::internal
