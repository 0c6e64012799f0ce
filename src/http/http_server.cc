// Beast/Asio implementation of HttpServer.
//
// A few I/O threads, each running its own io_context, carry every socket.
// Each connection is a Session bound to one of them: read a request, answer
// it (inline or via the worker pool), write, repeat. WebSocket upgrades hand the stream to a
// WsSession, which leaves the HTTP server's accounting.
#include "http/http_server.h"

#include <execinfo.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/timefmt.h"
#include "http/internal/cross_site.h"
#include "http/internal/route_table.h"
#include "http/internal/worker_pool.h"
#include "http/internal/ws_close_text.h"
#include "http/internal/corked_stream.h"

namespace wf::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol;
// Sockets bound to their io_context's own executor type: no type-erased
// executor on every operation (each connection lives on one io_context).
using TcpSocket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;
using UnixSocket = unix_socket::socket::rebind_executor<asio::io_context::executor_type>::other;

constexpr size_t kBodyLimit = 64ull << 20;    // 64 MiB
constexpr size_t kHeaderLimit = 64u << 10;    // 64 KiB
constexpr size_t kWsQueueLimit = 8ull << 20;  // 8 MiB of unsent messages per subscriber

struct HttpRoute {
  Handler handler;
  Exec exec;
};

// State shared by the server and its sessions.
struct Shared {
  internal::RouteTable<HttpRoute> routes;     // immutable once serving
  internal::RouteTable<WebSocketRoute> ws_routes;
  HttpServer::Middleware middleware;          // immutable once serving
  internal::WorkerPool pool;
  std::atomic<bool> shutting_down{false};
  std::atomic<int> active_http{0};  // HTTP sessions not yet closed or upgraded
  // Guarded by mu: close hooks of live HTTP sessions (closing idle ones on shutdown).
  std::mutex mu;
  std::vector<std::weak_ptr<void>> sessions;
  std::vector<std::function<void()>> close_idle;  // parallel to sessions
};

// "123.456µs"-style text with three decimals, built without floating point.
void AppendLatency(std::string& out, std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns < 1000) {
    out.append(std::to_string(ns)).append("ns");
    return;
  }
  const char* unit = "µs";
  int64_t div = 1000;
  if (ns >= 1000000000) {
    unit = "s";
    div = 1000000000;
  } else if (ns >= 1000000) {
    unit = "ms";
    div = 1000000;
  }
  int64_t milli_units = ns / (div / 1000);  // thousandths of the unit
  std::string frac = std::to_string(milli_units % 1000);
  out.append(std::to_string(milli_units / 1000)).push_back('.');
  out.append(3 - frac.size(), '0').append(frac).append(unit);
}

