// The Windows tools of kill by name, as pure functions so that every
// argument they get and every reading of their output is tested on each
// platform: PowerShell with a constant script, tasklist's process table in
// CSV and taskkill by PID. No value of a caller ever reaches a command line:
// the name travels to PowerShell in its environment, and tasklist lists every
// process so that the names are matched here, not in a tasklist filter.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/run_tool.h"

namespace wf::proxy::kill_tools {

// The variable that carries the name to the PowerShell script.
inline constexpr char kNameVariable[] = "WRENFOLD_KILL_NAME";

// powershell -Command <script>, output and errors together. The script
// switches its output to UTF-8 and stops, with force, every process whose
// ProcessName is -like '*' + $env:WRENFOLD_KILL_NAME + '*'; it is the same
// text whatever the name.
platform::ToolCommand PowerShellCommand(std::string_view name);

// tasklist /FO CSV /NH: every process, standard output only.
platform::ToolCommand TasklistCommand();

// One row of tasklist's table.
struct Task {
  std::string image;  // "chrome.exe"
  std::string pid;    // as written, "1234"

  bool operator==(const Task&) const = default;
};

// The rows of `tasklist /FO CSV /NH` output, in order. Lines are split at
// line feeds and trimmed; empty lines and "INFO: No tasks ..." are skipped.
// Fields are separated by commas outside double quotes, and the quotes are
// dropped, so an image name holding a comma stays one field. A row needs a
// non-empty second field (the PID).
//   "\"a,1.exe\",\"42\",\"Console\"" -> {image "a,1.exe", pid "42"}
std::vector<Task> ParseTasklist(std::string_view output);

// taskkill /PID <pid> /F, standard output only.
platform::ToolCommand TaskkillCommand(std::string_view pid);

}  // namespace wf::proxy::kill_tools
