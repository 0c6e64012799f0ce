#include "nettest/internal/dialer.h"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "nettest/text.h"

namespace wf::nettest::internal {

void Dialer::Start(asio::io_context& io, Lookups& lookups, const std::string& host,
                   std::vector<int64_t> ports, std::chrono::nanoseconds timeout, Callback done) {
  auto self = std::make_shared<Dialer>(io, std::move(ports), std::move(done));
  self->host_ = BareHost(host);
  for (int64_t port : self->ports_) {
    if (port < 1 || port > 65535) {
      asio::post(io, [self, port] {
        self->Finish({false, 0, fmt::format("dial tcp: address {}: invalid port", port)});
      });
      return;
    }
  }
  self->timer_.expires_after(timeout);
  self->timer_.async_wait([self](const boost::system::error_code& ec) {
    if (!ec) self->OnDeadline();
  });
  asio::ip::address literal;
  if (ParseLiteral(self->host_, &literal)) {
    self->addresses_.push_back(literal);
    asio::post(io, [self] { self->TryNext(); });
    return;
  }
  self->resolving_ = true;
  lookups.Resolve(self->host_, [self](const LookupAnswer& answer) { self->OnAddresses(answer); });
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

// Starts the attempt at (port_index_, address_index_), moving on past those
// that fail at once.
void Dialer::TryNext() {
  while (!finished_ && port_index_ < ports_.size()) {
    const asio::ip::address& address = addresses_[address_index_];
    asio::ip::tcp::endpoint endpoint(address, static_cast<uint16_t>(ports_[port_index_]));
    boost::system::error_code ec;
    socket_.open(endpoint.protocol(), ec);
    if (ec) {
      // Out of descriptors (or sockets of this family): later attempts would
      // fail the same way, so report it now.
      Finish({false, 0, fmt::format("dial tcp {}: socket: {}", Endpoint(), LowerFirst(ec.message()))});
      return;
    }
    auto self = shared_from_this();
    socket_.async_connect(endpoint,
                          [self](const boost::system::error_code& ec) { self->OnConnect(ec); });
    return;
  }
  if (!finished_) Finish({false, 0, last_error_});
}

void Dialer::OnConnect(const boost::system::error_code& ec) {
  if (finished_) return;
  if (!ec) {
    Finish({true, ports_[port_index_], ""});
    return;
  }
  last_error_ = fmt::format("dial tcp {}: connect: {}", Endpoint(), LowerFirst(ec.message()));
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (++address_index_ == addresses_.size()) {
    address_index_ = 0;
    ++port_index_;
  }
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
  timer_.cancel();
  Callback done = std::move(done_);
  done(std::move(outcome));
}

}  // namespace wf::nettest::internal