void AppendPadded(std::string& out, std::string_view text, size_t width, bool left) {
  size_t pad = text.size() < width ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// One line per request:
// [HTTP] 2025/01/27 06:19:03 | 200 |      12.345µs |       127.0.0.1 | GET     "/health"
void AccessLog(int status, std::chrono::nanoseconds latency, const std::string& client,
               const std::string& method, const std::string& path) {
  std::string latency_text;
  AppendLatency(latency_text, latency);
  std::string line;
  line.reserve(96 + path.size());
  line.append("[HTTP] ").append(core::FormatLogStamp(std::chrono::system_clock::now()));
  line.append(" | ");
  AppendPadded(line, std::to_string(status), 3, false);
  line.append(" | ");
  // "µs" is two bytes but one column wide.
  AppendPadded(line, latency_text, latency_text.find("µ") != std::string::npos ? 14 : 13, false);
  line.append(" | ");
  AppendPadded(line, client, 15, false);
  line.append(" | ");
  AppendPadded(line, method, 7, true);
  line.append(" \"").append(path).append("\"\n");
  core::WriteAccessLog(line);
}

void ReportFailure(const Request& req, const std::string& what) {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string report = fmt::format("[Recovery] {} handler failed: {}\n{} {}",
                                   core::FormatLogStamp(std::chrono::system_clock::now()), what,
                                   req.method, req.path);
  if (!req.query.empty()) report += "?" + req.query;
  report += "\n";
  for (const auto& [k, v] : req.headers) report += k + ": " + v + "\n";
  report += "stack:\n";
  for (int i = 0; i < n && symbols != nullptr; ++i) report += std::string("  ") + symbols[i] + "\n";
  free(symbols);
  core::WriteErrorLog(report);
}

// Runs the common middleware and the handler under the recovery layer: a
// handler that throws is answered 500 with an empty body and reported.
void RunHandler(const Shared& shared, const HttpRoute& route, const Request& req, Response& res) {
  try {
    if (!shared.middleware || shared.middleware(req, res)) route.handler(req, res);
  } catch (const std::exception& e) {
    ReportFailure(req, e.what());
    res = Response{500, "", ""};
  } catch (...) {
    ReportFailure(req, "unknown exception");
    res = Response{500, "", ""};
  }
}

// A fresh answer in `res`, keeping the capacity of its strings.
void ResetResponse(Response& res) {
  res.status = 200;
  res.content_type.assign("application/json; charset=utf-8");
  res.body.clear();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Path-component decoding: "%XX" is a byte; "+" stays a plus.
void AssignUnescapedPath(std::string& out, std::string_view raw) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 &&
        HexDigit(raw[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
}

// Fills `req` from the parsed message, reusing the strings it already holds
// (a keep-alive connection sees many requests).
void FillRequest(Request& req, bhttp::request<bhttp::string_body>& msg, const std::string& remote) {
  req.method.assign(msg.method_string());
  std::string_view target = msg.target();
  size_t q = target.find('?');
  // Routes match the decoded path, so "/dns/status/Wi%2DFi" reaches its
  // handler as "Wi-Fi". A malformed escape stays as written.
  AssignUnescapedPath(req.path, target.substr(0, q));
  if (q != std::string_view::npos) {
    req.query.assign(target.substr(q + 1));
  } else {
    req.query.clear();
  }
  req.remote = remote;
  size_t n = 0;
  for (const auto& f : msg) {
    if (n == req.headers.size()) req.headers.emplace_back();
    req.headers[n].first.assign(f.name_string());
    req.headers[n].second.assign(f.value());
    ++n;
  }
  req.headers.resize(n);
  req.body = std::move(msg.body());
  req.params.clear();
}

// ---------------------------------------------------------------------------
// WebSocket subscriber.
template <typename Stream>
class WsSession : public WebSocket, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, const WebSocketRoute* route, Request req)
      : ws_(std::move(stream)), route_(route), req_(std::move(req)) {}

  void Start(bhttp::request<bhttp::string_body> upgrade) {
    ws_.read_message_max(64 << 20);
    auto self = this->shared_from_this();
    ws_.async_accept(upgrade, [self](beast::error_code ec) {
      if (ec) {
        if (self->route_->on_refused) self->route_->on_refused(self->req_, ec.message());
        return;
      }
      if (self->route_->on_open) self->route_->on_open(self->req_, self);
      self->ReadLoop();
    });
  }

  bool SendText(std::string text) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || queued_bytes_ + text.size() > kWsQueueLimit) return false;
      queued_bytes_ += text.size();
      queue_.push_back(std::move(text));
      if (writing_) return true;
      writing_ = true;
    }
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->WriteNext(); });
    return true;
  }

  size_t QueuedBytes() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return queued_bytes_;
  }

  void SetOnWritten(std::function<void(size_t)> on_written) override {
    auto shared = std::make_shared<const std::function<void(size_t)>>(std::move(on_written));
    std::lock_guard<std::mutex> lock(mu_);
    on_written_ = std::move(shared);
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).close(ec);
    });
  }

 private:
  void ReadLoop() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, size_t) {
      if (!ec) {
        self->buffer_.consume(self->buffer_.size());
        self->ReadLoop();
        return;
      }
      int code = 1006;
      std::string text;
      if (ec == websocket::error::closed) {
        code = self->ws_.reason().code;
        text = internal::CloseErrorText(code, std::string(self->ws_.reason().reason.c_str()));
      } else {
        text = internal::CloseErrorText(1006, ec.message());
      }
      if (self->route_->on_close) self->route_->on_close(self->req_, self, code, text);
      self->Close();
    });
  }

  // On the stream's executor; writing_ is true while a write is in flight.
  // Takes the whole queue under one lock and writes it message by message;
  // each message leaves the queue's accounting as soon as it is written, so
  // a slow but steady reader shows progress.
  void WriteNext() {
    if (batch_.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.empty() || closed_) {
        writing_ = false;
        return;
      }
      batch_.swap(queue_);
    }
    in_flight_ = std::move(batch_.front());
    batch_.pop_front();
    ws_.text(true);
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(in_flight_), [self](beast::error_code ec, size_t) {
      std::shared_ptr<const std::function<void(size_t)>> on_written;
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        if (ec) {
          self->closed_ = true;
          self->queue_.clear();
          self->batch_.clear();
          self->queued_bytes_ = 0;
          self->writing_ = false;
          return;
        }
        self->queued_bytes_ -= std::min(self->queued_bytes_, self->in_flight_.size());
        on_written = self->on_written_;
      }
      if (on_written && *on_written) (*on_written)(self->in_flight_.size());
      self->WriteNext();
    });
  }

  std::deque<std::string> batch_;  // only on the stream's executor

  websocket::stream<internal::CorkedStream<Stream>> ws_;
  const WebSocketRoute* route_;
  const Request req_;
  beast::flat_buffer buffer_;  // only on the stream's executor
  std::string in_flight_;      // only on the stream's executor

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  std::shared_ptr<const std::function<void(size_t)>> on_written_;  // shared: copied per write
  bool writing_ = false;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------
