// Beast/Asio implementation of HttpServer.
//
// A few I/O threads, each running its own io_context, carry every socket.
// Each connection is a Session bound to one of them: read a request, answer
// it (inline or via the worker pool), write, repeat. WebSocket upgrades hand the stream to a
// WsSession, which leaves the HTTP server's accounting.
#include "http/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/timefmt.h"
#include "http/internal/body_budget.h"
#include "http/internal/cross_site.h"
#include "http/internal/route_table.h"
#include "http/internal/worker_pool.h"
#include "http/internal/ws_close_text.h"
#include "http/internal/corked_stream.h"
#include "http/internal/text.h"
#include "http/internal/host.h"

namespace wf::http {
namespace {

using internal::AppendHtmlEscaped;
using internal::AppendLatency;
using internal::AppendLogQuoted;
using internal::AppendPadded;
using internal::AppendPathEscaped;
using internal::AssignUnescaped;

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
// Bodies of at least kBudgetedBody bytes share kBodyBudget across the
// service before they are read; a chunked body, whose size shows only at its
// end, counts as the body limit.
constexpr size_t kBudgetedBody = 64u << 10;
constexpr size_t kBodyBudget = 64ull << 20;
constexpr size_t kHeaderLimit = 64u << 10;    // 64 KiB, request line and fields
constexpr size_t kMaxFields = 100;
constexpr size_t kWsQueueLimit = 8ull << 20;  // 8 MiB of unsent messages per subscriber

struct HttpRoute {
  Handler handler;
  Exec exec;
};

using Clock = std::chrono::steady_clock;

// State shared by the server and its sessions.
struct Shared {
  explicit Shared(const HttpServer::Options& options)
      : pool(options.max_workers, options.max_queued_tasks),
        read_timeout(options.read_timeout),
        idle_timeout(options.idle_timeout) {}

