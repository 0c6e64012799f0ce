// Running a system tool to its end and collecting what it wrote: the one way
// the service calls the system's own programs (resolvectl; tasklist,
// taskkill, PowerShell, netsh, netstat). Twins: run_tool_linux.cc,
// run_tool_windows.cc.
//
// The tool gets an argument vector, never a shell: each argument reaches it
// whole (on Windows quoted by the C runtime's rules, see windows_rules.h), so
// a value from a client can never become a second command. It runs with the
// service's environment plus `env`, standard input from the null device, and
// on Windows without a console window. A tool still running at the time
// limit is killed together with what it started (its process group on
// Linux, its Job object on Windows).
//
// Thread-safe (no shared state); blocks the calling thread until the tool
// ended, so never call it on an I/O thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace wf::platform {

struct ToolCommand {
  // A path, or a bare name searched on the service's PATH (exec_search.h).
  std::string program;
  // The arguments after the program's name, each one argument.
  std::vector<std::string> args;
  // Variables added to (or replacing in) the tool's copy of the service's
  // environment: the way to hand a tool data that must never become part of
  // its command text.
  std::vector<std::pair<std::string, std::string>> env;
  // The tool and everything it started are killed after this long, so a
  // hung tool cannot hold a request for ever.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Output beyond this many bytes is read and dropped.
  size_t output_cap = size_t{1} << 20;
  // Standard error goes into `output` too, in the order written; otherwise
  // it goes to the null device.
  bool merge_stderr = true;
};

struct ToolResult {
  // OK when the tool exited with code 0; otherwise how it ended: "exit
  // status 1", "signal: killed" (Linux), "exit status 0xc000013a" (Windows),
  // and on both, when the time limit ended it, ToolTimedOut's text.
  Status status = OkStatus();
  // The exit code; -1 when a signal ended the tool.
  int64_t exit_code = 0;
  // The time limit ended the tool.
  bool timed_out = false;
  // What the tool wrote, raw bytes (on Windows in the console's code page).
  std::string output;
};

// The status of a tool ended at its time limit, the same on every platform:
// "timed out after 30s" ("after 200ms" for a limit that is no whole number
// of seconds).
Error ToolTimedOut(std::chrono::milliseconds limit);

// Runs the tool and waits for its end. Errors, when it could not run at all:
// `exec: "<program>": executable file not found in $PATH` and the other
// executable search errors, "fork/exec <path>: <reason>" (Linux), the
// system's text (Windows), "pipe2: <reason>".
[[nodiscard]] Result<ToolResult> RunTool(const ToolCommand& command);

// The run for callers that report a tool that could not start like one that
// failed: the start error becomes `status`, with no output.
inline ToolResult Flatten(Result<ToolResult> run) {
  if (run.ok()) return std::move(*run);
  ToolResult failed;
  failed.status = run.error();
  failed.exit_code = -1;
  return failed;
}

}  // namespace wf::platform
