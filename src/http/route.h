// What a route handler sees: the request, the answer it builds, and the
// router it registers on. No Beast or Asio here; the server adapts.
//
// Handlers run concurrently on the server's worker pool (Exec::kBlocking, the
// default) or inline on an I/O thread (Exec::kInline, for answers that never
// block: health, version, status reads).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::http {

struct Request {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string query;   // raw query text after "?", may be empty
  std::string body;
  std::string remote;  // client address text
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string> params;  // ":name" path parameters

  // Header value by name (case-insensitive), empty when absent.
  std::string_view Header(std::string_view name) const;
  // First value of a URL-decoded query parameter, or nullopt when absent.
  std::optional<std::string> Query(std::string_view name) const;
  // Path parameter, empty when absent.
  std::string Param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;

  // The StandardResponse envelope: {"code":..,"data":..,"message":..} with the
  // HTTP status equal to `code`. `data_json` is already-encoded JSON.
  void Envelope(int code, std::string_view message, std::string_view data_json = "null");
};

using Handler = std::function<void(const Request&, Response&)>;

enum class Exec { kBlocking, kInline };

// One live WebSocket subscriber as the routes see it.
// Thread-safe: SendText and Close may be called from any thread.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues one text message; writes happen asynchronously in order.
  // Returns false (and sends nothing) when the connection is closed or its
  // outgoing queue exceeds its limit: callers treat that as a failed write.
  virtual bool SendText(std::string text) = 0;
  // Closes the network connection at once, without a close frame.
  virtual void Close() = 0;
  // Bytes accepted by SendText and not yet written to the network; lets a
  // sender hold back while a reading subscriber catches up. 0 when unknown.
  virtual size_t QueuedBytes() const { return 0; }
  // `on_written` is called each time the connection made progress: the
  // network took bytes, with how many of them were message bytes (a message
  // may be reported in parts; the reports add up to the sizes sent), or 0
  // when it took none of the messages' bytes or the peer read from what
  // the network already holds. On the transport's thread (it must not
  // block). Set it before the first SendText.
  virtual void SetOnWritten(std::function<void(size_t bytes)> on_written) { (void)on_written; }
};

struct WebSocketRoute {
  // Runs before the upgrade (for the "Received ..." line).
  std::function<void(const Request&)> on_request;
  // Upgrade refused (bad origin, malformed request): the error text.
  std::function<void(const Request&, const std::string& error)> on_refused;
  // After a successful upgrade.
  std::function<void(const Request&, std::shared_ptr<WebSocket>)> on_open;
  // When the read side ends. `close_code` is the peer's close code (1006 when
  // the connection dropped without one); `error` the read failure's text.
  std::function<void(const Request&, const std::shared_ptr<WebSocket>&, int close_code,
                      const std::string& error)>
      on_close;
};

// Route registration, used by each subsystem's routes file.
class Router {
 public:
  virtual ~Router() = default;
  // `pattern` is a path with ":name" segments, e.g. "/process/:id".
  virtual void Add(std::string method, std::string pattern, Handler handler,
                   Exec exec = Exec::kBlocking) = 0;
  virtual void AddWebSocket(std::string pattern, WebSocketRoute route) = 0;
};

}  // namespace wf::http