  internal::RouteTable<HttpRoute> routes;     // immutable once serving
  internal::RouteTable<WebSocketRoute> ws_routes;
  HttpServer::Middleware middleware;          // immutable once serving
  internal::WorkerPool pool;
  internal::BodyBudget bodies{kBodyBudget};
  const Clock::duration read_timeout;
  const Clock::duration idle_timeout;
  std::atomic<bool> shutting_down{false};
  std::atomic<int> active_http{0};  // HTTP sessions not yet destroyed or upgraded
};

// One line per request:
// [HTTP] 2025/01/27 06:19:03 | 200 |      12.345µs |       127.0.0.1 | GET     "/health"
void AccessLog(int status, std::chrono::nanoseconds latency, const std::string& client,
               const std::string& method, const std::string& path) {
  std::string latency_text;
  AppendLatency(latency_text, latency);
  // Reused by every line of this thread (the log copies it): no allocation
  // per request once it has grown to the longest line.
  thread_local std::string line;
  line.clear();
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
  line.append(" \"");
  AppendLogQuoted(line, path);
  line.append("\"\n");
  core::WriteAccessLog(line);
}

void ReportFailure(const Request& req, const std::string& what) {
  std::string report = fmt::format("[Recovery] {} handler failed: {}\n{} {}",
                                   core::FormatLogStamp(std::chrono::system_clock::now()), what,
                                   req.method, req.path);
  if (!req.query.empty()) report += "?" + req.query;
  report += "\n";
  for (const auto& [k, v] : req.headers) report += k + ": " + v + "\n";
  report += "stack:\n";
  report += internal::StackTrace();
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

// Fills `req` from the parsed message, reusing the strings it already holds
// (a keep-alive connection sees many requests).
void FillRequest(Request& req, bhttp::request<bhttp::string_body>& msg, const std::string& remote) {
  req.method.assign(msg.method_string());
  std::string_view target = msg.target();
  size_t q = target.find('?');
  // Routes match the decoded path, so "/dns/status/Wi%2DFi" reaches its
  // handler as "Wi-Fi". A malformed escape stays as written.
  AssignUnescaped(req.path, target.substr(0, q), false);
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
      wf::MutexLock lock(mu_);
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
    wf::MutexLock lock(mu_);
    return queued_bytes_;
  }

  void SetOnWritten(std::function<void(size_t)> on_written) override {
    auto shared = std::make_shared<const std::function<void(size_t)>>(std::move(on_written));
    wf::MutexLock lock(mu_);
    on_written_ = std::move(shared);
  }

  void Close() override {
    {
      wf::MutexLock lock(mu_);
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
      wf::MutexLock lock(mu_);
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
        wf::MutexLock lock(self->mu_);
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

  mutable wf::Mutex mu_;
  // Guarded by mu_.
  std::deque<std::string> queue_ WF_GUARDED_BY(mu_);
  size_t queued_bytes_ WF_GUARDED_BY(mu_) = 0;
  // Shared: copied per write.
  std::shared_ptr<const std::function<void(size_t)>> on_written_ WF_GUARDED_BY(mu_);
  bool writing_ WF_GUARDED_BY(mu_) = false;
  bool closed_ WF_GUARDED_BY(mu_) = false;
};

// ---------------------------------------------------------------------------
// HTTP connections as the server's bookkeeping sees them: the sweep of
// deadlines, eviction past the connection cap, and shutdown.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // On the session's I/O thread.
  virtual void CloseIfExpired(Clock::time_point now) = 0;
  virtual void CloseIfIdle() = 0;
  virtual void CloseUnlessBusy() = 0;  // idle or still sending its request
  // Any thread: when the session began waiting for its next request (steady
  // clock, nanoseconds), 0 while it is not idle or once claimed for eviction.
  std::atomic<int64_t> idle_since{0};
};

// The sessions living on one io_context.
struct Registry {
  explicit Registry(asio::io_context& c) : ioc(c) {}
  asio::io_context& ioc;
  wf::Mutex mu;
  // Guarded by mu. Expired entries are dropped by the sweep.
  std::vector<std::weak_ptr<SessionBase>> sessions WF_GUARDED_BY(mu);

  std::vector<std::shared_ptr<SessionBase>> Live() {
    std::vector<std::shared_ptr<SessionBase>> out;
    wf::MutexLock lock(mu);
    out.reserve(sessions.size());
    for (size_t i = 0; i < sessions.size();) {
      if (auto s = sessions[i].lock()) {
        out.push_back(std::move(s));
        ++i;
      } else {
        sessions[i] = std::move(sessions.back());
        sessions.pop_back();
      }
    }
    return out;
  }
};

int64_t SinceEpochNs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// One HTTP connection.
//
// The request is read by hand around Beast's parser: the header is scanned
// for its end before the parser sees it, so its bytes and fields are counted
// before any field is stored (the parser's own limit covers only bytes not
// yet consumed), and the header is checked before the body is read.
template <typename Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `refusal` is empty for a caller we serve; otherwise who the caller is
  // ("uid 65534") for the log line of the 403.
  Session(Stream&& stream, std::shared_ptr<Shared> shared, Registry& registry, bool tcp,
          std::string remote, std::string refusal)
      : stream_(std::move(stream)), shared_(std::move(shared)), registry_(registry), tcp_(tcp),
        remote_(std::move(remote)), refusal_(std::move(refusal)) {
    shared_->active_http.fetch_add(1);
  }
  ~Session() override {
    if (!handed_off_) shared_->active_http.fetch_sub(1);
    if (body_held_ > 0) shared_->bodies.Release(body_held_);
  }

  void Start() {
    auto self = this->shared_from_this();
    {
      wf::MutexLock lock(registry_.mu);
      registry_.sessions.push_back(self);
    }
    asio::dispatch(stream_.get_executor(), [self] { self->Read(Clock::now()); });
  }

  void CloseIfExpired(Clock::time_point now) override {
    // A request waiting for the body budget is not the client's delay.
    if (phase_ != Phase::kBusy && body_ticket_ == 0 && now >= deadline_) Close();
  }
  void CloseIfIdle() override {
    if (phase_ == Phase::kIdle) Close();
  }
  void CloseUnlessBusy() override {
    if (phase_ != Phase::kBusy) Close();
  }

 private:
  enum class Phase {
    kIdle,     // waiting for the first byte of a request
    kReading,  // between its first byte and its end
    kBusy,     // running its handler or writing the answer
  };

  // Waits for the next request (or parses one already buffered). `now` is
  // the caller's clock reading.
  void Read(Clock::time_point now) {
    if (shared_->shutting_down.load()) return Close();
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    scanned_ = 0;
    lines_ = 0;
    header_checked_ = false;
    if (buffer_.size() > 0) {  // pipelined
      BeginRequest(now);
      return Parse();
    }
    phase_ = Phase::kIdle;
    deadline_ = now + shared_->idle_timeout;
    idle_since.store(SinceEpochNs(now), std::memory_order_relaxed);
    ReadMore();
  }

  void BeginRequest(Clock::time_point now) {
    phase_ = Phase::kReading;
    start_ = now;
    deadline_ = now + shared_->read_timeout;
    idle_since.store(0, std::memory_order_relaxed);
  }

  void ReadMore() {
    size_t room = std::clamp<size_t>(buffer_.capacity() - buffer_.size(), 4096, 65536);
    auto self = this->shared_from_this();
    stream_.async_read_some(buffer_.prepare(room), [self](beast::error_code ec, size_t n) {
      self->OnBytes(ec, n);
    });
  }

  void OnBytes(beast::error_code ec, size_t n) {
    // Errors are the peer leaving or us closing (deadline, shutdown,
    // eviction): nobody is left to answer.
    if (ec) return Close();
    buffer_.commit(n);
    if (phase_ == Phase::kIdle) {
      BeginRequest(Clock::now());
    } else if (parser_->is_header_done()) {
      deadline_ = Clock::now() + shared_->read_timeout;  // the body makes progress
    }
    Parse();
  }

  enum class Scan { kMore, kDone, kTooLarge };

  // Looks for the blank line ending the header in the buffered bytes (the
  // request starts at the buffer's start), line by line from where the last
  // scan stopped.
  Scan ScanHeader() {
    const char* data = static_cast<const char*>(buffer_.data().data());
    const size_t end = std::min(buffer_.size(), kHeaderLimit);
    while (scanned_ < end) {
      const void* nl = std::memchr(data + scanned_, '\n', end - scanned_);
      if (nl == nullptr) break;
      const size_t next = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
      const bool blank = next - scanned_ == 2 && data[scanned_] == '\r';
      scanned_ = next;
      if (blank && lines_ > 0) return Scan::kDone;
      // The request line, the fields and the blank line.
      if (++lines_ > kMaxFields + 1) return Scan::kTooLarge;
    }
    return buffer_.size() >= kHeaderLimit ? Scan::kTooLarge : Scan::kMore;
  }

  void Parse() {
    if (!parser_->is_header_done()) {
      Scan scan = ScanHeader();
      if (scan == Scan::kTooLarge) {
        return WriteSimple(431, "text/plain; charset=utf-8", "request header too large", false);
      }
      if (scan == Scan::kMore) return ReadMore();
    }
    beast::error_code ec;
    while (!parser_->is_done() && buffer_.size() > 0) {
      size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return ParseFailed(ec);
      if (!header_checked_ && parser_->is_header_done()) {
        header_checked_ = true;
        if (!HeaderAcceptable()) return;
        if (!BodyBudgetTaken()) return;  // goes on in OnBodyBudget
      }
      if (used == 0) break;
    }
    if (!parser_->is_done()) return ReadMore();
    OnRequest();
  }

  // Takes the body's share of the service-wide body budget. False when the
  // request has to wait for it: reading stops until OnBodyBudget.
  bool BodyBudgetTaken() {
    const auto length = parser_->content_length();
    const size_t bytes = parser_->chunked() ? kBodyLimit : length ? *length : 0;
    if (bytes < kBudgetedBody) return true;
    auto self = this->shared_from_this();
    body_ticket_ = shared_->bodies.Acquire(bytes, [self, bytes] {
      asio::post(self->stream_.get_executor(), [self, bytes] { self->OnBodyBudget(bytes); });
    });
    if (body_ticket_ == 0) {
      body_held_ = bytes;
      return true;
    }
    return false;
  }

  void OnBodyBudget(size_t bytes) {
    body_ticket_ = 0;
    body_held_ = bytes;
    if (!stream_.is_open()) return;  // closed while waiting: the destructor releases
    deadline_ = Clock::now() + shared_->read_timeout;
    Parse();
  }

  // After the answer: the body's memory and its budget go back.
  void ReleaseBody() {
    if (body_held_ == 0) return;
    std::string().swap(req_.body);
    shared_->bodies.Release(body_held_);
    body_held_ = 0;
  }

  void ParseFailed(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      return WriteSimple(413, "text/plain; charset=utf-8", "request body too large", false);
    }
    if (ec == bhttp::error::header_limit) {
      return WriteSimple(431, "text/plain; charset=utf-8", "request header too large", false);
    }
    if (ec == bhttp::error::bad_transfer_encoding) return RefuseTransferEncoding();
    WriteSimple(400, "text/plain; charset=utf-8", "400 Bad Request", false);
  }

