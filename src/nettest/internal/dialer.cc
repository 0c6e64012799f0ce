#include "nettest/internal/dialer.h"

#include <fmt/format.h>

#include "nettest/internal/endpoint_text.h"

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

// Notes the failed attempt and moves to the next address, then the next port.
void Dialer::Failed(const std::string& reason) {
  last_error_ = fmt::format("dial tcp {}: connect: {}", Endpoint(), reason);
  if (++address_index_ == addresses_.size()) {
    address_index_ = 0;
    ++port_index_;
  }
}

void Dialer::SocketFailed(const std::string& reason) {
  Finish({false, 0, fmt::format("dial tcp {}: socket: {}", Endpoint(), reason)});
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
