/*
 * Registers four HTTP routes that turn JSON bodies into Manager calls. Each handler runs Exchange
 * steps in a fixed order: log the request, bind the body, log it, validate, call the manager, then
 * log success and answer. When a step reports failure (an empty body, or Invalid or Failed
 * returning true) the handler returns at once. The RouteTexts give each route its log and reply
 * wording, with {} filled by the arguments of the step that uses it.
 */
#include "proxy/routes.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "http/handler.h"
#include "json/bind.h"
#include "proxy/kill_name.h"
#include "proxy/validate.h"

namespace wf::proxy {
namespace {

struct Pac {
  std::string URL;
};

struct Global {
  std::string HOST;
  std::string PORT;
  std::string BYPASS;
};

struct KillRequest {
  std::string ProcessName;
};

// Built once on first call as a function-local static, whose initialization C++ makes thread-safe;
// every request reuses it.
const json::Record<Pac>& PacRecord() {
  static const auto kRecord = json::Record<Pac>("Pac").Field("URL", "url", &Pac::URL);
  return kRecord;
}

const json::Record<Global>& GlobalRecord() {
  static const auto kRecord = json::Record<Global>("Global")
                                  .Field("HOST", "host", &Global::HOST)
                                  .Field("PORT", "port", &Global::PORT)
                                  .Field("BYPASS", "bypass", &Global::BYPASS);
  return kRecord;
}

const json::Record<KillRequest>& KillRequestRecord() {
  static const auto kRecord = json::Record<KillRequest>("KillRequest")
                                  .Field("ProcessName", "processName", &KillRequest::ProcessName);
  return kRecord;
}

const http::RouteTexts kPacTexts{
    .received = "Received PAC proxy request with URL: {}",
    .received_body = "Received PAC URL: {}",
    .bad_body = "Failed to parse PAC request",
    .failed = "Failed to set PAC proxy",
    .succeeded = "Successfully set PAC proxy for all services",
    .ok = "PAC proxy has been set for all services"};
// fmt turns {{ and }} into literal braces: host h, port 8080 and bypass b log "Received global
// proxy settings: {h 8080 b}".
const http::RouteTexts kGlobalTexts{
    .received = "Received global proxy request with URL: {}",
    .received_body = "Received global proxy settings: {{{} {} {}}}",
    .bad_body = "Failed to parse global proxy request",
    .failed = "Failed to set global proxy",
    .succeeded = "Successfully set global proxy for all services",
    .ok = "Global proxy has been set for all services"};
// No body, so no received_body or bad_body text.
const http::RouteTexts kOffTexts{
    .received = "Received request to turn off proxy",
    .failed = "Failed to turn off proxy",
    .succeeded = "Successfully turned off proxy",
    .ok = "Proxy has been turned off"};
const http::RouteTexts kKillTexts{
    .received = "Received request to kill process",
    .received_body = "Received process name: {}",
    .bad_body = "Failed to parse kill request",
    .failed = "Failed to kill process",
    .succeeded = "Successfully killed process: {}",
    .ok = "Process has been killed successfully"};

// Path "/pac" with query "a=1" gives "/pac?a=1"; an empty query gives the bare path.
std::string RequestUrl(const http::Request& req) {
  return req.query.empty() ? req.path : req.path + "?" + req.query;
}

void HandlePac(Manager& manager, http::Exchange& ex) {
  ex.Received(RequestUrl(ex.request()));
  std::optional<Pac> body = ex.Bind(PacRecord());
  if (!body) return;
  ex.ReceivedBody(body->URL);
  // The manager gets the validated value *url, not the raw body field.
  Result<std::string> url = ValidatePacURL(body->URL);
  if (ex.Invalid(url, "PAC URL validation failed")) return;
  core::Log("Setting PAC proxy");
  if (ex.Failed(manager.SetPACProxy(*url))) return;
  ex.Succeeded();
  ex.Ok();
}

void HandleGlobal(Manager& manager, http::Exchange& ex) {
  ex.Received(RequestUrl(ex.request()));
  std::optional<Global> body = ex.Bind(GlobalRecord());
  if (!body) return;
  // Unlike PAC, the body is logged only after it passes validation.
  if (ex.Invalid(ValidateGlobalProxy(body->HOST, body->PORT, body->BYPASS),
                 "Global proxy validation failed")) {
    return;
  }
  ex.ReceivedBody(body->HOST, body->PORT, body->BYPASS);
  if (ex.Failed(manager.SetGlobalProxy(body->HOST, body->PORT, body->BYPASS))) return;
  ex.Succeeded();
  ex.Ok();
}

void HandleOff(Manager& manager, http::Exchange& ex) {
  // No body to bind or validate; only the manager's result decides between Failed and success.
  if (ex.Failed(manager.TurnOffProxy())) return;
  ex.Succeeded();
  ex.Ok();
}

void HandleKill(Manager& manager, http::Exchange& ex) {
  std::optional<KillRequest> body = ex.Bind(KillRequestRecord());
  if (!body) return;
  ex.ReceivedBody(body->ProcessName);
  // Checked here, and again inside Manager::Kill.
  if (ex.Invalid(ValidateKillName(body->ProcessName), "Process name validation failed")) return;
  core::Log("Killing process: {}", body->ProcessName);
  if (ex.Failed(manager.Kill(body->ProcessName))) return;
  // The name fills the {} of "Successfully killed process: {}".
  ex.Succeeded(body->ProcessName);
  ex.Ok();
}

}  // namespace

// The handlers capture manager by reference, so it must outlive the router; /off is the only GET
// route.
void RegisterProxyRoutes(http::Router& router, Manager& manager) {
  http::Add(router, "POST", "/pac", kPacTexts,
            [&manager](http::Exchange& ex) { HandlePac(manager, ex); });
  http::Add(router, "POST", "/global", kGlobalTexts,
            [&manager](http::Exchange& ex) { HandleGlobal(manager, ex); });
  http::Add(router, "GET", "/off", kOffTexts,
            [&manager](http::Exchange& ex) { HandleOff(manager, ex); });
  http::Add(router, "POST", "/kill", kKillTexts,
            [&manager](http::Exchange& ex) { HandleKill(manager, ex); });
}

}  // namespace wf::proxy