  // Checks made once the header is in, before the body is read.
  bool HeaderAcceptable() {
    const auto& header = parser_->get();
    if (header.count(bhttp::field::host) > 1) {
      WriteSimple(400, "text/plain; charset=utf-8", "400 Bad Request: too many Host headers",
                  false);
      return false;
    }
    // Only plain chunked framing is understood; anything else (gzip, chained
    // codings, repeated fields) would leave the body's end in doubt.
    auto te = header.find(bhttp::field::transfer_encoding);
    if (te != header.end() &&
        (header.count(bhttp::field::transfer_encoding) > 1 ||
         !beast::iequals(te->value(), "chunked"))) {
      RefuseTransferEncoding();
      return false;
    }
    return true;
  }

  void RefuseTransferEncoding() {
    WriteSimple(501, "text/plain; charset=utf-8", "501 Not Implemented: unsupported transfer encoding",
                false);
  }

  void OnRequest() {
    phase_ = Phase::kBusy;
    msg_ = parser_->release();
    keep_alive_ = msg_.keep_alive();
    FillRequest(req_, msg_, remote_);
    if (!refusal_.empty()) return RefuseCaller();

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
        // The path was decoded: encode it again, so no byte of it can end the
        // header line or the link.
        AppendPathEscaped(location_, redirect);
        if (!req_.query.empty()) location_.append("?").append(req_.query);
        bool get = req_.method == "GET";
        res_.status = get ? 301 : 307;
        res_.content_type = get ? "text/html; charset=utf-8" : "";
        if (get) {
          res_.body.append("<a href=\"");
          AppendHtmlEscaped(res_.body, location_);
          res_.body.append("\">Moved Permanently</a>.\n\n");
        }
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
    bool queued = shared_->pool.Submit([self, route] {
      ResetResponse(self->res_);
      RunHandler(*self->shared_, *route, self->req_, self->res_);
      asio::post(self->stream_.get_executor(), [self] { self->Write(); });
    });
    if (!queued) {
      ResetResponse(res_);
      res_.Envelope(503, "Server busy: too many requests waiting");
      Write();
    }
  }

