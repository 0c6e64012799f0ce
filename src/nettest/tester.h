// The connectivity tester: whether a list of targets can be reached from this
// host, each by a TCP "ping" over common ports, a TCP connect, or an HTTP or
// HTTPS HEAD request.
//
// All targets of a call run at once on the manager's own event-loop thread
// (asynchronous connects, name lookups and HTTP transfers; no thread per
// target), each bounded by the call's timeout. Every failure, including a
// shortage of file descriptors, becomes that target's result; a call never
// fails as a whole.
//
// Thread-safe: TestConnectivity and Shutdown may be called from many threads
// at once; calls share nothing but the event loop. TestConnectivity blocks the
// calling thread, so it must not run on an I/O thread. Destroy the manager
// only when no call runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/timefmt.h"

namespace wf::nettest {

struct Target {
  std::string Address;  // host name or IP address; IPv6 with or without brackets
  int64_t Port = 0;     // 0: the method's default
  std::string Type;     // "ping", "tcp", "http", "https"; empty: chosen by port
};

struct TestResult {
  std::string Address;  // as requested
  int64_t Port = 0;     // as requested
  std::string Type;     // as requested
  bool Success = false;
  int64_t ResponseTime = 0;  // nanoseconds the test took
  std::string Error;         // why it failed; empty on success
  std::string Details;       // what succeeded; empty on failure
};

struct TestSummary {
  int64_t Total = 0;
  int64_t Success = 0;
  int64_t Failed = 0;
  double SuccessRate = 0;
};

struct TestResponse {
  std::vector<TestResult> Results;  // in the order of the targets
  TestSummary Summary;
  core::SystemTime Timestamp;  // when the last test had finished
};

// The error of a target whose test was cut short by Shutdown.
inline constexpr char kCancelledAtShutdown[] = "test cancelled: the service is shutting down";

class Manager {
 public:
  virtual ~Manager() = default;
  // Tests every target at once and returns when all have finished; each
  // target's test (name lookup included) ends within about `timeout`, or at
  // Shutdown.
  virtual TestResponse TestConnectivity(const std::vector<Target>& targets,
                                        std::chrono::nanoseconds timeout) = 0;
  // Ends the calls in progress without waiting for their targets: every
  // target still being tested fails with kCancelledAtShutdown (finished
  // targets keep their results), and calls made afterwards answer so at once
  // for every target. Returns without waiting for the callers to wake.
  virtual void Shutdown() = 0;
};

// Starts the event-loop thread; the destructor stops and joins it.
std::unique_ptr<Manager> NewManager();

}  // namespace wf::nettest
