#include "forward/internal/relay.h"

#include <errno.h>

#include "core/log.h"
#include "forward/internal/socket_io.h"

namespace wf::forward {
namespace {

// Rounds of fill-and-drain one direction may take before yielding its event
// loop to the other connections on it.
constexpr int kRoundsPerTurn = 16;

}  // namespace

Relay::Relay(std::shared_ptr<PortForwarder::Core> core, std::shared_ptr<Run> run, TcpSocket client,
             std::string client_text)
    : core_(std::move(core)),
      run_(std::move(run)),
      client_(std::move(client)),
      upstream_(client_.get_executor()),
      client_text_(std::move(client_text)) {
  const bool zero_copy = core_->config.ZeroCopy;
  dirs_[0] = Direction{&client_, &upstream_, nullptr, zero_copy};
  dirs_[1] = Direction{&upstream_, &client_, nullptr, zero_copy};
}

void Relay::Start() {
  if (phase_ != Phase::kDialing) return;  // aborted before it began
  boost::system::error_code ignored;
  client_.native_non_blocking(true, ignored);
  WatchClient();
  if (phase_ != Phase::kDialing) return;  // the client has already left
  const PortForwarderConfig& config = core_->config;
  if (config.RemotePort < 0 || config.RemotePort > 65535) {
    DialFailed("dial tcp: address " + std::to_string(config.RemotePort) + ": invalid port");
    return;
  }
  const auto port = static_cast<unsigned short>(config.RemotePort);
  if (core_->dial_ip) {
    Connect(tcp::resolver::results_type::create(tcp::endpoint(*core_->dial_ip, port),
                                                core_->dial_host, std::to_string(port)));
    return;
  }
  resolver_.emplace(client_.get_executor());
  resolver_->async_resolve(
      core_->dial_host, std::to_string(port), tcp::resolver::numeric_service,
      [self = shared_from_this()](const boost::system::error_code& ec,
                                  const tcp::resolver::results_type& results) {
        // A stop finished this relay without waiting for the lookup.
        if (self->phase_ != Phase::kDialing) return;
        if (ec) {
          self->DialFailed("dial tcp: lookup " + self->core_->dial_host + ": " + ec.message());
          return;
        }
        self->Connect(results);
      });
}

void Relay::WatchClient() {
  // Nothing else reads the client until the target answers. A dial to a
  // target that never answers lasts minutes; tied to its client, it ends as
  // soon as the client does, and a flood of clients that come and go holds
  // no descriptors. The first buffer keeps what the client sends meanwhile;
  // once it is full, the client waits for the target like any sender whose
  // peer is slow, and the dial runs its course.
  Direction& dir = dirs_[0];
  if (!dir.transfer) SetTransfer(dir, internal::NewBufferTransfer(internal::kSmallBuffer));
  while (dir.transfer->pending() < dir.transfer->capacity()) {
    internal::IoStatus in = dir.transfer->Fill(client_.native_handle());
    if (in.error == EAGAIN) {
      client_.async_wait(tcp::socket::wait_read,
                         [self = shared_from_this()](const boost::system::error_code& ec) {
                           if (self->phase_ != Phase::kDialing) return;
                           if (ec) return self->DialFailed(self->Canceled());
                           self->WatchClient();
                         });
      return;
    }
    // The client ended its stream or broke the connection: it has left.
    if (in.error != 0 || in.bytes == 0) return DialFailed(Canceled());
  }
}

std::string Relay::Canceled() const {
  return "dial tcp " + core_->target + ": operation was canceled";
}

void Relay::Connect(const tcp::resolver::results_type& endpoints) {
  asio::async_connect(upstream_, endpoints,
                      [self = shared_from_this()](const boost::system::error_code& ec,
                                                  const tcp::endpoint& endpoint) {
                        if (self->phase_ != Phase::kDialing) return;
                        if (!ec) self->upstream_text_ = EndpointText(endpoint);
                        self->OnConnected(ec);
                      });
}

void Relay::OnConnected(const boost::system::error_code& ec) {
  if (ec) {
    DialFailed("dial tcp " + core_->target + ": connect: " + ec.message());
    return;
  }
  core_->Log("Connected to remote server " + core_->target);
  phase_ = Phase::kRelaying;
  boost::system::error_code ignored;
  client_.cancel(ignored);  // the watch of the dial; Pump reads from now on
  // Small writes (prompts, keystrokes, request lines) go out at once, as
  // they would on a direct connection.
  client_.set_option(tcp::no_delay(true), ignored);
  upstream_.set_option(tcp::no_delay(true), ignored);
  upstream_.native_non_blocking(true, ignored);
  Pump(0);
  if (phase_ == Phase::kRelaying) Pump(1);
}

void Relay::DialFailed(const std::string& error) {
  core_->Log("Failed to connect to remote server " + core_->target + ": " + error);
  Finish();
}

void Relay::Pump(int d) {
  Direction& dir = dirs_[d];
  for (int round = 0; round < kRoundsPerTurn; ++round) {
    if (phase_ != Phase::kRelaying) return;
    if (dir.transfer && dir.transfer->pending() > 0) {
      internal::IoStatus out = dir.transfer->Drain(dir.dst->native_handle());
      if (out.error == EAGAIN) return Wait(d, *dir.dst, tcp::socket::wait_write);
      if (out.error != 0) return Fail(SocketError("write", *dir.dst, internal::SocketErrorText(out.error)));
      continue;
    }
    if (dir.eof) {
      // Pass the end of this direction on and keep serving the other one.
      boost::system::error_code ignored;
      dir.dst->shutdown(tcp::socket::shutdown_send, ignored);
      SetTransfer(dir, nullptr);
      dir.done = true;
      if (dirs_[0].done && dirs_[1].done) Finish();
      return;
    }
    if (!dir.transfer) SetTransfer(dir, internal::NewBufferTransfer(internal::kSmallBuffer));
    if (dir.bulk) {
      // Nothing is staged, so the stage can change under the stream.
      dir.bulk = false;
      std::unique_ptr<internal::Transfer> pipe;
      if (dir.zero_copy) pipe = NewPipe();
      if (pipe) {
        SetTransfer(dir, std::move(pipe), true);
      } else {
        SetTransfer(dir, internal::NewBufferTransfer(internal::kLargeBuffer));
      }
    }
    internal::IoStatus in = dir.transfer->Fill(dir.src->native_handle());
    if (in.error == EAGAIN) return Wait(d, *dir.src, tcp::socket::wait_read);
    if (in.error == EINVAL && dir.zero_copy) {
      // This source cannot be spliced; nothing was staged yet.
      dir.zero_copy = false;
      SetTransfer(dir, internal::NewBufferTransfer(internal::kLargeBuffer));
      continue;
    }
    if (in.error != 0) return Fail(SocketError("read", *dir.src, internal::SocketErrorText(in.error)));
    if (in.bytes == 0) dir.eof = true;
    if (in.bytes == internal::kSmallBuffer && dir.transfer->capacity() == internal::kSmallBuffer) {
      dir.bulk = true;
    }
  }
  // Still busy: let the loop's other connections have a turn first.
  asio::post(executor(), [self = shared_from_this(), d] { self->Pump(d); });
}

void Relay::SetTransfer(Direction& dir, std::unique_ptr<internal::Transfer> next, bool pipe) {
  dir.transfer = std::move(next);  // closes an old pipe first
  if (dir.pipe_charged) core_->runtime.budget.Give(internal::kPipeDescriptors);
  dir.pipe_charged = pipe;
}

std::unique_ptr<internal::Transfer> Relay::NewPipe() {
  // Pipes come out of the relays' budget too; without room the direction
  // takes the buffered copy.
  if (!core_->runtime.budget.TryTake(internal::kPipeDescriptors)) return nullptr;
  std::unique_ptr<internal::Transfer> pipe = internal::NewSpliceTransfer();
  if (!pipe) core_->runtime.budget.Give(internal::kPipeDescriptors);
  return pipe;
}

void Relay::Wait(int d, TcpSocket& socket, tcp::socket::wait_type type) {
  socket.async_wait(
      type, [self = shared_from_this(), d, &socket, type](const boost::system::error_code& ec) {
        if (self->phase_ != Phase::kRelaying) return;
        if (ec) {
          const char* op = type == tcp::socket::wait_read ? "read" : "write";
          return self->Fail(self->SocketError(op, socket, ec.message()));
        }
        self->Pump(d);
      });
}

void Relay::Abort() {
  switch (phase_) {
    case Phase::kFinished:
      return;
    case Phase::kDialing:
      DialFailed(Canceled());
      return;
    case Phase::kRelaying:
      // What the copy from the client sees once the stop closes it.
      Fail(SocketError("read", client_, "use of closed network connection"));
      return;
  }
}

void Relay::Fail(const std::string& error) {
  core_->Log("Connection error: " + error);
  Finish();
}

void Relay::Finish() {
  phase_ = Phase::kFinished;
  boost::system::error_code ignored;
  if (resolver_) resolver_->cancel();
  upstream_.close(ignored);
  client_.close(ignored);
  for (Direction& dir : dirs_) SetTransfer(dir, nullptr);
  core_->Log("Client connection closed: " + client_text_);
  core_->TaskDone(*run_, shared_from_this());
}

// "read tcp 127.0.0.1:8000->127.0.0.1:50000: Connection reset by peer", with
// the socket's own address first. Built only when a relay fails: the local
// address is still known then (the socket is open), the remote one is kept
// from the accept and the dial, since a reset socket no longer knows it.
std::string Relay::SocketError(const char* op, const TcpSocket& socket,
                               const std::string& reason) const {
  boost::system::error_code ec;
  tcp::endpoint local = socket.local_endpoint(ec);
  const std::string& remote = &socket == &client_ ? client_text_ : upstream_text_;
  return std::string(op) + " tcp " + (ec ? std::string() : EndpointText(local)) + "->" + remote +
         ": " + reason;
}

}  // namespace wf::forward
