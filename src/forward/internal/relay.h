// One relayed client connection: dial the target, then move both directions
// until both have ended (half-close passed on) or one fails. During the dial
// the relay reads what the client sends, up to its first buffer, and ends at
// once (cancelling the dial) if the client leaves.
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
    bool pipe_charged = false;  // `transfer` holds a pipe charged to the budget
    bool bulk = false;  // a read filled the small buffer: move to the bulk stage
    bool eof = false;
    bool done = false;
  };

  // While the dial runs: stages what the client sends and notices it leave.
  void WatchClient();
  void Connect(const tcp::resolver::results_type& endpoints);
  void OnConnected(const boost::system::error_code& ec);
  void DialFailed(const std::string& error);
  void Pump(int d);
  // Replaces a direction's stage, giving a pipe's descriptors back.
  void SetTransfer(Direction& dir, std::unique_ptr<internal::Transfer> next, bool pipe = false);
  // A pipe stage charged to the budget, or nullptr (none free, or no pipes).
  std::unique_ptr<internal::Transfer> NewPipe();
  void Wait(int d, TcpSocket& socket, tcp::socket::wait_type type);
  // The relay ends with an error: logged, then both connections closed.
  void Fail(const std::string& error);
  void Finish();
  // The dial error of a relay that ends before the target answered.
  std::string Canceled() const;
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
