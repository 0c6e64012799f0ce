// Runs a system tool with an argument vector (never through a shell) and
// collects its standard output and standard error together.
// Thread-safe (no shared state).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"

namespace wf::dns::internal {

struct ToolRun {
  // What the tool wrote, both streams in the order written (at most 1 MiB).
  std::string output;
  // The launcher's failure: `exec: "x": executable file not found in $PATH`,
  // "fork/exec <path>: <reason>", "exit status 1", "signal: killed".
  wf::Status status;
};

// `program` is a path or a bare name searched on the service's PATH. A tool
// still running after `limit` is killed (a hung resolver must not hold a
// request for ever).
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace wf::dns::internal
