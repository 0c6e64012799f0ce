// The Linux connect attempts of the dialer (dialer.h): non-blocking sockets
// whose outcome is read at once when the kernel already has it.
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <cerrno>

#include "nettest/internal/dialer.h"
#include "nettest/internal/error_text.h"
#include "platform/errno_text.h"

namespace wf::nettest::internal {
namespace {

// The pending error of a socket whose connect ended.
int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

}  // namespace

// Runs the attempts from (port_index_, address_index_) on. A connect on
// loopback or a near network is decided within the connect call itself, so
// its outcome is read at once and only a pending one waits on the loop (half
// the system calls of always waiting).
void Dialer::TryNext() {
  while (!finished_ && port_index_ < ports_.size()) {
    asio::ip::tcp::endpoint endpoint(addresses_[address_index_],
                                     static_cast<uint16_t>(ports_[port_index_]));
    int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      // Out of descriptors (or sockets of this family): later attempts would
      // fail the same way, so report it now.
      SocketFailed(platform::ErrnoText(errno));
      return;
    }
    int err = 0;
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) == 0) {
        boost::system::error_code ec;
        socket_.assign(endpoint.protocol(), fd, ec);
        if (ec) {
          ::close(fd);
          Finish({false, 0, fmt::format("dial tcp {}: {}", Endpoint(), LowerFirst(ec.message()))});
          return;
        }
        ArmDeadline();
        auto self = shared_from_this();
        socket_.async_wait(asio::ip::tcp::socket::wait_write,
                           [self](const boost::system::error_code& ec) { self->OnConnectDone(ec); });
        return;
      }
      if (p.revents & (POLLERR | POLLHUP)) {
        // A hang-up without a pending error is still no connection.
        err = SocketError(fd);
        if (err == 0) err = ECONNRESET;
      } else {
        err = 0;
      }
    }
    ::close(fd);
    if (err == 0) {
      Finish({true, ports_[port_index_], ""});
      return;
    }
    Failed(platform::ErrnoText(err));
  }
  if (!finished_) Finish({false, 0, last_error_});
}

void Dialer::OnConnectDone(const boost::system::error_code& ec) {
  if (finished_) return;
  int err = ec ? ec.value() : SocketError(socket_.native_handle());
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (err == 0) {
    Finish({true, ports_[port_index_], ""});
    return;
  }
  Failed(platform::ErrnoText(err));
  TryNext();
}

}  // namespace wf::nettest::internal
