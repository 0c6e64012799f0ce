/*
 * Writes one access-log line per answered request, and runs route handlers behind a catch-all that
 * turns any exception into an empty 500 plus an error-log report. RunHandler calls the handler
 * only when no middleware is set or the middleware returns true.
 */
#include "http/internal/request_layers.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/timefmt.h"
#include "http/internal/host.h"
#include "http/internal/text.h"

namespace wf::http::internal {
namespace {

void ReportFailure(const Request& req, const std::string& what) {
  std::string report = fmt::format("[Recovery] {} handler failed: {}\n{} {}",
                                   core::FormatLogStamp(std::chrono::system_clock::now()), what,
                                   req.method, req.path);
  // "?" is added only when there is a query, so a bare path is logged without a trailing "?".
  if (!req.query.empty()) report += "?" + req.query;
  report += "\n";
  for (const auto& [k, v] : req.headers) report += k + ": " + v + "\n";
  report += "stack:\n";
  report += StackTrace();
  core::WriteErrorLog(report);
}

}  // namespace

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

void RunHandler(const HttpServer::Middleware& middleware, const Handler& handler,
                const Request& req, Response& res) {
  try {
    if (!middleware || middleware(req, res)) handler(req, res);
  } catch (const std::exception& e) {
    ReportFailure(req, e.what());
    // The whole response is replaced, dropping any status, headers or body set before the throw.
    res = Response{500, "", ""};
  } catch (...) {
    ReportFailure(req, "unknown exception");
    res = Response{500, "", ""};
  }
}

}  // namespace wf::http::internal