  void RefuseCaller() {
    core::Log("Refused request from {}: {} {}: caller is not the service's user", refusal_,
              req_.method, req_.path);
    ResetResponse(res_);
    res_.Envelope(403, "Forbidden: caller is not the service's user");
    keep_alive_ = false;
    Write();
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
    AccessLog(101, Clock::now() - start_, remote_, req_.method, req_.path);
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

  // Answers a request that was not read to its end (or not understood) and
  // closes the connection after it.
  void WriteSimple(int status, std::string content_type, std::string body, bool keep_alive) {
    res_ = Response{status, std::move(content_type), std::move(body)};
    keep_alive_ = keep_alive;
    if (phase_ != Phase::kBusy) {  // the request was not read to its end
      if (parser_->is_header_done()) {
        std::string_view target = parser_->get().target();
        req_.method.assign(parser_->get().method_string());
        AssignUnescaped(req_.path, target.substr(0, target.find('?')), false);
      } else {
        req_.method = "-";
        req_.path.clear();
      }
    }
    Write();
  }

  // The answer is serialised by hand into one header buffer and written
  // with the body in a single gather write: the answers here have a fixed,
  // small set of header fields.
  void Write() {
    phase_ = Phase::kBusy;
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
      const Clock::time_point now = Clock::now();
      AccessLog(logged_status, now - self->start_, self->remote_, self->req_.method,
                self->req_.path);
      self->ReleaseBody();
      if (ec || !keep) return self->Close();
      self->Read(now);
    });
  }

