// What a test run does with its targets: the method each gets, the text of
// the run's timeout, and the summary of the results. No I/O; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nettest/tester.h"

namespace wf::nettest::internal {

// The method a target runs: its type when not empty, else by port
// (0 "ping", 80 "http", 443 "https", anything else "tcp").
std::string ChooseMethod(const Target& target);

// A whole number of seconds as a duration text: "0s", "5s", "1m30s", "1h0m0s".
std::string FormatSeconds(int64_t seconds);

// Counts successes; the rate is success / total * 100 (0 for no targets).
TestSummary Summarize(const std::vector<TestResult>& results);

}  // namespace wf::nettest::internal
