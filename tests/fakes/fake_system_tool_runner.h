// A stand-in for platform::RunTool in the system tests: answers each
// PowerShell script by its kind ("uuid", "disks", "sizes", "usb": the
// service's own scripts, the size listing with or without its filter
// stage) with scripted output and exit code, or a start failure, and
// records every command with its environment. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/run_tool.h"
#include "system/windows_rules.h"
#include "system/windows_tools.h"

namespace wf::testing {

class FakeToolRunner {
 public:
  struct Answer {
    std::string output;
    int exit_code = 0;
    std::optional<Error> start_error;  // the tool could not start at all
  };

  static std::string KindOf(const std::string& script) {
    if (script == system::kPowerShellUuidScript) return "uuid";
    if (script == system::kBlockDeviceScript) return "disks";
    if (script == system::kUsbScript) return "usb";
    // The size listing: the unfiltered script up to its last stage.
    const std::string sizes = system::FsSizeRun("").script;
    if (script.rfind(sizes.substr(0, sizes.rfind(" | ")), 0) == 0) return "sizes";
    return "other";
  }

  void Set(const std::string& kind, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.insert_or_assign(kind, std::move(answer));
  }

  std::vector<platform::ToolCommand> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  // The runner to hand to the code under test; `this` must outlive it.
  std::function<Result<platform::ToolResult>(const platform::ToolCommand&)> Runner() {
    return [this](const platform::ToolCommand& command) { return Run(command); };
  }

 private:
  Result<platform::ToolResult> Run(const platform::ToolCommand& command) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(command);
    const std::string kind = KindOf(command.args.empty() ? std::string() : command.args.back());
    Answer answer;
    if (auto it = answers_.find(kind); it != answers_.end()) answer = it->second;
    if (answer.start_error) return *answer.start_error;
    platform::ToolResult result;
    result.output = answer.output;
    result.exit_code = answer.exit_code;
    if (answer.exit_code != 0) result.status = Error("exit status " + std::to_string(answer.exit_code));
    return result;
  }

  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<platform::ToolCommand> calls_;
};

}  // namespace wf::testing