  void Close() {
    // A request still waiting for the body budget leaves the queue, which
    // drops the queue's reference to this session (`keep` outlives that).
    if (body_ticket_ != 0) {
      auto keep = this->shared_from_this();
      if (shared_->bodies.Cancel(body_ticket_)) body_ticket_ = 0;
    }
    beast::error_code ec;
    stream_.shutdown(asio::socket_base::shutdown_both, ec);
    stream_.close(ec);
  }

  Stream stream_;
  const std::shared_ptr<Shared> shared_;
  Registry& registry_;
  const bool tcp_;
  const std::string remote_;
  const std::string refusal_;

  // Only on the stream's executor (or on the one worker running this
  // session's handler, while no I/O is outstanding).
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  size_t scanned_ = 0;  // start of the first header line not yet scanned
  size_t lines_ = 0;    // header lines before it
  bool header_checked_ = false;
  bhttp::request<bhttp::string_body> msg_;
  Request req_;
  Response res_;
  std::string location_;
  std::string head_;  // serialised header of the answer being written
  std::string body_;  // body of the answer being written
  bool keep_alive_ = true;
  bool handed_off_ = false;
  uint64_t body_ticket_ = 0;  // waiting for the body budget under this ticket
  size_t body_held_ = 0;      // the body's share of the budget, once taken
  Phase phase_ = Phase::kIdle;
  Clock::time_point deadline_;  // for the idle or reading phase
  Clock::time_point start_;     // first byte of the current request
};

