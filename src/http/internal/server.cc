// Beast/Asio implementation of HttpServer: the listeners, the I/O threads,
// the connection cap and graceful shutdown. Each accepted connection is
// served by session.cc on the I/O thread it was accepted for; accepting
// never waits for the caller check (host.h), whose verdict the session
// takes when it comes.
#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "http/http_server.h"
#include "http/internal/host.h"
#include "http/internal/io_thread.h"
#include "http/internal/server_state.h"
#include "http/internal/session.h"
#include "platform/open_files.h"
#include "platform/processors.h"

namespace wf::http {
namespace {

namespace asio = boost::asio;
using internal::Clock;
using internal::IoThread;
using internal::SessionBase;
using internal::TcpSocket;
using internal::UnixSocket;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol;

// Half the open-file limit (raised to the hard limit at start-up), so
// clients cannot take every descriptor, within [64, 4096].
size_t DefaultMaxConnections() {
  return static_cast<size_t>(std::clamp<int64_t>(platform::OpenFileLimit() / 2, 64, 4096));
}

class ServerImpl : public HttpServer {
 public:
  explicit ServerImpl(const Options& options)
      : state_(std::make_shared<internal::ServerState>(options)),
        max_connections_(options.max_connections > 0 ? options.max_connections
                                                     : DefaultMaxConnections()) {
    // A connection stays on one thread, so threads beyond the processors
    // this process may use would only take turns (a service pinned to one
    // core runs one I/O thread).
    const int n = options.io_threads > 0 ? options.io_threads : platform::UsableProcessors();
    // Deadlines are checked a few times per timeout, at least once a second.
    const Clock::duration sweep_every =
        std::clamp<Clock::duration>(std::min(options.read_timeout, options.idle_timeout) / 4,
                                    std::chrono::milliseconds(10), std::chrono::seconds(1));
    for (int i = 0; i < n; ++i) io_.push_back(std::make_unique<IoThread>(sweep_every));
    cap_report_ = std::make_unique<asio::steady_timer>(AcceptorContext());
    for (auto& io : io_) io->Start();
  }

  ~ServerImpl() override {
    CloseAcceptors();
    state_->pool.Stop();
    for (auto& io : io_) io->Stop();
    for (auto& io : io_) io->Join();
    // Its thread posts verdicts to the I/O threads' contexts, which go with
    // io_; the sessions its lookups held go with it.
    callers_->Stop();
  }

  void SetMiddleware(Middleware m) override { state_->middleware = std::move(m); }

  void Add(std::string method, std::string pattern, Handler handler, Exec exec) override {
    state_->routes.Add(std::move(method), pattern, internal::HttpRoute{std::move(handler), exec});
  }

  void AddWebSocket(std::string pattern, WebSocketRoute route) override {
    state_->ws_routes.Add("GET", pattern, std::move(route));
  }

  Status ListenTcp(const std::string& host, int64_t port) override {
    std::string addr = host + ":" + std::to_string(port);
    if (port < 0 || port > 65535) {
      return Error(fmt::format("listen tcp: address {}: invalid port", port));
    }
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return Error(fmt::format("listen tcp {}: {}", addr, ec.message()));
    auto acc = std::make_shared<tcp::acceptor>(AcceptorContext());
    tcp::endpoint ep(ip, static_cast<unsigned short>(port));
    if (acc->open(ep.protocol(), ec); ec) return ListenError("tcp", addr, "socket", ec);
    internal::PrepareTcpListener(static_cast<uintptr_t>(acc->native_handle()));
    if (acc->bind(ep, ec); ec) return ListenError("tcp", addr, "bind", ec);
    if (acc->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return ListenError("tcp", addr, "listen", ec);
    }
    {
      wf::MutexLock lock(acc_mu_);
      tcp_acceptors_.push_back(acc);
    }
    AcceptTcp(acc);
    return OkStatus();
  }

  Status ListenUnix(const std::string& path) override {
    auto acc = std::make_shared<unix_socket::acceptor>(AcceptorContext());
    boost::system::error_code ec;
    unix_socket::endpoint ep(path);
    if (acc->open(ep.protocol(), ec); ec) return ListenError("unix", path, "socket", ec);
    if (acc->bind(ep, ec); ec) return ListenError("unix", path, "bind", ec);
    if (acc->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return ListenError("unix", path, "listen", ec);
    }
    {
      wf::MutexLock lock(acc_mu_);
      unix_acceptors_.push_back(acc);
    }
    AcceptUnix(acc);
    return OkStatus();
  }

