// What the server and its HTTP sessions share: the routes, the common
// middleware, the worker pool, the body budget, the timeouts and the
// counters that shutdown and the connection cap read. Also the socket types
// every part of the server uses.
//
// Routes and middleware are written before the first listener opens and only
// read afterwards; the rest is thread-safe on its own.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstddef>

#include "http/http_server.h"
#include "http/internal/body_budget.h"
#include "http/internal/route_table.h"
#include "http/internal/worker_pool.h"

namespace wf::http::internal {

using Clock = std::chrono::steady_clock;

// Sockets bound to their io_context's own executor type: no type-erased
// executor on every operation (each connection lives on one io_context).
using TcpSocket =
    boost::asio::ip::tcp::socket::rebind_executor<boost::asio::io_context::executor_type>::other;
using UnixSocket = boost::asio::local::stream_protocol::socket::rebind_executor<
    boost::asio::io_context::executor_type>::other;

inline constexpr size_t kBodyLimit = 64ull << 20;  // 64 MiB
// Bodies of at least kBudgetedBody bytes share kBodyBudget across the
// service before they are read; a chunked body, whose size shows only at its
// end, counts as the body limit.
inline constexpr size_t kBudgetedBody = 64u << 10;
inline constexpr size_t kBodyBudget = 64ull << 20;
inline constexpr size_t kHeaderLimit = 64u << 10;  // 64 KiB, request line and fields
inline constexpr size_t kMaxFields = 100;

struct HttpRoute {
  Handler handler;
  Exec exec;
};

struct ServerState {
  explicit ServerState(const HttpServer::Options& options)
      : pool(options.max_workers, options.max_queued_tasks),
        read_timeout(options.read_timeout),
        idle_timeout(options.idle_timeout) {}

  RouteTable<HttpRoute> routes;  // immutable once serving
  RouteTable<WebSocketRoute> ws_routes;
  HttpServer::Middleware middleware;  // immutable once serving
  WorkerPool pool;
  BodyBudget bodies{kBodyBudget};
  const Clock::duration read_timeout;
  const Clock::duration idle_timeout;
  std::atomic<bool> shutting_down{false};
  std::atomic<int> active_http{0};  // HTTP sessions not yet destroyed or upgraded
};

}  // namespace wf::http::internal