// ---------------------------------------------------------------------------
class ServerImpl : public HttpServer {
 public:
  // One io_context per I/O thread: a connection lives on one thread for its
  // whole life, so its handlers need no strand and there is no cross-thread
  // hand-off per operation.
  explicit ServerImpl(const Options& options)
      : shared_(std::make_shared<Shared>(options)),
        max_connections_(options.max_connections > 0 ? options.max_connections
                                                      : internal::DefaultMaxConnections()) {
    // A connection stays on one thread, so threads beyond the processors
    // this process may use would only take turns.
    int n = options.io_threads > 0 ? options.io_threads : internal::UsableProcessors();
    for (int i = 0; i < n; ++i) {
      iocs_.push_back(std::make_unique<asio::io_context>(1));
      work_.emplace_back(iocs_.back()->get_executor());
      registries_.push_back(std::make_unique<Registry>(*iocs_.back()));
      sweep_timers_.push_back(std::make_unique<asio::steady_timer>(*iocs_.back()));
    }
    // Deadlines are checked a few times per timeout, at least once a second.
    sweep_every_ = std::clamp<Clock::duration>(
        std::min(options.read_timeout, options.idle_timeout) / 4, std::chrono::milliseconds(10),
        std::chrono::seconds(1));
    for (int i = 0; i < n; ++i) ArmSweep(static_cast<size_t>(i));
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
    auto acc = std::make_shared<unix_socket::acceptor>(*iocs_[0]);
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
    shared_->shutting_down.store(true);
    CloseAcceptors();
    while (true) {
      // Idle and half-read connections go at once; sessions answering a
      // request close after their answer (Read sees shutting_down).
      for (auto& registry : registries_) {
        for (auto& s : registry->Live()) {
          asio::post(registry->ioc, [s] { s->CloseUnlessBusy(); });
        }
      }
      if (shared_->active_http.load() == 0) return OkStatus();
      if (Clock::now() >= deadline) return Error("context deadline exceeded");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static Status ListenError(const char* net, const std::string& addr, const char* op,
                            const boost::system::error_code& ec) {
    return Error(fmt::format("listen {} {}: {}: {}", net, addr, op, ec.message()));
  }

  void ArmSweep(size_t i) {
    sweep_timers_[i]->expires_after(sweep_every_);
    sweep_timers_[i]->async_wait([this, i](const boost::system::error_code& ec) {
      if (ec) return;
      const Clock::time_point now = Clock::now();
      for (auto& s : registries_[i]->Live()) s->CloseIfExpired(now);
      ArmSweep(i);
    });
  }

  // Makes room for one more connection: below the cap there is room; at it,
  // the connection idle the longest is closed. False when none is idle.
  bool MakeRoom() {
    if (static_cast<size_t>(shared_->active_http.load()) < max_connections_) return true;
    return EvictOldestIdle();
  }

  bool EvictOldestIdle() {
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::shared_ptr<SessionBase> oldest;
      Registry* home = nullptr;
      int64_t oldest_since = 0;
      for (auto& registry : registries_) {
        for (auto& s : registry->Live()) {
          int64_t since = s->idle_since.load(std::memory_order_relaxed);
          if (since != 0 && (oldest == nullptr || since < oldest_since)) {
            oldest = s;
            oldest_since = since;
            home = registry.get();
          }
        }
      }
      if (oldest == nullptr) return false;
      // Claimed, so the next accept picks another one.
      if (!oldest->idle_since.compare_exchange_strong(oldest_since, 0)) continue;
      asio::post(home->ioc, [oldest] { oldest->CloseIfIdle(); });
      return true;
    }
    return false;
  }

  void CloseAcceptors() {
    wf::MutexLock lock(acc_mu_);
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
  // temporary: the oldest idle connection is closed and accepting resumes
  // after a pause; anything else ends this listener.
  template <typename Acceptor, typename Retry>
  void HandleAcceptError(const boost::system::error_code& ec, std::shared_ptr<Acceptor> acc,
                         Retry retry) {
    if (ec == asio::error::operation_aborted || !acc->is_open()) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
      if (ec == asio::error::no_descriptors) EvictOldestIdle();
      auto timer = std::make_shared<asio::steady_timer>(*iocs_[0], std::chrono::milliseconds(100));
      timer->async_wait([timer, retry](const boost::system::error_code&) { retry(); });
      return;
    }
    core::Log("Server error: {}", ec.message());
  }

  void AcceptTcp(std::shared_ptr<tcp::acceptor> acc) {
    size_t i = NextContext();
    acc->async_accept(*iocs_[i], [this, acc, i](boost::system::error_code ec, TcpSocket sock) {
      if (ec) return HandleAcceptError(ec, acc, [this, acc] { AcceptTcp(acc); });
      if (MakeRoom()) {
        boost::system::error_code ec2;
        sock.set_option(tcp::no_delay(true), ec2);
        auto remote = sock.remote_endpoint(ec2);
        std::string addr = ec2 ? std::string() : remote.address().to_string();
        std::string refusal = callers_.Refusal(static_cast<uintptr_t>(sock.native_handle()));
        std::make_shared<Session<TcpSocket>>(std::move(sock), shared_, *registries_[i], true,
                                             std::move(addr), std::move(refusal))
            ->Start();
      }  // else: at the cap with nobody idle; the socket closes here
      AcceptTcp(acc);
    });
  }

  void AcceptUnix(std::shared_ptr<unix_socket::acceptor> acc) {
    size_t i = NextContext();
    acc->async_accept(*iocs_[i], [this, acc, i](boost::system::error_code ec, UnixSocket sock) {
      if (ec) return HandleAcceptError(ec, acc, [this, acc] { AcceptUnix(acc); });
      if (MakeRoom()) {
        std::string refusal = callers_.Refusal(static_cast<uintptr_t>(sock.native_handle()));
        std::make_shared<Session<UnixSocket>>(std::move(sock), shared_, *registries_[i], false, "",
                                              std::move(refusal))
            ->Start();
      }
      AcceptUnix(acc);
    });
  }

  size_t NextContext() { return next_ioc_.fetch_add(1, std::memory_order_relaxed) % iocs_.size(); }

  // Immutable after construction.
  std::shared_ptr<Shared> shared_;
  const internal::CallerCheck callers_;
  const size_t max_connections_;
  Clock::duration sweep_every_{};
  std::vector<std::unique_ptr<asio::io_context>> iocs_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<Registry>> registries_;  // one per io_context
  // Each only on its io_context's thread.
  std::vector<std::unique_ptr<asio::steady_timer>> sweep_timers_;
  std::vector<std::thread> threads_;  // joined by the destructor
  std::atomic<size_t> next_ioc_{0};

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
