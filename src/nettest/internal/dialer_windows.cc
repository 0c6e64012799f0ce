// The Windows connect attempts of the dialer (dialer.h): Asio's connect on
// the I/O completion port (ConnectEx), one attempt in flight at a time. The
// system has no cheap way to learn a loopback connect's outcome inside the
// call, so every attempt waits for its completion on the loop.

#include <boost/asio/error.hpp>

#include "nettest/internal/dialer.h"
#include "nettest/internal/error_text.h"
#include "nettest/internal/windows_error_text.h"

namespace wf::nettest::internal {
namespace {

// The errno-style words where the code is a known one ("connection
// refused"), else the system's message.
std::string Reason(const boost::system::error_code& ec) {
  std::string_view known = windows::SocketErrorText(static_cast<uint32_t>(ec.value()));
  if (!known.empty()) return std::string(known);
  std::string text = ec.message();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' ||
                           text.back() == ' ')) {
    text.pop_back();
  }
  return LowerFirst(text);
}

}  // namespace

void Dialer::TryNext() {
  if (finished_) return;
  if (port_index_ >= ports_.size()) {
    Finish({false, 0, last_error_});
    return;
  }
  asio::ip::tcp::endpoint endpoint(addresses_[address_index_],
                                   static_cast<uint16_t>(ports_[port_index_]));
  boost::system::error_code ec;
  socket_.open(endpoint.protocol(), ec);
  if (ec) {
    // Out of sockets (or of this family): later attempts would fail the
    // same way, so report it now.
    SocketFailed(Reason(ec));
    return;
  }
  ArmDeadline();
  auto self = shared_from_this();
  socket_.async_connect(endpoint,
                        [self](const boost::system::error_code& ec) { self->OnConnectDone(ec); });
}

void Dialer::OnConnectDone(const boost::system::error_code& ec) {
  // Finish closed the socket (deadline, or the run was cancelled): the
  // aborted connect reports here and changes nothing.
  if (finished_) return;
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (!ec) {
    Finish({true, ports_[port_index_], ""});
    return;
  }
  Failed(Reason(ec));
  TryNext();
}

}  // namespace wf::nettest::internal
