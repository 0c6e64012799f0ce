// The HTTP/1.1 and WebSocket server: listeners, routing, the request layers
// (access log, failure recovery, cross-site refusal, the common middleware)
// and graceful shutdown.
//
// Routes are registered before the first Listen* call and never change
// afterwards. Handlers run concurrently: Exec::kBlocking handlers on a
// growable worker pool, Exec::kInline ones on an I/O thread.
//
// Only callers whose uid is the service's own or root are served (Unix
// peer credentials; on TCP the owner of the client's socket); others get 403
// before anything else runs.
//
// Limits against slow, idle and greedy clients: a request's header (at most
// 64 KiB and 100 fields, else 431) must arrive within the read timeout of its
// first byte and its body must make progress within it; a keep-alive
// connection idle past the idle timeout is closed; past the connection cap
// the oldest idle connections are closed first. Blocking handlers wait in a
// bounded queue when every worker is busy; past it the answer is 503. Worker
// threads above a small base leave after a while idle.
//
// Thread-safe after construction; Shutdown is called once, from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "http/route.h"

namespace wf::http {

class HttpServer : public Router {
 public:
  // Runs before every route handler, after the cross-site check. Returns true
  // to go on; false when it has written the answer itself.
  using Middleware = std::function<bool(const Request&, Response&)>;

  struct Options {
    int io_threads = 0;  // 0: one per processor this process may run on
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};  // header, body
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};  // keep-alive wait
    // HTTP connections at once (upgraded WebSockets not counted); 0 picks
    // half the open-file limit, within 64..4096. At the cap a new connection
    // closes the one idle the longest; with none idle it is refused (logged).
    size_t max_connections = 0;
    size_t max_workers = 128;        // threads for Exec::kBlocking handlers
    size_t max_queued_tasks = 1024;  // blocking handlers waiting for a thread
  };

  static std::unique_ptr<HttpServer> Create(const Options& options);
  static std::unique_ptr<HttpServer> Create(int io_threads = 0);
  ~HttpServer() override = default;

  virtual void SetMiddleware(Middleware middleware) = 0;

  // Opens a TCP listener on host:port and serves it. Fails with texts like
  // "listen tcp 127.0.0.1:80: bind: Permission denied" or
  // "listen tcp: address 70000: invalid port".
  [[nodiscard]] virtual Status ListenTcp(const std::string& host, int64_t port) = 0;
  // Opens a Unix stream-socket listener at `path` (which must not exist) and
  // serves it. Several may be open at once (re-created socket files).
  [[nodiscard]] virtual Status ListenUnix(const std::string& path) = 0;

  // Closes the listeners and every connection that is not running or
  // answering a request (idle or still sending one), then waits until every HTTP
  // request in progress has been answered, or until `deadline`
  // ("context deadline exceeded"). Upgraded WebSocket connections are not
  // waited for. I/O threads and the worker pool keep running until the
  // server is destroyed.
  [[nodiscard]] virtual Status Shutdown(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace wf::http
