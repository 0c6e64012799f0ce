// One TCP reachability check: connect to a host on a list of ports in turn,
// all under one deadline, and close the first connection that opens.
//
// Error texts name the step, the endpoint and the reason:
//   "dial tcp 127.0.0.1:1: connect: connection refused"
//   "dial tcp 10.255.255.1:80: i/o timeout"
//   "dial tcp: lookup nothere.invalid: no such host"
//   "dial tcp 127.0.0.1:80: socket: too many open files"
//
// The shared half is dialer.cc; the connect attempts themselves are
// dialer_linux.cc (non-blocking sockets, read at once when the kernel
// already knows) and dialer_windows.cc (Asio's connect on the completion
// port).
//
// Only on the event-loop thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nettest/internal/lookup.h"

namespace wf::nettest::internal {

struct DialOutcome {
  bool ok = false;
  int64_t port = 0;   // the port that connected
  std::string error;  // the last attempt's error when none connected
};

class Dialer : public std::enable_shared_from_this<Dialer> {
 public:
  using Callback = std::function<void(DialOutcome)>;

  // `ports` are tried in order; `done` is called once, possibly before Start
  // returns (a refused or accepted local connect is known at once).
  static void Start(asio::io_context& io, Lookups& lookups, const std::string& host,
                    std::vector<int64_t> ports, std::chrono::nanoseconds timeout, Callback done);

  Dialer(asio::io_context& io, std::vector<int64_t> ports, Callback done)
      : socket_(io), timer_(io), ports_(std::move(ports)), done_(std::move(done)) {}

 private:
  void ArmDeadline();
  void OnAddresses(const LookupAnswer& answer);
  // Platform twins: run the attempts from the current one on; the outcome
  // of an attempt that had to wait.
  void TryNext();
  void OnConnectDone(const boost::system::error_code& ec);
  // Notes the failed attempt ("connect: <reason>") and moves on.
  void Failed(const std::string& reason);
  // Ends the dial: no socket could be opened ("socket: <reason>"), and later
  // attempts would fail the same way.
  void SocketFailed(const std::string& reason);
  void OnDeadline();
  void Finish(DialOutcome outcome);
  std::string Endpoint() const;

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  const std::vector<int64_t> ports_;
  Callback done_;
  std::string host_;
  std::vector<asio::ip::address> addresses_;
  std::chrono::steady_clock::time_point deadline_;
  bool timer_armed_ = false;
  bool resolving_ = false;
  bool finished_ = false;
  // The attempt in flight: ports_[port_index_] on addresses_[address_index_].
  size_t port_index_ = 0;
  size_t address_index_ = 0;
  std::string last_error_;
};

}  // namespace wf::nettest::internal
