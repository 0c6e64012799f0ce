// One relayed client connection: dial the target, then move both directions
// until both have ended (half-close passed on) or one fails.
//
// All members run on the relay's own event loop; other threads reach it only
// through asio::post (Start, Abort).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "forward/internal/core.h"
#include "forward/internal/transfer.h"

namespace wf::forward {

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(std::shared_ptr<PortForwarder::Core> core, std::shared_ptr<Run> run, TcpSocket client,
        std::string client_text);

  IoExecutor executor() { return client_.get_executor(); }

  // Dials the target and starts relaying. Does nothing after Abort.
  void Start();
  // The forwarder stops: cancels the dial or the relay and closes both
  // connections at once.
  void Abort();

 private:
  enum class Phase { kDialing, kRelaying, kFinished };
  struct Direction {
    TcpSocket* src;
    TcpSocket* dst;
    std::unique_ptr<internal::Transfer> transfer;
    bool zero_copy;
    bool bulk = false;  // a read filled the small buffer: move to the bulk stage
    bool eof = false;
    bool done = false;
  };

  void Connect(const tcp::resolver::results_type& endpoints);
  void OnConnected(const boost::system::error_code& ec);
  void DialFailed(const std::string& error);
  void Pump(int d);
  void Wait(int d, TcpSocket& socket, tcp::socket::wait_type type);
  // The relay ends with an error: logged, then both connections closed.
  void Fail(const std::string& error);
  void Finish();
  std::string SocketError(const char* op, const TcpSocket& socket, const std::string& reason) const;

  const std::shared_ptr<PortForwarder::Core> core_;
  const std::shared_ptr<Run> run_;
  TcpSocket client_;
  TcpSocket upstream_;
  std::optional<TcpResolver> resolver_;  // only for host names
  const std::string client_text_;
  std::string upstream_text_;  // the target's address, once connected
  Phase phase_ = Phase::kDialing;
  std::array<Direction, 2> dirs_;  // 0: client to target, 1: target to client
};

}  // namespace wf::forward
