// The service's Server: owns the HTTP server and one manager per subsystem
// for the life of the process, registers every route group, and runs the
// ordered shutdown.
//
// NewServer and Start run on the entry's thread; Shutdown once, on the same
// thread. Route handlers reach the managers concurrently; each manager guards
// its own state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace wf::http {
class Router;
}

namespace wf::app {

// True when `addr` is host:port (port in decimal digits), as opposed to a
// socket path. Fills host and port when given.
bool IsTcpAddress(std::string_view addr, std::string* host = nullptr, int64_t* port = nullptr);

class Server {
 public:
  static std::unique_ptr<Server> NewServer(std::string addr, const core::Config& config,
                                           int64_t port);
  virtual ~Server() = default;

  // Registers the routes, opens the listener and starts serving.
  [[nodiscard]] virtual Status Start() = 0;
  // Registers every route group on `router`, in the route-table order. Start
  // does this on the HTTP server; tests use it to list the routes served.
  virtual void RegisterRoutes(http::Router& router) = 0;
  // The ordered shutdown; only the HTTP server's graceful stop is bounded by
  // the deadline and only its failure is returned.
  [[nodiscard]] virtual Status Shutdown(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace wf::app