  Status Shutdown(Clock::time_point deadline) override {
    state_->shutting_down.store(true);
    CloseAcceptors();
    while (true) {
      // Idle and half-read connections go at once; sessions answering a
      // request close after their answer (Read sees shutting_down).
      for (auto& io : io_) {
        for (auto& s : io->sessions().Live()) {
          asio::post(io->context(), [s] { s->CloseUnlessBusy(); });
        }
      }
      if (state_->active_http.load() == 0) return OkStatus();
      if (Clock::now() >= deadline) return Error("context deadline exceeded");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static Status ListenError(const char* net, const std::string& addr, const char* op,
                            const boost::system::error_code& ec) {
    return Error(fmt::format("listen {} {}: {}: {}", net, addr, op, ec.message()));
  }

  // Listeners live on the first I/O thread; their connections are spread
  // over all of them.
  asio::io_context& AcceptorContext() { return io_[0]->context(); }

  // Makes room for one more connection: below the cap there is room; at it,
  // the connection idle the longest is closed. False when none is idle.
  bool MakeRoom() {
    if (static_cast<size_t>(state_->active_http.load()) < max_connections_) return true;
    return EvictOldestIdle();
  }

  bool EvictOldestIdle() {
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::shared_ptr<SessionBase> oldest;
      IoThread* home = nullptr;
      int64_t oldest_since = 0;
      for (auto& io : io_) {
        for (auto& s : io->sessions().Live()) {
          int64_t since = s->idle_since.load(std::memory_order_relaxed);
          if (since != 0 && (oldest == nullptr || since < oldest_since)) {
            oldest = s;
            oldest_since = since;
            home = io.get();
          }
        }
      }
      if (oldest == nullptr) return false;
      // Claimed, so the next accept picks another one.
      if (!oldest->idle_since.compare_exchange_strong(oldest_since, 0)) continue;
      asio::post(home->context(), [oldest] { oldest->CloseIfIdle(); });
      return true;
    }
    return false;
  }

  void CloseAcceptors() {
    wf::MutexLock lock(acc_mu_);
    for (auto& a : tcp_acceptors_) {
      asio::post(AcceptorContext(), [a] {
        boost::system::error_code ec;
        a->close(ec);
      });
    }
    for (auto& a : unix_acceptors_) {
      asio::post(AcceptorContext(), [a] {
        boost::system::error_code ec;
        a->close(ec);
      });
    }
  }

  // Accept errors: aborted means closed by shutdown; descriptor exhaustion is
  // temporary: the oldest idle connection is closed and accepting resumes
  // after a pause; anything else ends this listener.
  template <typename Acceptor, typename Retry>
  void HandleAcceptError(const boost::system::error_code& ec, std::shared_ptr<Acceptor> acc,
                         Retry retry) {
    if (ec == asio::error::operation_aborted || !acc->is_open()) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
      if (ec == asio::error::no_descriptors) EvictOldestIdle();
      auto timer =
          std::make_shared<asio::steady_timer>(AcceptorContext(), std::chrono::milliseconds(100));
      timer->async_wait([timer, retry](const boost::system::error_code&) { retry(); });
      return;
    }
    core::Log("Server error: {}", ec.message());
  }

  void AcceptTcp(std::shared_ptr<tcp::acceptor> acc) {
    IoThread& io = NextThread();
    acc->async_accept(io.context(), [this, acc, &io](boost::system::error_code ec, TcpSocket sock) {
      if (ec) return HandleAcceptError(ec, acc, [this, acc] { AcceptTcp(acc); });
      if (MakeRoom()) {
        boost::system::error_code ec2;
        sock.set_option(tcp::no_delay(true), ec2);
        auto remote = sock.remote_endpoint(ec2);
        std::string addr = ec2 ? std::string() : remote.address().to_string();
        internal::ServeConnection(std::move(sock), state_, io.sessions(), std::move(addr),
                                  *callers_);
      } else {
        RefusedAtCap();  // the socket closes here
      }
      AcceptTcp(acc);
    });
  }

  void AcceptUnix(std::shared_ptr<unix_socket::acceptor> acc) {
    IoThread& io = NextThread();
    acc->async_accept(
        io.context(), [this, acc, &io](boost::system::error_code ec, UnixSocket sock) {
          if (ec) return HandleAcceptError(ec, acc, [this, acc] { AcceptUnix(acc); });
          if (MakeRoom()) {
            internal::ServeConnection(std::move(sock), state_, io.sessions(), *callers_);
          } else {
            RefusedAtCap();
          }
          AcceptUnix(acc);
        });
  }

  // At the cap with no connection idle, a connection is closed unanswered,
  // so it is logged: the first at once, those that follow within a second
  // counted into one line a second later. On the listeners' thread.
  void RefusedAtCap() {
    if (refused_at_cap_++ > 0) return;  // a count is already due
    core::Log("Refused connection: {} HTTP connections open, none idle", max_connections_);
    cap_report_->expires_after(std::chrono::seconds(1));
    cap_report_->async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      if (refused_at_cap_ > 1) {
        core::Log("Refused {} more connections: {} HTTP connections open, none idle",
                  refused_at_cap_ - 1, max_connections_);
      }
      refused_at_cap_ = 0;
    });
  }

  IoThread& NextThread() {
    return *io_[next_io_.fetch_add(1, std::memory_order_relaxed) % io_.size()];
  }

  // Immutable after construction.
  const std::shared_ptr<internal::ServerState> state_;
  const std::unique_ptr<internal::CallerCheck> callers_ = internal::NewCallerCheck();
  const size_t max_connections_;
  std::vector<std::unique_ptr<IoThread>> io_;  // one record per I/O thread

  std::atomic<size_t> next_io_{0};

  // Only on the listeners' thread.
  std::unique_ptr<asio::steady_timer> cap_report_;  // made with the listeners' context
  uint64_t refused_at_cap_ = 0;                     // since the last report

  wf::Mutex acc_mu_;
  // Guarded by acc_mu_.
  std::vector<std::shared_ptr<tcp::acceptor>> tcp_acceptors_ WF_GUARDED_BY(acc_mu_);
  std::vector<std::shared_ptr<unix_socket::acceptor>> unix_acceptors_ WF_GUARDED_BY(acc_mu_);
};

}  // namespace

std::unique_ptr<HttpServer> HttpServer::Create(const Options& options) {
  return std::make_unique<ServerImpl>(options);
}

std::unique_ptr<HttpServer> HttpServer::Create(int io_threads) {
  Options options;
  options.io_threads = io_threads;
  return Create(options);
}

}  // namespace wf::http
