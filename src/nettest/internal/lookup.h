// Name lookups shared by the targets of one test run: each distinct host name
// is resolved once, asynchronously, and every target naming it gets the
// answer. A lookup that outlasts the run's timeout fails with "i/o timeout".
//
// Only on the event-loop thread (the one running `io`).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wf::nettest::internal {

namespace asio = boost::asio;

struct LookupAnswer {
  std::vector<asio::ip::address> addresses;  // in the resolver's order
  std::string error;  // "no such host", "i/o timeout", ...; empty on success
};

class Lookups {
 public:
  using Callback = std::function<void(const LookupAnswer&)>;

  Lookups(asio::io_context& io, std::chrono::nanoseconds timeout) : io_(io), timeout_(timeout) {}
  ~Lookups() { Cancel(); }

  // Calls `done` with the addresses of `host` (a name, not a literal): at once
  // when already known, else when its lookup ends. Never calls it inline.
  void Resolve(const std::string& host, Callback done);
  // Ends every lookup still running; their waiters are not called.
  void Cancel();

 private:
  struct Entry {
    explicit Entry(asio::io_context& io) : resolver(io), timer(io) {}
    asio::ip::tcp::resolver resolver;
    asio::steady_timer timer;
    bool done = false;
    LookupAnswer answer;
    std::vector<Callback> waiters;
  };
  void Complete(const std::shared_ptr<Entry>& entry, LookupAnswer answer);

  asio::io_context& io_;
  const std::chrono::nanoseconds timeout_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

// True, with the address in `out`, when `host` is an IP literal.
bool ParseLiteral(const std::string& host, asio::ip::address* out);

// Go-style "lookup" reasons for resolver errors ("no such host", ...).
std::string LookupErrorText(const boost::system::error_code& ec);

}  // namespace wf::nettest::internal
