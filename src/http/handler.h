// The frame every route handler is written on. A route's fixed texts stand
// in a RouteTexts row beside its handler; the handler works through an
// Exchange, which logs and answers in the shape all routes share:
//
//   log "<received>"                              as the handler starts
//   log "<bad_body>: <binding error>"  400        the body does not bind
//   log "<failed>: <error>"            500        the manager call failed;
//                                                 the message is the same text
//   log "<succeeded>" with the handler's values   then 200 "<ok>" with its data
//
//   const http::RouteTexts kStopTexts{
//       .received = "Received request to stop process",
//       .bad_body = "Failed to parse stop process request",
//       .failed = "Failed to stop process",
//       .succeeded = "Successfully stopped process: {}",
//       .ok = "Process stopped successfully"};
//
//   void HandleStop(Manager& manager, http::Exchange& ex) {
//     std::optional<StopRequest> body = ex.Bind(StopRequestRecord());
//     if (!body || ex.Failed(manager.StopProcess(body->ProcessID))) return;
//     ex.Succeeded(body->ProcessID);
//     ex.Ok();
//   }
//   http::Add(router, "POST", "/process/stop", kStopTexts,
//             [&manager](http::Exchange& ex) { HandleStop(manager, ex); });
//
// An Exchange lives for one call of one handler, on that handler's thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "http/route.h"
#include "json/bind.h"

namespace wf::http {

// The fixed texts of one route. An empty text is not logged.
struct RouteTexts {
  // Logged before the handler runs. Where the line shows a value of the
  // request it is a format (fmt syntax, braces doubled): the Exchange does
  // not log it at the start, and the handler calls Received with the values
  // first thing.
  std::string_view received;
  // A format logged by ReceivedBody once the body is bound and checked
  // ("Received process name: {}").
  std::string_view received_body;
  // "<bad_body>: <binding error>" is logged before the 400.
  std::string_view bad_body;
  // "<failed>: <error>" is logged when the route's call fails.
  std::string_view failed;
  // The failure's answer: failed_status with "<failed_answer>: <error>"
  // (failed_answer defaults to `failed`).
  int failed_status = 500;
  std::string_view failed_answer;
  // A format (fmt syntax, braces doubled) filled by Succeeded's values.
  std::string_view succeeded;
  // The message of the 200 answer.
  std::string_view ok;
};

class Exchange {
 public:
  // Logs texts.received. `texts` must outlive the Exchange.
  Exchange(const RouteTexts& texts, const Request& req, Response& res)
      : texts_(texts), req_(req), res_(res) {
    if (!texts_.received.empty() && texts_.received.find('{') == std::string_view::npos) {
      core::LogLine(texts_.received);
    }
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const Request& request() const { return req_; }

  // The body bound to `record`, or nothing after logging
  // "<bad_body>: <error>" and answering 400 with the error text.
  template <typename R>
  std::optional<R> Bind(const json::Record<R>& record) {
    Result<R> bound = record.Bind(req_.body);
    if (bound.ok()) return std::move(bound).value();
    Reject(texts_.bad_body, 400, {}, bound.error().text());
    return std::nullopt;
  }

  // For a check of the request: when `check` failed, logs "<what>: <error>"
  // and answers 400 with "<answer_prefix>: <error>" (only the error text
  // when answer_prefix is empty). Returns whether it failed.
  template <typename S>
  [[nodiscard]] bool Invalid(const S& check, std::string_view what,
                             std::string_view answer_prefix = {}) {
    if (check.ok()) return false;
    Reject(what, 400, answer_prefix, check.error().text());
    return true;
  }

  // For the route's call (a Status or a Result): when it failed, logs and
  // answers as the texts' failed fields say. Returns whether it failed.
  template <typename S>
  [[nodiscard]] bool Failed(const S& outcome) {
    if (outcome.ok()) return false;
    const std::string_view answer =
        texts_.failed_answer.empty() ? texts_.failed : texts_.failed_answer;
    Reject(texts_.failed, texts_.failed_status, answer, outcome.error().text());
    return true;
  }

  // For another call of the route than its main one: logs "<what>: <error>"
  // and answers 500 with the same text.
  template <typename S>
  [[nodiscard]] bool Failed(const S& outcome, std::string_view what) {
    if (outcome.ok()) return false;
    Reject(what, 500, what, outcome.error().text());
    return true;
  }

  // Logs texts.received (a format) filled with `values`.
  template <typename... Values>
  void Received(const Values&... values) {
    core::LogLine(fmt::format(fmt::runtime(texts_.received), values...));
  }

  // Logs texts.received_body filled with `values`.
  template <typename... Values>
  void ReceivedBody(const Values&... values) {
    core::LogLine(fmt::format(fmt::runtime(texts_.received_body), values...));
  }

  // A refusal of the route's own (not a binding, check or call failure):
  // logs `log_line` when it is set and answers `status` with `answer`.
  void Refuse(int status, std::string_view answer, std::string_view log_line = {}) {
    if (!log_line.empty()) core::LogLine(log_line);
    res_.Envelope(status, answer);
  }

  // Logs texts.succeeded filled with `values`.
  template <typename... Values>
  void Succeeded(const Values&... values) {
    if (texts_.succeeded.empty()) return;
    core::LogLine(fmt::format(fmt::runtime(texts_.succeeded), values...));
  }

  // Answers 200 with texts.ok and `data_json` (already-encoded JSON).
  void Ok(std::string_view data_json = "null") { res_.Envelope(200, texts_.ok, data_json); }

 private:
  // Logs "<what>: <error>" (when `what` is set) and answers `status` with
  // "<answer_prefix>: <error>", or the bare error without a prefix.
  void Reject(std::string_view what, int status, std::string_view answer_prefix,
              const std::string& error) {
    if (!what.empty()) core::LogLine(fmt::format("{}: {}", what, error));
    if (answer_prefix.empty()) return res_.Envelope(status, error);
    res_.Envelope(status, fmt::format("{}: {}", answer_prefix, error));
  }

  const RouteTexts& texts_;
  const Request& req_;
  Response& res_;
};

// Registers a handler written on the frame. `texts` must outlive the router.
inline void Add(Router& router, std::string method, std::string pattern, const RouteTexts& texts,
                std::function<void(Exchange&)> handler, Exec exec = Exec::kBlocking) {
  router.Add(
      std::move(method), std::move(pattern),
      [&texts, handler = std::move(handler)](const Request& req, Response& res) {
        Exchange exchange(texts, req, res);
        handler(exchange);
      },
      exec);
}

}  // namespace wf::http
