// The layers around every route handler: the access-log line written once
// an answer is sent, and the recovery layer that turns a handler's
// exception into an empty 500 and a failure report.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <string>

#include "http/http_server.h"
#include "http/route.h"

namespace wf::http::internal {

// One line per request:
// [HTTP] 2025/01/27 06:19:03 | 200 |      12.345µs |       127.0.0.1 | GET     "/health"
void AccessLog(int status, std::chrono::nanoseconds latency, const std::string& client,
               const std::string& method, const std::string& path);

// Runs `middleware` (when set) and then `handler`, unless the middleware
// answered itself. A handler (or middleware) that throws is answered 500
// with an empty body, and the failure is reported with the request and the
// stack to the error log.
void RunHandler(const HttpServer::Middleware& middleware, const Handler& handler,
                const Request& req, Response& res);

}  // namespace wf::http::internal
