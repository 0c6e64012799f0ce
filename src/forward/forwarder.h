// TCP port forwarders: each listens on a local loopback port and relays every
// accepted connection to one remote host and port, byte for byte, in both
// directions.
//
// Relays run on the I/O threads of an IoRuntime (no thread per connection),
// within the runtime's relay limits (forward/limits.h). While the target has
// not answered the dial, the relay reads what the client sends (up to its
// first buffer) and cancels the dial as soon as the client leaves.
// Each direction starts with a small buffer; once it carries bulk data, on
// Linux it moves through a pipe with splice(2), so payload never enters user
// space; where that does not apply (no pipe available, splice refused) the
// direction goes on with a larger buffered copy. When one side
// ends its sending direction, the relay ends the sending direction of the
// other side and keeps moving the other way; both connections close once both
// directions have ended, or at the first error.
//
// Listeners bind 127.0.0.1 and, where the host has it, ::1: the forwarded
// target is reachable from this machine only.
//
// Thread-safe: Start, Stop and GetStatus may be called from any thread except
// the runtime's own I/O threads. Stop never waits on a dial in progress: it
// cancels it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "forward/limits.h"

namespace wf::forward {

// The I/O threads that carry forwarders' sockets: each thread runs its own
// event loop, and a relayed connection stays on one thread for its life.
// Threads start on construction and are joined on destruction, which must
// come after every PortForwarder using it is destroyed.
//
// The runtime also holds the relay limits of forward/limits.h for all its
// forwarders: a connection over its forwarder's cap or over the budget of
// all of them is closed as soon as it is accepted.
class IoRuntime {
 public:
  // `threads` 0 picks the number of processors, at most 4. Raises this
  // process's open-file soft limit to its hard limit (each relay holds two
  // sockets and up to two pipes) and takes the limits from the result.
  explicit IoRuntime(int threads = 0);
  // With the given limits (tests).
  IoRuntime(int threads, const RelayLimits& limits);
  ~IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct PortForwarderConfig {
  int64_t LocalPort = 0;
  // Host name, IPv4 address, or IPv6 address (with or without brackets).
  std::string RemoteHost;
  int64_t RemotePort = 0;
  // When false the forwarder writes no log lines.
  bool EnableLog = true;
  // False forces the buffered copy even where splice(2) applies.
  bool ZeroCopy = true;
};

struct ForwarderStatus {
  bool isRunning = false;
  int64_t activeConnections = 0;
};

class PortForwarder {
 public:
  // `runtime` must outlive the forwarder.
  PortForwarder(PortForwarderConfig config, IoRuntime& runtime);
  // Stops the forwarder if it runs.
  ~PortForwarder();
  PortForwarder(const PortForwarder&) = delete;
  PortForwarder& operator=(const PortForwarder&) = delete;

  // Opens the listeners and starts accepting. Errors:
  // "port forwarder is already running";
  // "failed to listen on port N: <cause>", e.g. cause
  // "listen tcp 127.0.0.1:N: bind: Address already in use" or
  // "listen tcp: address 70000: invalid port".
  [[nodiscard]] Status Start();

  // Closes the listeners and every client connection, cancels pending dials,
  // and returns once every relay of this run has closed its connections
  // (no dial, no peer and no timeout is waited for). Always succeeds; a
  // stopped forwarder can be started again.
  [[nodiscard]] Status Stop();

  // Running flag and the number of client connections being served
  // (counted from accept until both of the client's connections closed).
  ForwarderStatus GetStatus() const;

  const PortForwarderConfig& config() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace wf::forward
