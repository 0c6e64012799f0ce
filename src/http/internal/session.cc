// One HTTP connection: read a request, answer it (inline or on the worker
// pool), write, repeat, until the client leaves, a deadline passes, the
// connection is evicted or the server shuts down. A WebSocket upgrade hands
// the stream to a WsSession.
#include "http/internal/session.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <optional>

#include "core/log.h"
#include "http/internal/cross_site.h"
#include "http/internal/request_layers.h"
#include "http/internal/text.h"
#include "http/internal/ws_session.h"

namespace wf::http::internal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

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

// One HTTP connection.
//
// The request is read by hand around Beast's parser: the header is scanned
// for its end before the parser sees it, so its bytes and fields are counted
// before any field is stored (the parser's own limit covers only bytes not
// yet consumed), and the header is checked before the body is read.
template <typename Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream&& stream, std::shared_ptr<ServerState> shared, SessionRegistry& registry, bool tcp,
          std::string remote, CallerCheck& callers)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        registry_(registry),
        tcp_(tcp),
        remote_(std::move(remote)),
        callers_(callers) {
    shared_->active_http.fetch_add(1);
  }
  ~Session() override {
    if (!handed_off_) shared_->active_http.fetch_sub(1);
    if (body_held_ > 0) shared_->bodies.Release(body_held_);
  }

  // Called on the listener's thread. The session joins its own thread's
  // registry there, in the same step as its first Read sets its deadline:
  // that thread's sweep may run before this step, and must not find a
  // fresh connection whose deadline was never set (it would close it
  // unanswered). The caller check is asked there too, so its verdict is
  // only ever touched on this session's thread.
  void Start() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      self->registry_.Add(self);
      self->AskCaller();
      self->Read(Clock::now());
    });
  }

  void CloseIfExpired(Clock::time_point now) override {
    // A request waiting for the body budget or for its caller's verdict is
    // not the client's delay.
    if (phase_ != Phase::kBusy && body_ticket_ == 0 && !awaiting_verdict_ && now >= deadline_) {
      Close();
    }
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

  // A verdict that comes later is delivered on this thread; until then the
  // lookup holds the session.
  void AskCaller() {
    auto self = this->shared_from_this();
    uint64_t ticket = 0;
    std::optional<std::string> verdict = callers_.Check(
        static_cast<uintptr_t>(stream_.native_handle()),
        [self](std::string refusal) {
          asio::post(self->stream_.get_executor(),
                     [self, refusal = std::move(refusal)]() mutable { self->OnVerdict(refusal); });
        },
        &ticket);
    if (verdict) {
      refusal_ = std::move(*verdict);
    } else {
      lookup_ticket_ = ticket;
    }
  }

  void OnVerdict(std::string& refusal) {
    lookup_ticket_ = 0;
    refusal_ = std::move(refusal);
    if (!awaiting_verdict_) return;
    awaiting_verdict_ = false;
    if (stream_.is_open()) OnRequest();
  }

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
    stream_.async_read_some(buffer_.prepare(room),
                            [self](beast::error_code ec, size_t n) { self->OnBytes(ec, n); });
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
    if (te != header.end() && (header.count(bhttp::field::transfer_encoding) > 1 ||
                               !beast::iequals(te->value(), "chunked"))) {
      RefuseTransferEncoding();
      return false;
    }
    return true;
  }

  void RefuseTransferEncoding() {
    WriteSimple(501, "text/plain; charset=utf-8",
                "501 Not Implemented: unsupported transfer encoding", false);
  }

  void OnRequest() {
    if (!refusal_) {  // read before its caller is known: OnVerdict goes on
      awaiting_verdict_ = true;
      return;
    }
    phase_ = Phase::kBusy;
    msg_ = parser_->release();
    keep_alive_ = msg_.keep_alive();
    FillRequest(req_, msg_, remote_);
    if (!refusal_->empty()) return RefuseCaller();

    if (req_.method == "GET") {
      auto ws = shared_->ws_routes.Find("GET", req_.path);
      if (ws.target != nullptr) return Upgrade(ws.target, std::move(ws.params));
    }

    auto match = shared_->routes.Find(req_.method, req_.path);
    if (match.target == nullptr) {
      ResetResponse(res_);
      std::string redirect = shared_->routes.TrailingSlashRedirect(req_.method, req_.path);
      if (redirect.empty())
        redirect = shared_->ws_routes.TrailingSlashRedirect(req_.method, req_.path);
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
    if (!CrossSiteAllowed(req_, tcp_)) return RefuseCrossSite();
    const HttpRoute* route = match.target;
    if (route->exec == Exec::kInline) {
      ResetResponse(res_);
      RunHandler(shared_->middleware, route->handler, req_, res_);
      return Write();
    }
    auto self = this->shared_from_this();
    bool queued = shared_->pool.Submit([self, route] {
      ResetResponse(self->res_);
      RunHandler(self->shared_->middleware, route->handler, self->req_, self->res_);
      asio::post(self->stream_.get_executor(), [self] { self->Write(); });
    });
    if (!queued) {
      ResetResponse(res_);
      res_.Envelope(503, "Server busy: too many requests waiting");
      Write();
    }
  }

  void RefuseCaller() {
    core::Log("Refused request from {}: {} {}: caller is not the service's user", *refusal_,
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
    if (std::string problem = UpgradeProblem(req_); !problem.empty()) {
      if (route->on_refused) route->on_refused(req_, problem);
      return WriteSimple(400, "text/plain; charset=utf-8", "Bad Request", false);
    }
    if (!OriginMatchesHost(req_.Header("Origin"), req_.Header("Host"))) {
      if (route->on_refused) {
        route->on_refused(req_, "websocket: request origin not allowed by Upgrader.CheckOrigin");
      }
      return WriteSimple(403, "text/plain; charset=utf-8", "Forbidden", false);
    }
    if (!CrossSiteAllowed(req_, tcp_)) {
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
    body_.swap(res_.body);                     // both keep their capacity for the next answer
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
    // A request still waiting for the body budget leaves the queue, and a
    // caller lookup not done is cancelled; each drops its reference to this
    // session (`keep` outlives that).
    auto keep = this->shared_from_this();
    if (body_ticket_ != 0) {
      if (shared_->bodies.Cancel(body_ticket_)) body_ticket_ = 0;
    }
    if (lookup_ticket_ != 0) {
      callers_.Cancel(lookup_ticket_);
      lookup_ticket_ = 0;
    }
    beast::error_code ec;
    stream_.shutdown(asio::socket_base::shutdown_both, ec);
    stream_.close(ec);
  }

  Stream stream_;
  const std::shared_ptr<ServerState> shared_;
  SessionRegistry& registry_;
  const bool tcp_;
  const std::string remote_;
  CallerCheck& callers_;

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
  // The caller check's verdict: none while it is looked up; "" for a caller
  // we serve; otherwise who the caller is ("uid 65534") for the 403's line.
  std::optional<std::string> refusal_;
  uint64_t lookup_ticket_ = 0;     // the lookup not done yet, for Cancel
  bool awaiting_verdict_ = false;  // a request is read and waits for it
  Clock::time_point deadline_;  // for the idle or reading phase
  Clock::time_point start_;     // first byte of the current request
};

}  // namespace

void ServeConnection(TcpSocket socket, std::shared_ptr<ServerState> state,
                     SessionRegistry& sessions, std::string remote, CallerCheck& callers) {
  std::make_shared<Session<TcpSocket>>(std::move(socket), std::move(state), sessions, true,
                                       std::move(remote), callers)
      ->Start();
}

void ServeConnection(UnixSocket socket, std::shared_ptr<ServerState> state,
                     SessionRegistry& sessions, CallerCheck& callers) {
  std::make_shared<Session<UnixSocket>>(std::move(socket), std::move(state), sessions, false, "",
                                        callers)
      ->Start();
}

}  // namespace wf::http::internal
