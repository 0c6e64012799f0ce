// The state a PortForwarder shares with its accept loops and relays, which
// may outlive the PortForwarder object by a few event-loop turns.
//
// Lock: Core::mu guards `run` and, for every Run, its `stopped`,
// `connections`, `tasks` and `refused`. It is never held while logging or
// touching a socket. The runtime's descriptor budget is lock-free.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/mutex.h"
#include "forward/internal/runtime.h"

namespace wf::forward {

class Relay;

// One listening socket and its accept loop, on one event loop.
struct Listener {
  explicit Listener(asio::io_context& loop)
      : acceptor(loop.get_executor()), backoff(loop.get_executor()) {}
  TcpAcceptor acceptor;
  Timer backoff;  // pause after an accept error (out of descriptors)
};

// One period between a Start and its Stop.
struct Run {
  std::vector<std::unique_ptr<Listener>> listeners;  // immutable once accepting
  // Guarded by Core::mu.
  bool stopped = false;
  std::unordered_set<std::shared_ptr<Relay>> connections;
  int tasks = 0;  // accept loops and registered relays not yet finished
  int64_t refused = 0;  // connections closed over a limit since the last admitted one
};

// What Register decided for a new connection.
struct Admission {
  enum Outcome {
    kAdmitted,
    kStopped,         // the run has stopped
    kForwarderFull,   // the forwarder runs its cap of relays
    kServiceFull,     // the relays of all forwarders hold their whole budget
  } outcome = kStopped;
  // kAdmitted: connections refused in the burst this admission ends.
  // Refusals: 1 for the first of a burst (log it), more after.
  int64_t refused = 0;
};

struct PortForwarder::Core {
  Core(PortForwarderConfig config, IoRuntime::Impl& runtime);

  // Writes "[PortForwarder] <message>" when logging is enabled.
  void Log(std::string_view message) const;

  // Counts a relay in `run` and charges its sockets to the budget, unless
  // the run has stopped or a limit is reached; then the caller closes the
  // connection at once.
  Admission Register(Run& run, const std::shared_ptr<Relay>& relay);
  // Ends one task of `run` (an accept loop or a relay, whose sockets are
  // closed and go back to the budget) and wakes a stop that waits for the
  // run to finish.
  void TaskDone(Run& run, const std::shared_ptr<Relay>& relay = nullptr);
  bool Stopped(const Run& run) const;

  // Immutable after construction.
  const PortForwarderConfig config;
  IoRuntime::Impl& runtime;
  std::string target;                        // "host:port", "[v6]:port"
  std::string dial_host;                     // host without brackets
  std::optional<asio::ip::address> dial_ip;  // when the host is an address literal

  mutable wf::Mutex mu;
  wf::CondVar run_finished;  // a run's tasks reached zero
  std::shared_ptr<Run> run WF_GUARDED_BY(mu);  // set while running
};

}  // namespace wf::forward