// One HTTP connection.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream&& stream, std::shared_ptr<Shared> shared, bool tcp, std::string remote)
      : stream_(std::move(stream)), shared_(std::move(shared)), tcp_(tcp),
        remote_(std::move(remote)) {
    shared_->active_http.fetch_add(1);
  }
  ~Session() {
    if (!handed_off_) shared_->active_http.fetch_sub(1);
  }

  void Start() {
    auto self = this->shared_from_this();
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      // Drop entries of sessions that are gone.
      for (size_t i = 0; i < shared_->sessions.size();) {
        if (shared_->sessions[i].expired()) {
          shared_->sessions[i] = std::move(shared_->sessions.back());
          shared_->sessions.pop_back();
          shared_->close_idle[i] = std::move(shared_->close_idle.back());
          shared_->close_idle.pop_back();
        } else {
          ++i;
        }
      }
      std::weak_ptr<Session> weak = self;
      shared_->sessions.push_back(self);
      shared_->close_idle.push_back([weak] {
        if (auto s = weak.lock()) {
          asio::post(s->stream_.get_executor(), [s] { s->CloseIfIdle(); });
        }
      });
    }
    asio::dispatch(stream_.get_executor(), [self] { self->Read(); });
  }

 private:
  void Read() {
    if (shared_->shutting_down.load()) return Close();
    idle_ = true;
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    auto self = this->shared_from_this();
    bhttp::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      self->idle_ = false;
      self->OnRead(ec);
    });
  }

  void CloseIfIdle() {
    if (idle_ && buffer_.size() == 0) Close();
  }

  void Close() {
    beast::error_code ec;
    stream_.shutdown(asio::socket_base::shutdown_both, ec);
    stream_.close(ec);
  }

  void OnRead(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      return WriteSimple(413, "text/plain; charset=utf-8", "request body too large", false);
    }
    if (ec == bhttp::error::header_limit) {
      return WriteSimple(431, "text/plain; charset=utf-8", "request header too large", false);
    }
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
          ec != asio::error::bad_descriptor && buffer_.size() > 0) {
        WriteSimple(400, "text/plain; charset=utf-8", "400 Bad Request", false);
        return;
      }
      return Close();
    }
    start_ = std::chrono::steady_clock::now();
    msg_ = parser_->release();
    keep_alive_ = msg_.keep_alive();
    FillRequest(req_, msg_, remote_);

    if (req_.method == "GET") {
      auto ws = shared_->ws_routes.Find("GET", req_.path);
      if (ws.target != nullptr) return Upgrade(ws.target, std::move(ws.params));
    }

    auto match = shared_->routes.Find(req_.method, req_.path);
    if (match.target == nullptr) {
      ResetResponse(res_);
      std::string redirect = shared_->routes.TrailingSlashRedirect(req_.method, req_.path);
      if (redirect.empty()) redirect = shared_->ws_routes.TrailingSlashRedirect(req_.method, req_.path);
      if (!redirect.empty()) {
        if (!req_.query.empty()) redirect += "?" + req_.query;
        bool get = req_.method == "GET";
        res_.status = get ? 301 : 307;
        location_ = redirect;
        res_.content_type = get ? "text/html; charset=utf-8" : "";
        res_.body = get ? "<a href=\"" + redirect + "\">Moved Permanently</a>.\n\n" : "";
      } else {
        res_.status = 404;
        res_.content_type = "text/plain";
        res_.body = "404 page not found";
      }
      return Write();
    }

    req_.params = std::move(match.params);
    if (!internal::CrossSiteAllowed(req_, tcp_)) return RefuseCrossSite();
    const HttpRoute* route = match.target;
    if (route->exec == Exec::kInline) {
      ResetResponse(res_);
      RunHandler(*shared_, *route, req_, res_);
      return Write();
    }
    auto self = this->shared_from_this();
    shared_->pool.Submit([self, route] {
      ResetResponse(self->res_);
      RunHandler(*self->shared_, *route, self->req_, self->res_);
      asio::post(self->stream_.get_executor(), [self] { self->Write(); });
    });
  }

  void Upgrade(const WebSocketRoute* route, std::map<std::string, std::string> params) {
    req_.params = std::move(params);
    if (route->on_request) route->on_request(req_);
    // A malformed upgrade is refused with 400, a foreign origin (absent, or
    // its host[:port] equal to Host, is fine) with 403; both in plain text.
    if (std::string problem = internal::UpgradeProblem(req_); !problem.empty()) {
      if (route->on_refused) route->on_refused(req_, problem);
      return WriteSimple(400, "text/plain; charset=utf-8", "Bad Request", false);
    }
    if (!internal::OriginMatchesHost(req_.Header("Origin"), req_.Header("Host"))) {
      if (route->on_refused) {
        route->on_refused(req_, "websocket: request origin not allowed by Upgrader.CheckOrigin");
      }
      return WriteSimple(403, "text/plain; charset=utf-8", "Forbidden", false);
    }
    if (!internal::CrossSiteAllowed(req_, tcp_)) {
      keep_alive_ = false;
      return RefuseCrossSite();
    }
    AccessLog(101, std::chrono::steady_clock::now() - start_, remote_, req_.method, req_.path);
    handed_off_ = true;
    shared_->active_http.fetch_sub(1);
    auto ws = std::make_shared<WsSession<Stream>>(std::move(stream_), route, std::move(req_));
    // Any bytes already buffered after the upgrade request are left to the
    // client to resend; browsers and libraries wait for the 101 first.
    ws->Start(std::move(msg_));
  }

  void RefuseCrossSite() {
    core::Log("Refused cross-site request: {} {} (host {:?}, origin {:?})", req_.method, req_.path,
              std::string(req_.Header("Host")), std::string(req_.Header("Origin")));
    ResetResponse(res_);
    res_.Envelope(403, "Forbidden: cross-site request");
    Write();
  }

  void WriteSimple(int status, std::string content_type, std::string body, bool keep_alive) {
    res_ = Response{status, std::move(content_type), std::move(body)};
    keep_alive_ = keep_alive;
    if (req_.method.empty()) req_.method = "-";
    Write();
  }

  // The answer is serialised by hand into one header buffer and written
  // with the body in a single gather write: the answers here have a fixed,
  // small set of header fields.
  void Write() {
    const bool keep = keep_alive_ && !shared_->shutting_down.load();
    const unsigned status = static_cast<unsigned>(res_.status);
    head_.clear();
    head_.append("HTTP/1.1 ");
    head_.append(std::to_string(status));
    head_.push_back(' ');
    head_.append(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
    head_.append("\r\n");
    if (!res_.content_type.empty()) {
      head_.append("Content-Type: ").append(res_.content_type).append("\r\n");
    }
    if (!location_.empty()) head_.append("Location: ").append(location_).append("\r\n");
    head_.append("Content-Length: ").append(std::to_string(res_.body.size())).append("\r\n");
    if (!keep) {
      head_.append("Connection: close\r\n");
    } else if (msg_.version() < 11) {
      head_.append("Connection: keep-alive\r\n");
    }
    head_.append("\r\n");
    body_.swap(res_.body);  // both keep their capacity for the next answer
    if (req_.method == "HEAD") body_.clear();  // the length is announced, not sent
    location_.clear();
    const int logged_status = res_.status;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
    auto self = this->shared_from_this();
    asio::async_write(stream_, buffers, [self, keep, logged_status](beast::error_code ec, size_t) {
      AccessLog(logged_status, std::chrono::steady_clock::now() - self->start_, self->remote_,
                self->req_.method, self->req_.path);
      if (ec || !keep) return self->Close();
      self->Read();
    });
  }

  Stream stream_;
  std::shared_ptr<Shared> shared_;
  const bool tcp_;
  const std::string remote_;

  // Only on the stream's executor (or on the one worker running this
  // session's handler, while no I/O is outstanding).
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::request<bhttp::string_body> msg_;
  Request req_;
  Response res_;
  std::string location_;
  std::string head_;  // serialised header of the answer being written
  std::string body_;  // body of the answer being written
  bool keep_alive_ = true;
  bool handed_off_ = false;
  bool idle_ = false;
  std::chrono::steady_clock::time_point start_;
};

