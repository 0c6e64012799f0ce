/*
 * Pure helpers for a test run: the probe method for each target, a duration text for the timeout,
 * and the success counts and rate of the results.
 */
#include "nettest/internal/target_rules.h"

#include <fmt/format.h>

namespace wf::nettest::internal {

std::string ChooseMethod(const Target& target) {
  // An explicit Type wins even when it disagrees with the port.
  if (!target.Type.empty()) return target.Type;
  switch (target.Port) {
    case 0:
      return "ping";
    case 80:
      return "http";
    case 443:
      return "https";
    default:
      return "tcp";
  }
}

// A negative count falls into the first branch, e.g. -5 gives "-5s".
std::string FormatSeconds(int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{}s", seconds / 60, seconds % 60);
  // 3725 gives 1 hour, 3725 / 60 = 62 % 60 = 2 minutes, and 5 seconds: "1h2m5s".
  return fmt::format("{}h{}m{}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

TestSummary Summarize(const std::vector<TestResult>& results) {
  TestSummary s;
  s.Total = static_cast<int64_t>(results.size());
  for (const TestResult& r : results) s.Success += r.Success ? 1 : 0;
  s.Failed = s.Total - s.Success;
  // success / total first, then * 100: 1 of 3 gives 33.33333333333333.
  s.SuccessRate = s.Total == 0 ? 0.0 : static_cast<double>(s.Success) / s.Total * 100;
  return s;
}

}  // namespace wf::nettest::internal
