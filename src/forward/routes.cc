/*
 * Binds the five POST routes under /nvr to one NvrManager. Each handler binds its JSON body
 * through a static json::Record, and an empty result ends the handler. Otherwise it calls the
 * manager and ends through Exchange::Failed when the Status failed. On success it logs the route's
 * succeeded text and answers with {"success":true}, or, for status, with the per-id data built by
 * StatusData.
 */
#include "forward/routes.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "http/handler.h"
#include "forward/target.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::forward {
namespace {

struct StartForwardRequest {
  std::string ID;
  int64_t LocalPort = 0;
  std::string RemoteHost;
  int64_t RemotePort = 0;
};

struct StopForwardRequest {
  std::string ID;
};

struct GetStatusRequest {
  std::optional<std::vector<std::string>> IDs;
};

struct StartAllRequest {
  std::optional<std::vector<NvrConfig>> Configs;
};

// Built once on first use and kept for the life of the process; C++ makes the construction of a
// function-local static thread-safe.
const json::Record<StartForwardRequest>& StartRecord() {
  static const auto kRecord =
      json::Record<StartForwardRequest>("StartForwardRequest")
          .Field("ID", "id", &StartForwardRequest::ID, json::kRequired)
          .Field("LocalPort", "localPort", &StartForwardRequest::LocalPort, json::kRequired)
          .Field("RemoteHost", "remoteHost", &StartForwardRequest::RemoteHost, json::kRequired)
          .Field("RemotePort", "remotePort", &StartForwardRequest::RemotePort, json::kRequired);
  return kRecord;
}

const json::Record<StopForwardRequest>& StopRecord() {
  static const auto kRecord = json::Record<StopForwardRequest>("StopForwardRequest")
                                  .Field("ID", "id", &StopForwardRequest::ID, json::kRequired);
  return kRecord;
}

// The field is marked kRequired, and HandleStatus dereferences it without a check once Bind
// returns a value.
const json::Record<GetStatusRequest>& StatusRecord() {
  static const auto kRecord = json::Record<GetStatusRequest>("GetStatusRequest")
                                  .Field("IDs", "ids", &GetStatusRequest::IDs, json::kRequired);
  return kRecord;
}

const json::Record<StartAllRequest>& StartAllRecord() {
  static const auto kRecord =
      json::Record<StartAllRequest>("StartAllRequest")
          .Field("Configs", "configs", &StartAllRequest::Configs,
                 json::Record<NvrConfig>("NvrConfig")
                     .Field("ID", "id", &NvrConfig::ID)
                     .Field("LocalPort", "localPort", &NvrConfig::LocalPort)
                     .Field("RemoteHost", "remoteHost", &NvrConfig::RemoteHost)
                     .Field("RemotePort", "remotePort", &NvrConfig::RemotePort)
                     .Field("Enabled", "enabled", &NvrConfig::Enabled),
                 "[]NvrConfig", json::kRequired);
  return kRecord;
}

// Texts of each route for http::Add. The {} in succeeded takes the arguments given to
// Exchange::Succeeded, here the id or a count.
const http::RouteTexts kStartTexts{
    .received = "Received request to start NVR port forwarder",
    .bad_body = "Failed to parse start forward request",
    .failed = "Failed to start port forwarder",
    .succeeded = "Successfully started port forwarder: {}",
    .ok = "Port forwarder started successfully"};
const http::RouteTexts kStopTexts{
    .received = "Received request to stop NVR port forwarder",
    .bad_body = "Failed to parse stop forward request",
    .failed = "Failed to stop port forwarder",
    .succeeded = "Successfully stopped port forwarder: {}",
    .ok = "Port forwarder stopped successfully"};
// No failed text: the status handler never calls Exchange::Failed.
const http::RouteTexts kStatusTexts{
    .received = "Received request to get NVR port forwarder status",
    .bad_body = "Failed to parse get status request",
    .succeeded = "Successfully retrieved status for {} port forwarders",
    .ok = "Status retrieved successfully"};
const http::RouteTexts kStartAllTexts{
    .received = "Received request to start all NVR port forwarders",
    .bad_body = "Failed to parse start all request",
    .failed = "Failed to start all port forwarders",
    .succeeded = "Successfully started all enabled port forwarders",
    .ok = "All enabled port forwarders started successfully"};
// No bad_body text: the stop-all handler binds no body.
const http::RouteTexts kStopAllTexts{
    .received = "Received request to stop all NVR port forwarders",
    .failed = "Failed to stop all port forwarders",
    .succeeded = "Successfully stopped all port forwarders",
    .ok = "All port forwarders stopped successfully"};

// Reply body of every route except status.
constexpr std::string_view kSuccessData = R"({"success":true})";

// Produces {"data":{"<id>":{"isRunning":…,"activeConnections":…},…},"success":true}. Ids come in
// sorted map order, and an empty map gives "data":{}.
std::string StatusData(const std::map<std::string, ForwarderStatus>& statuses) {
  json::Writer w;
  w.BeginObject().Key("data").BeginObject();
  for (const auto& [id, status] : statuses) {
    w.Key(id).BeginObject();
    w.Key("isRunning").Bool(status.isRunning);
    w.Key("activeConnections").Int(status.activeConnections);
    w.EndObject();
  }
  w.EndObject().Key("success").Bool(true).EndObject();
  return w.Take();
}

void HandleStart(NvrManager& manager, http::Exchange& ex) {
  std::optional<StartForwardRequest> body = ex.Bind(StartRecord());
  if (!body) return;
  // The target is checked before the manager is called, so an invalid host or port never stops a
  // forwarder already running under the same id.
  if (ex.Invalid(CheckTarget("StartForwardRequest", body->RemoteHost, body->RemotePort),
                 "Failed to parse start forward request")) {
    return;
  }
  Status s = manager.StartForwarder(body->ID, body->LocalPort, body->RemoteHost, body->RemotePort);
  if (ex.Failed(s)) return;
  ex.Succeeded(body->ID);
  ex.Ok(kSuccessData);
}

void HandleStop(NvrManager& manager, http::Exchange& ex) {
  std::optional<StopForwardRequest> body = ex.Bind(StopRecord());
  if (!body) return;
  Status s = manager.StopForwarder(body->ID);
  // Only the not-found error becomes a 404; any other failure goes through the route's generic
  // failure reply.
  if (!s.ok() && s.error().Is(kErrForwarderNotFound)) {
    return ex.Refuse(404, "Forwarder not found",
                     fmt::format("Port forwarder not found: {}", body->ID));
  }
  if (ex.Failed(s)) return;
  ex.Succeeded(body->ID);
  ex.Ok(kSuccessData);
}

void HandleStatus(NvrManager& manager, http::Exchange& ex) {
  std::optional<GetStatusRequest> body = ex.Bind(StatusRecord());
  if (!body) return;
  std::map<std::string, ForwarderStatus> statuses = manager.GetForwarderStatus(*body->IDs);
  // The count logged is of distinct ids, since duplicates collapse in the result map.
  ex.Succeeded(statuses.size());
  ex.Ok(StatusData(statuses));
}

void HandleStartAll(NvrManager& manager, http::Exchange& ex) {
  std::optional<StartAllRequest> body = ex.Bind(StartAllRecord());
  if (!body) return;
  // StartAllForwarders returns OK on every path, so single failed forwarders show only in the log,
  // not in the reply.
  if (ex.Failed(manager.StartAllForwarders(*body->Configs))) return;
  ex.Succeeded();
  ex.Ok(kSuccessData);
}

void HandleStopAll(NvrManager& manager, http::Exchange& ex) {
  // StopAllForwarders likewise returns OK on every path.
  if (ex.Failed(manager.StopAllForwarders())) return;
  ex.Succeeded();
  ex.Ok(kSuccessData);
}

}  // namespace

// Each route captures the manager by reference, so the manager must outlive every use of the
// router.
void RegisterNvrRoutes(http::Router& router, NvrManager& manager) {
  http::Add(router, "POST", "/nvr/start-all", kStartAllTexts,
            [&manager](http::Exchange& ex) { HandleStartAll(manager, ex); });
  http::Add(router, "POST", "/nvr/stop-all", kStopAllTexts,
            [&manager](http::Exchange& ex) { HandleStopAll(manager, ex); });
  http::Add(router, "POST", "/nvr/start", kStartTexts,
            [&manager](http::Exchange& ex) { HandleStart(manager, ex); });
  http::Add(router, "POST", "/nvr/stop", kStopTexts,
            [&manager](http::Exchange& ex) { HandleStop(manager, ex); });
  http::Add(router, "POST", "/nvr/status", kStatusTexts,
            [&manager](http::Exchange& ex) { HandleStatus(manager, ex); });
}

}  // namespace wf::forward