// ---------------------------------------------------------------------------
class ServerImpl : public HttpServer {
 public:
  // One io_context per I/O thread: a connection lives on one thread for its
  // whole life, so its handlers need no strand and there is no cross-thread
  // hand-off per operation.
  explicit ServerImpl(int io_threads) : shared_(std::make_shared<Shared>()) {
    int n = io_threads > 0 ? io_threads : std::max(2u, std::thread::hardware_concurrency());
    for (int i = 0; i < n; ++i) {
      iocs_.push_back(std::make_unique<asio::io_context>(1));
      work_.emplace_back(iocs_.back()->get_executor());
    }
    for (int i = 0; i < n; ++i) threads_.emplace_back([ioc = iocs_[i].get()] { ioc->run(); });
  }

  ~ServerImpl() override {
    CloseAcceptors();
    shared_->pool.Stop();
    work_.clear();
    for (auto& ioc : iocs_) ioc->stop();
    for (auto& t : threads_) t.join();
  }

  void SetMiddleware(Middleware m) override { shared_->middleware = std::move(m); }

  void Add(std::string method, std::string pattern, Handler handler, Exec exec) override {
    shared_->routes.Add(std::move(method), pattern, HttpRoute{std::move(handler), exec});
  }

  void AddWebSocket(std::string pattern, WebSocketRoute route) override {
    shared_->ws_routes.Add("GET", pattern, std::move(route));
  }

