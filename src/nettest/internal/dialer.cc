#include "nettest/internal/dialer.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "nettest/text.h"
#include "platform/errno_text.h"

namespace wf::nettest::internal {

void Dialer::Start(asio::io_context& io, Lookups& lookups, const std::string& host,
                   std::vector<int64_t> ports, std::chrono::nanoseconds timeout, Callback done) {
  auto self = std::make_shared<Dialer>(io, std::move(ports), std::move(done));
  self->host_ = BareHost(host);
  for (int64_t port : self->ports_) {
    if (port < 1 || port > 65535) {
      self->Finish({false, 0, fmt::format("dial tcp: address {}: invalid port", port)});
      return;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  self->deadline_ = timeout < std::chrono::steady_clock::time_point::max() - now
                        ? now + timeout
                        : std::chrono::steady_clock::time_point::max();
  asio::ip::address literal;
  if (ParseLiteral(self->host_, &literal)) {
    self->addresses_.push_back(literal);
    self->TryNext();
    return;
  }
  self->resolving_ = true;
  self->ArmDeadline();
  lookups.Resolve(self->host_, [self](const LookupAnswer& answer) { self->OnAddresses(answer); });
}

// The deadline timer is armed only once the dial has to wait (a lookup or a
// pending connect): most local connects end within the connect call, and an
// unused timer would cost a queue insertion and a cancelled completion.
void Dialer::ArmDeadline() {
  if (timer_armed_) return;
  timer_armed_ = true;
  timer_.expires_at(deadline_);
  auto self = shared_from_this();
  timer_.async_wait([self](const boost::system::error_code& ec) {
    if (!ec) self->OnDeadline();
  });
}

void Dialer::OnAddresses(const LookupAnswer& answer) {
  if (finished_) return;
  resolving_ = false;
  if (!answer.error.empty()) {
    Finish({false, 0, fmt::format("dial tcp: lookup {}: {}", host_, answer.error)});
    return;
  }
  addresses_ = answer.addresses;
  TryNext();
}

std::string Dialer::Endpoint() const {
  return JoinHostPort(addresses_[address_index_].to_string(), ports_[port_index_]);
}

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
      Finish({false, 0, fmt::format("dial tcp {}: socket: {}", Endpoint(), platform::ErrnoText(errno))});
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
                           [self](const boost::system::error_code& ec) { self->OnWritable(ec); });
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
    Failed(err);
  }
  if (!finished_) Finish({false, 0, last_error_});
}

int Dialer::SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

// Notes the failed attempt and moves to the next address, then the next port.
void Dialer::Failed(int err) {
  last_error_ = fmt::format("dial tcp {}: connect: {}", Endpoint(), platform::ErrnoText(err));
  if (++address_index_ == addresses_.size()) {
    address_index_ = 0;
    ++port_index_;
  }
}

void Dialer::OnWritable(const boost::system::error_code& ec) {
  if (finished_) return;
  int err = ec ? ec.value() : SocketError(socket_.native_handle());
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (err == 0) {
    Finish({true, ports_[port_index_], ""});
    return;
  }
  Failed(err);
  TryNext();
}

void Dialer::OnDeadline() {
  if (finished_) return;
  if (resolving_) {
    Finish({false, 0, fmt::format("dial tcp: lookup {}: i/o timeout", host_)});
  } else {
    Finish({false, 0, fmt::format("dial tcp {}: i/o timeout", Endpoint())});
  }
}

void Dialer::Finish(DialOutcome outcome) {
  if (finished_) return;
  finished_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);  // cancels a connect in flight
  if (timer_armed_) timer_.cancel();
  Callback done = std::move(done_);
  done(std::move(outcome));
}

}  // namespace wf::nettest::internal
