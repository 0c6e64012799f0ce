// A stand-in for the system's tools as the DNS netsh backend runs them
// (src/dns/internal/netsh_backend.h): each run is recorded as its argument
// vector (program first), and answers what the test chose for the longest
// chosen prefix of that vector; a run nobody chose a prefix for fails as a
// missing program does. Also the adapter list the backend matches against.
//
// Not thread-safe; one per test. Outlives the backend it is handed to.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dns/internal/netsh_backend.h"
#include "platform/run_tool.h"

namespace wf::testing {

class FakeDnsTools {
 public:
  using Args = std::vector<std::string>;

  // Runs whose argument vector starts with `prefix` print `output` and exit
  // with `exit_code` (non-zero: "exit status <code>").
  void Answer(Args prefix, std::string output, int exit_code = 0) {
    platform::ToolResult r;
    r.output = std::move(output);
    r.exit_code = exit_code;
    if (exit_code != 0) r.status = Error("exit status " + std::to_string(exit_code));
    answers_[std::move(prefix)] = std::move(r);
  }
  // Runs whose argument vector starts with `prefix` cannot start at all.
  void CannotStart(Args prefix, std::string error) {
    cannot_start_.insert_or_assign(std::move(prefix), Error(std::move(error)));
  }

  std::vector<Args> calls;
  std::vector<Args> TakeCalls() { return std::exchange(calls, {}); }

  Result<std::vector<dns::internal::Adapter>> adapters = std::vector<dns::internal::Adapter>();

  dns::internal::ToolRunner Runner() {
    return [this](const platform::ToolCommand& command) { return Run(command); };
  }
  dns::internal::AdapterLister Lister() {
    return [this]() { return adapters; };
  }

 private:
  Result<platform::ToolResult> Run(const platform::ToolCommand& command) {
    Args argv = {command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    calls.push_back(argv);
    std::optional<Error> refused = Longest(cannot_start_, argv);
    if (refused.has_value()) return *refused;
    std::optional<platform::ToolResult> answer = Longest(answers_, argv);
    if (answer.has_value()) return *answer;
    return Error("exec: \"" + command.program + "\": executable file not found in %PATH%");
  }

  template <typename V>
  static std::optional<V> Longest(const std::map<Args, V>& table, const Args& argv) {
    std::optional<V> best;
    size_t best_size = 0;
    for (const auto& [prefix, value] : table) {
      if (prefix.size() > argv.size() || (best.has_value() && prefix.size() < best_size)) continue;
      if (std::equal(prefix.begin(), prefix.end(), argv.begin())) {
        best = value;
        best_size = prefix.size();
      }
    }
    return best;
  }

  std::map<Args, platform::ToolResult> answers_;
  std::map<Args, Error> cannot_start_;
};

}  // namespace wf::testing