  Status ListenTcp(const std::string& host, int64_t port) override {
    std::string addr = host + ":" + std::to_string(port);
    if (port < 0 || port > 65535) {
      return Error(fmt::format("listen tcp: address {}: invalid port", port));
    }
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return Error(fmt::format("listen tcp {}: {}", addr, ec.message()));
    auto acc = std::make_shared<tcp::acceptor>(*iocs_[0]);
    tcp::endpoint ep(ip, static_cast<unsigned short>(port));
    if (acc->open(ep.protocol(), ec); ec) return ListenError("tcp", addr, "socket", ec);
    acc->set_option(asio::socket_base::reuse_address(true), ec);
    if (acc->bind(ep, ec); ec) return ListenError("tcp", addr, "bind", ec);
    if (acc->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return ListenError("tcp", addr, "listen", ec);
    }
    {
      std::lock_guard<std::mutex> lock(acc_mu_);
      tcp_acceptors_.push_back(acc);
    }
    AcceptTcp(acc);
    return OkStatus();
  }

  Status ListenUnix(const std::string& path) override {
    auto acc = std::make_shared<unix_socket::acceptor>(*iocs_[0]);
    boost::system::error_code ec;
    unix_socket::endpoint ep(path);
    if (acc->open(ep.protocol(), ec); ec) return ListenError("unix", path, "socket", ec);
    if (acc->bind(ep, ec); ec) return ListenError("unix", path, "bind", ec);
    if (acc->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return ListenError("unix", path, "listen", ec);
    }
    {
      std::lock_guard<std::mutex> lock(acc_mu_);
      unix_acceptors_.push_back(acc);
    }
    AcceptUnix(acc);
    return OkStatus();
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) override {
    shared_->shutting_down.store(true);
    CloseAcceptors();
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      hooks = shared_->close_idle;
    }
    for (auto& h : hooks) h();
    while (shared_->active_http.load() > 0) {
      if (std::chrono::steady_clock::now() >= deadline) return Error("context deadline exceeded");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Sessions that finished a request meanwhile close instead of reading.
      std::lock_guard<std::mutex> lock(shared_->mu);
      for (auto& h : shared_->close_idle) h();
    }
    return OkStatus();
  }

 private:
  static Status ListenError(const char* net, const std::string& addr, const char* op,
                            const boost::system::error_code& ec) {
    return Error(fmt::format("listen {} {}: {}: {}", net, addr, op, ec.message()));
  }

  void CloseAcceptors() {
    std::lock_guard<std::mutex> lock(acc_mu_);
    for (auto& a : tcp_acceptors_) {
      asio::post(*iocs_[0], [a] {
        boost::system::error_code ec;
        a->close(ec);
      });
    }
    for (auto& a : unix_acceptors_) {
      asio::post(*iocs_[0], [a] {
        boost::system::error_code ec;
        a->close(ec);
      });
    }
  }

  // Accept errors: aborted means closed by shutdown; descriptor exhaustion is
  // temporary and retried after a pause; anything else ends this listener.
  template <typename Acceptor, typename Retry>
  bool HandleAcceptError(const boost::system::error_code& ec, std::shared_ptr<Acceptor> acc,
                         Retry retry) {
    if (ec == asio::error::operation_aborted || !acc->is_open()) return false;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
      auto timer = std::make_shared<asio::steady_timer>(*iocs_[0], std::chrono::milliseconds(100));
      timer->async_wait([timer, retry](const boost::system::error_code&) { retry(); });
      return false;
    }
    core::Log("Server error: {}", ec.message());
    return false;
  }

  void AcceptTcp(std::shared_ptr<tcp::acceptor> acc) {
    acc->async_accept(NextContext(), [this, acc](boost::system::error_code ec,
                                                           TcpSocket sock) {
      if (ec) {
        HandleAcceptError(ec, acc, [this, acc] { AcceptTcp(acc); });
        return;
      }
      boost::system::error_code ec2;
      sock.set_option(tcp::no_delay(true), ec2);
      auto remote = sock.remote_endpoint(ec2);
      std::string addr = ec2 ? std::string() : remote.address().to_string();
      std::make_shared<Session<TcpSocket>>(std::move(sock), shared_, true, std::move(addr))
          ->Start();
      AcceptTcp(acc);
    });
  }

  void AcceptUnix(std::shared_ptr<unix_socket::acceptor> acc) {
    acc->async_accept(NextContext(), [this, acc](boost::system::error_code ec,
                                                           UnixSocket sock) {
      if (ec) {
        HandleAcceptError(ec, acc, [this, acc] { AcceptUnix(acc); });
        return;
      }
      std::make_shared<Session<UnixSocket>>(std::move(sock), shared_, false, "")
          ->Start();
      AcceptUnix(acc);
    });
  }

  asio::io_context& NextContext() {
    return *iocs_[next_ioc_.fetch_add(1, std::memory_order_relaxed) % iocs_.size()];
  }

  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<asio::io_context>> iocs_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;  // joined by the destructor
  std::atomic<size_t> next_ioc_{0};

  std::mutex acc_mu_;
  // Guarded by acc_mu_.
  std::vector<std::shared_ptr<tcp::acceptor>> tcp_acceptors_;
  std::vector<std::shared_ptr<unix_socket::acceptor>> unix_acceptors_;
};

}  // namespace

std::unique_ptr<HttpServer> HttpServer::Create(int io_threads) {
  return std::make_unique<ServerImpl>(io_threads);
}

}  // namespace wf::http
